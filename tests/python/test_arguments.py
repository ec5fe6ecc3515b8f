"""Argument matching and conversion errors shared by every entry point."""

import pytest

import tezu
from tezu import Query, Save, parse


def message_of(call):
    with pytest.raises(TypeError) as info:
        call()
    return str(info.value)


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: parse("", [], 3), "parse() takes 2 positional arguments but 3 were given"),
        (lambda: parse(html=""), "parse() missing 1 required positional argument: 'queries'"),
        (lambda: parse(queries=[]), "parse() missing 1 required positional argument: 'html'"),
        (lambda: parse(), "parse() missing 2 required positional arguments: 'html' and 'queries'"),
        (lambda: parse("", [], html=""), "parse() got multiple values for argument 'html'"),
        (lambda: parse("", queries=[], x=1), "parse() got an unexpected keyword argument 'x'"),
        (lambda: parse("", [], HTML=""), "parse() got an unexpected keyword argument 'HTML'"),
        (lambda: parse(1, []), "argument 'html': 'int' object cannot be cast as 'str'"),
        (lambda: parse(b"<p>", []), "argument 'html': 'bytes' object cannot be cast as 'str'"),
        (lambda: parse(None, "not looked at"), "argument 'html': 'NoneType' object cannot be cast as 'str'"),
        (lambda: Save(txt=True), "Save.__new__() got an unexpected keyword argument 'txt'"),
        (lambda: Save(False, None, True, True), "Save.__new__() takes from 0 to 3 positional arguments but 4 were given"),
        (lambda: Save(True, inner_html=False), "Save.__new__() got multiple values for argument 'inner_html'"),
        (lambda: Save(True, False, True, raw_text=False, text=1), "Save.__new__() got multiple values for argument 'text'"),
        (lambda: Save(**{"\ud800": True}), "Save.__new__() got an unexpected keyword argument '\ud800'"),
        (lambda: Query.all("p"), "Query.all() missing 1 required positional argument: 'save'"),
        (lambda: Query.first(), "Query.first() missing 2 required positional arguments: 'selector' and 'save'"),
        (lambda: Query.all("p", Save(), 1), "Query.all() takes 2 positional arguments but 3 were given"),
        (lambda: Query.first("p", save=Save(), selector="p"), "Query.first() got multiple values for argument 'selector'"),
        (lambda: Query.all("p", Save(), kind="all"), "Query.all() got an unexpected keyword argument 'kind'"),
        (lambda: Query.all(1, Save()), "argument 'selector': 'int' object cannot be cast as 'str'"),
        (lambda: Query.all("p", None), "argument 'save': 'NoneType' object cannot be cast as 'Save'"),
        (lambda: Query.first(selector="p", save=Save), "argument 'save': 'type' object cannot be cast as 'Save'"),
        (lambda: Query.all(None, None), "argument 'selector': 'NoneType' object cannot be cast as 'str'"),
    ],
)
def test_argument_errors(call, message):
    assert message_of(call) == message


def test_conversion_error_keeps_the_original_as_cause():
    with pytest.raises(TypeError) as info:
        parse(1, [])
    cause = info.value.__cause__
    assert type(cause) is TypeError
    assert str(cause) == "'int' object cannot be cast as 'str'"


def test_str_subclass_is_accepted_where_str_is():
    class Text(str):
        pass

    # Fails only later, on the save argument: the selector was accepted.
    assert message_of(lambda: Query.all(Text("p"), 0)) == "argument 'save': 'int' object cannot be cast as 'Save'"


def test_non_type_errors_of_a_conversion_pass_unchanged():
    with pytest.raises(UnicodeEncodeError):
        parse("\ud800", [])


def test_keyword_names_are_case_sensitive():
    assert message_of(lambda: Save(Inner_html=True)) == "Save.__new__() got an unexpected keyword argument 'Inner_html'"


# ---- the same matching rules as the interpreter's own functions ----------

import itertools
import re


def _reference_parse(html, queries):
    pass


def _reference_query_all(selector, save):
    pass


def _reference_save(inner_html=False, text=None, attributes=True):
    pass


_reference_parse.__qualname__ = "parse"
_reference_query_all.__qualname__ = "Query.all"
_reference_save.__qualname__ = "Save.__new__"

_QUERY = Query.all("p", Save()).build()

# (ours, reference, a valid value per parameter name)
_CASES = [
    (parse, _reference_parse, {"html": "<p>", "queries": [_QUERY]}),
    (Query.all, _reference_query_all, {"selector": "p", "save": Save()}),
    (Save, _reference_save, {"inner_html": True, "text": None, "attributes": False}),
]


def _calls(values):
    names = list(values)
    keywords = names + ["extra"]
    for nargs in range(len(names) + 2):
        positional = [values[names[i]] if i < len(names) else True for i in range(nargs)]
        for count in range(len(keywords) + 1):
            for chosen in itertools.combinations(keywords, count):
                yield positional, {k: values.get(k, True) for k in chosen}


def _outcome(function, args, kwargs):
    try:
        function(*args, **kwargs)
    except TypeError as error:
        return re.sub(r"\. Did you mean '.*'\?$", "", str(error))
    return None


@pytest.mark.parametrize("ours, reference, values", _CASES, ids=["parse", "Query.all", "Save"])
def test_matching_agrees_with_the_interpreter(ours, reference, values):
    names = list(values)
    compared = 0
    for args, kwargs in _calls(values):
        too_many = len(args) > len(names)
        keyword_error = any(k not in names or names.index(k) < len(args) for k in kwargs)
        if too_many and keyword_error:
            continue  # the interpreter reports the keyword first, we the count first
        assert _outcome(ours, args, kwargs) == _outcome(reference, args, kwargs), (args, kwargs)
        compared += 1
    assert compared > 20
