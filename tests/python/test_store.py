import random
import warnings

import numpy as np
import pytest

from tezu import Element, Query, Save, Store, parse

NAMES = ["name", "id", "class", "attributes", "inner_html", "raw_text", "text", "text_content"]


def one(html, selector="p", save=None):
    store = parse(html, [Query.all(selector, save or Save.all()).build()])
    elements = store.get(selector)
    assert elements is not None and len(elements) == 1
    return elements[0]


def test_id_class_and_other_attributes():
    e = one('<p id="a" class="b c" title="T">x</p>')
    assert (e.id, e.class_name) == ("a", "b c")
    assert e.attributes == {"title": "T"}
    assert e.get_attribute("id") is None
    assert e.get_attribute("TITLE") == "T"
    assert e.get_attribute(key="title") == "T"


def test_sections_without_attribute_saving():
    e = one('<p id="a" class="b" title="T">x</p>', save=Save.name_only())
    assert (e.id, e.class_name, e.attributes) == (None, None, {})
    assert (e.inner_html, e.raw_text, e.text) == (None, None, None)
    assert e.name == "p"


def test_repeated_and_valueless_attributes():
    e = one("<p x=1 x=2 X=3 flag>y</p>")
    assert e.attributes == {"x": "2", "X": "3", "flag": None}
    assert e.get_attribute("x") == "1"
    assert e.get_attribute("flag") is None
    assert e.get_attribute("missing") is None


def test_second_id_and_class_are_ordinary_attributes():
    e = one('<p id=one class=k id=two class>z</p>')
    assert (e.id, e.class_name) == ("one", "k")
    assert e.attributes == {"id": "two", "class": None}


def test_attribute_values_stay_raw():
    e = one('<p class="a&amp;b" data-x="&lt;">z</p>')
    assert e.class_name == "a&amp;b"
    assert e.get_attribute("data-x") == "&lt;"


def test_name_keeps_its_case():
    assert one("<DiV>x</DiV>", selector="div").name == "DiV"


def test_subscript_matches_the_attributes():
    e = one('<p id="a" class="b">t<b>u</b></p>')
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        expected = [e.name, e.id, e.class_name, e.attributes, e.inner_html, e.raw_text, e.text, e.text_content]
        assert [e[k] for k in NAMES] == expected
    assert e.keys() == NAMES
    assert e["class"] == e.class_name == "b"


@pytest.mark.parametrize("key", ["class_name", "Name", "", "text "])
def test_unknown_subscript_keys(key):
    e = one("<p>x</p>")
    with pytest.raises(KeyError) as info:
        e[key]
    assert info.value.args == (key,)


@pytest.mark.parametrize("key", [0, None, b"name"])
def test_subscript_key_must_be_str(key):
    with pytest.raises(TypeError):
        one("<p>x</p>")[key]


def test_iterating_an_element_fails_on_the_key():
    with pytest.raises(TypeError):
        list(one("<p>x</p>"))


def test_text_content_warns_and_answers_text():
    e = one("<p>x <i>y</i></p>")
    with pytest.warns(DeprecationWarning) as record:
        assert e.text_content == e.text == "x y"
    assert [str(w.message) for w in record] == ["Element.text_content is deprecated; use Element.text"]
    with pytest.warns(DeprecationWarning):
        assert e["text_content"] == "x y"


def test_text_content_with_warnings_as_errors():
    e = one("<p>x</p>")
    with warnings.catch_warnings():
        warnings.simplefilter("error", DeprecationWarning)
        with pytest.raises(DeprecationWarning):
            e.text_content
        with pytest.raises(DeprecationWarning):
            e["text_content"]


@pytest.mark.parametrize("name", ["name", "class_name", "id", "attributes", "inner_html", "raw_text", "text"])
def test_attributes_are_read_only(name):
    with pytest.raises(AttributeError):
        setattr(one("<p>x</p>"), name, "v")


def test_void_element_captures():
    e = one("<p>a<br>b</p>", selector="br")
    assert e.inner_html is None
    assert (e.raw_text, e.text) == ("", "")


def test_child_lookups_and_counts():
    query = Query.all("ul", Save.none()).then(lambda f: [f.all("li", Save.only_text())]).build()
    store = parse("<ul><li>a<li>b</ul>", [query])
    assert len(store) == 3
    (ul,) = store.get("ul")
    assert [li.text for li in ul.get("li")] == ["a", "b"]
    assert [li.text for li in ul.get(query="li")] == ["a", "b"]
    assert store.get("li") is None
    with pytest.raises(ValueError) as info:
        ul.get("ul")
    assert str(info.value) == "This Element does not have children selected with `ul`"
    with pytest.raises(ValueError):
        ul.get("li ")  # keys compare byte for byte
    with pytest.raises(ValueError):
        ul.get("li")[0].get("li")


