import warnings

import numpy as np
import pytest

from tezu import Save

PRESETS = ["only_inner_html", "only_raw_text", "only_text", "all", "none", "name_only"]
TEXT_CONTENT_WARNING = "Save(text_content=...) is deprecated; use Save(text=...)"
PRESET_WARNING = "Save.only_text_content() is deprecated; use Save.only_text()"


def deprecations(call):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = call()
    return result, [str(w.message) for w in caught if issubclass(w.category, DeprecationWarning)]


@pytest.mark.parametrize("name", PRESETS)
def test_presets_answer_new_saves_without_warning(name):
    preset = getattr(Save, name)
    first, warned = deprecations(preset)
    assert warned == []
    assert type(first) is Save
    assert preset() is not first


def test_only_text_content_preset_warns_once():
    save, warned = deprecations(Save.only_text_content)
    assert type(save) is Save
    assert warned == [PRESET_WARNING]


@pytest.mark.parametrize(
    "kwargs, expected_warnings",
    [
        ({}, []),
        ({"text_content": True}, [TEXT_CONTENT_WARNING]),
        ({"text_content": False}, [TEXT_CONTENT_WARNING]),
        ({"text_content": None}, []),
        ({"text": False, "text_content": True}, [TEXT_CONTENT_WARNING]),
        ({"text": None, "text_content": True}, [TEXT_CONTENT_WARNING]),
        ({"text": True}, []),
        ({"raw_text": True, "inner_html": True, "attributes": False}, []),
    ],
)
def test_constructor_warnings(kwargs, expected_warnings):
    save, warned = deprecations(lambda: Save(**kwargs))
    assert type(save) is Save
    assert warned == expected_warnings


def test_warning_is_reported_at_the_callers_line():
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        Save(text_content=True)
    assert caught[0].filename == __file__


@pytest.mark.parametrize("call", [lambda: Save(text_content=True), Save.only_text_content])
def test_warnings_as_errors_fail_the_call(call):
    with warnings.catch_warnings():
        warnings.simplefilter("error", DeprecationWarning)
        with pytest.raises(DeprecationWarning):
            call()


@pytest.mark.parametrize(
    "args, kwargs, message",
    [
        ((1,), {}, "argument 'inner_html': 'int' object cannot be cast as 'bool'"),
        ((None,), {}, "argument 'inner_html': 'NoneType' object cannot be cast as 'bool'"),
        ((False, "yes"), {}, "argument 'text': 'str' object cannot be cast as 'bool'"),
        ((False, 0), {}, "argument 'text': 'int' object cannot be cast as 'bool'"),
        ((), {"attributes": None}, "argument 'attributes': 'NoneType' object cannot be cast as 'bool'"),
        ((), {"raw_text": None}, "argument 'raw_text': 'NoneType' object cannot be cast as 'bool'"),
        ((), {"raw_text": 1.0}, "argument 'raw_text': 'float' object cannot be cast as 'bool'"),
        ((), {"text_content": "x"}, "argument 'text_content': 'str' object cannot be cast as 'bool'"),
        ((), {"inner_html": np.array([True])}, "argument 'inner_html': 'ndarray' object cannot be cast as 'bool'"),
        ((), {"inner_html": np.int64(1)}, "argument 'inner_html': 'int64' object cannot be cast as 'bool'"),
    ],
)
def test_non_bool_values_are_refused(args, kwargs, message):
    with pytest.raises(TypeError) as info:
        Save(*args, **kwargs)
    assert str(info.value) == message


@pytest.mark.parametrize(
    "args, kwargs, failing",
    [
        ((True,), {"text_content": 5}, "text_content"),
        ((5,), {"text_content": True}, "inner_html"),
        ((True, True, 1), {"text_content": True}, "attributes"),
    ],
)
def test_first_failing_conversion_ends_the_call_without_warning(args, kwargs, failing):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        with pytest.raises(TypeError) as info:
            Save(*args, **kwargs)
    assert str(info.value).startswith(f"argument '{failing}': ")
    assert caught == []


@pytest.mark.parametrize("value", [np.True_, np.False_, np.bool_(1), np.array([0])[0] == 0])
@pytest.mark.parametrize("parameter", ["inner_html", "text", "attributes", "raw_text"])
def test_numpy_booleans_are_accepted(parameter, value):
    assert type(Save(**{parameter: value})) is Save


def test_numpy_boolean_for_text_content_warns():
    _, warned = deprecations(lambda: Save(text_content=np.True_))
    assert warned == [TEXT_CONTENT_WARNING]


def _fake_numpy_bool(name, namespace):
    return type(name, (), dict(namespace, __module__="numpy"))


class Failing(Exception):
    pass


def _raise_failing(self):
    raise Failing("no truth value")


@pytest.mark.parametrize(
    "value, error, message",
    [
        (_fake_numpy_bool("bool_", {})(), TypeError,
         "argument 'inner_html': object of type 'bool_' does not define a '__bool__' conversion"),
        (_fake_numpy_bool("bool", {"__bool__": lambda self: 1})(), TypeError,
         "argument 'inner_html': 'int' object cannot be cast as 'bool'"),
        (_fake_numpy_bool("bool", {"__bool__": _raise_failing})(), Failing, "no truth value"),
        # The same names outside the numeric library are plain objects.
        (type("bool_", (), {"__bool__": lambda self: True})(), TypeError,
         "argument 'inner_html': 'bool_' object cannot be cast as 'bool'"),
    ],
)
def test_numeric_library_boolean_conversion_failures(value, error, message):
    with pytest.raises(error) as info:
        Save(inner_html=value)
    assert str(info.value) == message


def test_fake_numpy_bool_with_bool_method_is_converted():
    true_like = _fake_numpy_bool("bool_", {"__bool__": lambda self: True})()
    assert type(Save(true_like)) is Save


def test_save_is_opaque():
    save = Save()
    assert sorted(n for n in dir(save) if not n.startswith("__")) == sorted(PRESETS + ["only_text_content"])
    assert save != Save()
    assert save == save
