import gc

import pytest

import tezu
from tezu import Query, Save, parse


def q(selector, save=None):
    return Query.all(selector, save or Save.all()).build()


def test_empty_query_list_is_refused():
    with pytest.raises(ValueError) as info:
        parse("<p>x</p>", [])
    assert str(info.value) == "parse requires at least one query"


class Boom(Exception):
    pass


class BrokenSequence:
    def __len__(self):
        return 1

    def __getitem__(self, index):
        raise Boom("while iterating")


class TypeErrorSequence:
    def __len__(self):
        return 1

    def __getitem__(self, index):
        raise TypeError("bad item access")


@pytest.mark.parametrize(
    "html, queries, error, message",
    [
        ("<p>", "p", TypeError, "argument 'queries': 'str' object cannot be used as a sequence of items"),
        ("<p>", {"p": 1}, TypeError, "argument 'queries': 'dict' object cannot be cast as 'Sequence'"),
        ("<p>", (x for x in []), TypeError, "argument 'queries': 'generator' object cannot be cast as 'Sequence'"),
        ("<p>", None, TypeError, "argument 'queries': 'NoneType' object cannot be cast as 'Sequence'"),
        ("<p>", [Query.all("p", Save())], TypeError,
         "argument 'queries': 'PyQueryBuilder' object cannot be cast as 'PyQuery'"),
        ("<p>", [1], TypeError, "argument 'queries': 'int' object cannot be cast as 'PyQuery'"),
        (1, "not looked at", TypeError, "argument 'html': 'int' object cannot be cast as 'str'"),
        ("<p>", BrokenSequence(), Boom, "while iterating"),
        ("<p>", TypeErrorSequence(), TypeError, "argument 'queries': bad item access"),
    ],
)
def test_argument_errors(html, queries, error, message):
    with pytest.raises(error) as info:
        parse(html, queries)
    assert str(info.value) == message


def test_tuple_and_repeated_queries_are_accepted():
    query = q("p")
    store = parse("<p>a</p>", (query, query))
    # The same section text under no parent fills one hit list.
    assert [e.text for e in store.get("p")] == ["a", "a"]
    assert len(store) == 2


def test_empty_html_gives_an_empty_store():
    store = parse("", [q("p")])
    assert type(store) is tezu.Store
    assert len(store) == 0
    assert store.get("p") is None


def test_str_subclass_html_is_accepted():
    class Html(str):
        pass

    assert [e.name for e in parse(Html("<P>x</P>"), [q("p")]).get("p")] == ["P"]


def test_lone_surrogate_raises_the_encoding_error():
    with pytest.raises(UnicodeEncodeError):
        parse("<p>\ud800</p>", [q("p")])


def test_nesting_depth_limit():
    html = "<div>" * 65535
    with pytest.raises(ValueError) as info:
        parse(html, [q("div", Save.name_only())])
    assert str(info.value) == "HTML nesting depth exceeds the maximum supported depth"


def test_nesting_just_under_the_limit_parses():
    html = "<div>" * 65534
    store = parse(html, [Query.first("div", Save.name_only()).build()])
    assert len(store) == 1


def test_elements_outlive_store_and_queries():
    queries = [Query.all("div", Save.all()).then(lambda f: [f.all("b", Save.all())]).build()]
    store = parse("<div id=x>one <b>two</b></div>", queries)
    element = store.get("div")[0]
    del store, queries
    gc.collect()
    assert element.name == "div"
    assert element.id == "x"
    assert element.inner_html == "one <b>two</b>"
    assert element.text == "one two"
    assert element.get("b")[0].text == "two"


def test_queries_can_be_used_by_later_parses():
    query = Query.first("p", Save.all()).build()
    first = parse("<p>a</p><p>b</p>", [query])
    second = parse("<p>c</p><p>d</p>", [query])
    assert [e.text for e in first.get("p")] == ["a"]
    assert [e.text for e in second.get("p")] == ["c"]


def test_non_ascii_text_round_trips():
    store = parse("<p title='é'>naïve – ok</p>", [q("p")])
    element = store.get("p")[0]
    assert element.text == "naïve – ok"
    assert element.get_attribute("title") == "é"