def test_no_children_for_an_element_without_matches():
    query = Query.all("ul", Save.none()).then(lambda f: [f.all("li", Save.only_text())]).build()
    store = parse("<ul></ul><ul><li>x</ul>", [query])
    first, second = store.get("ul")
    with pytest.raises(ValueError):
        first.get("li")
    assert [li.text for li in second.get("li")] == ["x"]


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda s, e: s.get(), "Store.get() missing 1 required positional argument: 'query'"),
        (lambda s, e: s.get(1), "argument 'query': 'int' object cannot be cast as 'str'"),
        (lambda s, e: s.get("p", "q"), "Store.get() takes 1 positional arguments but 2 were given"),
        (lambda s, e: e.get(None), "argument 'query': 'NoneType' object cannot be cast as 'str'"),
        (lambda s, e: e.get(q="p"), "Element.get() got an unexpected keyword argument 'q'"),
        (lambda s, e: e.get_attribute(), "Element.get_attribute() missing 1 required positional argument: 'key'"),
        (lambda s, e: e.get_attribute(3), "argument 'key': 'int' object cannot be cast as 'str'"),
    ],
)
def test_argument_errors(call, message):
    store = parse("<p>x</p>", [Query.all("p", Save()).build()])
    with pytest.raises(TypeError) as info:
        call(store, store.get("p")[0])
    assert str(info.value) == message


def test_keys_takes_no_arguments():
    with pytest.raises(TypeError):
        one("<p>x</p>").keys(1)


def test_results_are_new_objects_each_time():
    store = parse("<p>x</p>", [Query.all("p", Save()).build()])
    assert store.get("p") is not store.get("p")
    assert type(store) is Store and type(store.get("p")[0]) is Element
    e = store.get("p")[0]
    assert e.attributes is not e.attributes


def test_elements_made_after_others_are_released_read_their_own_records():
    # Released Elements leave their memory for the next ones; whole pages of
    # them are released at once, some pages more than is kept, in any order.
    rnd = random.Random(5)
    held = []
    for count in (10, 3000, 5000, 9000, 40, 6000):
        store = parse("".join(f"<p id=e{i}>t{i}</p>" for i in range(count)), [Query.all("p", Save.all()).build()])
        elements = list(enumerate(store.get("p")))
        del store
        rnd.shuffle(elements)
        held += elements[: rnd.randrange(count)]
        del elements
        held = [pair for pair in held if rnd.random() < 0.7]
    assert held
    assert all((e.id, e.text, e.name) == (f"e{i}", f"t{i}", "p") for i, e in held)


def _captured(e):
    values = {"inner_html": e.inner_html, "raw_text": e.raw_text, "text": e.text, "attributes": e.id}
    return {k for k, v in values.items() if v is not None}


ALL_FOUR = {"inner_html", "raw_text", "text", "attributes"}


@pytest.mark.parametrize(
    "make_save, captured",
    [
        (lambda: Save(), {"attributes"}),
        (lambda: Save.none(), {"attributes"}),
        (lambda: Save.name_only(), set()),
        (lambda: Save.all(), ALL_FOUR),
        (lambda: Save.only_text(), {"text", "attributes"}),
        (lambda: Save.only_raw_text(), {"raw_text", "attributes"}),
        (lambda: Save.only_inner_html(), {"inner_html", "attributes"}),
        (lambda: Save(True, True, False), {"inner_html", "text"}),
        (lambda: Save(attributes=False, raw_text=True), {"raw_text"}),
        (lambda: Save(text_content=True), {"text", "attributes"}),
        (lambda: Save(text=False, text_content=True), {"attributes"}),
        (lambda: Save(inner_html=np.True_, attributes=np.False_), {"inner_html"}),
    ],
)
@pytest.mark.filterwarnings("ignore::DeprecationWarning")
def test_save_decides_what_is_captured(make_save, captured):
    e = one("<p id=i>x &amp; <b>y</b></p>", save=make_save())
    assert _captured(e) == captured
    assert e.name == "p"
    if "text" in captured:
        assert e.text == "x & y"
    if "raw_text" in captured:
        assert e.raw_text == "x &amp; y"
    if "inner_html" in captured:
        assert e.inner_html == "x &amp; <b>y</b>"
