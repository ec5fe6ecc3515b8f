"""Robustness: no leaks over many parses, concurrent use from threads,
adversarial documents and selectors, and hostile arguments.

Costs are not timed here: bench/doubling.py measures how the adversarial
inputs scale.
"""

import ctypes
import gc
import queue
import sys
import threading
import warnings
from pathlib import Path

import numpy as np
import pytest

import tezu
from tezu import Element, PyQuery, PyQueryBuilder, PyQueryFactory, Query, Save, Store, parse

PAGES = Path(__file__).resolve().parents[2].parent / "shared" / "corpus" / "pages"
PAGE_FILES = sorted(PAGES.glob("*.html")) if PAGES.is_dir() else []
CLASSES = [Save, Query, PyQueryBuilder, PyQueryFactory, PyQuery, Store, Element]
DEPTH_LIMIT = 65534
DEPTH_MESSAGE = "HTML nesting depth exceeds the maximum supported depth"


def build(selector, save=None, first=False):
    return (Query.first if first else Query.all)(selector, save or Save.all()).build()


# ---- reading everything an Element offers ---------------------------------

def read_element(element, children=()):
    """Reads every getter and answers the number of elements read."""
    values = (element.name, element.id, element.class_name, element.attributes, element.inner_html,
              element.raw_text, element.text, element.keys())
    assert isinstance(values[0], str) and values[0]
    for key in ("name", "id", "class", "attributes", "inner_html", "raw_text", "text"):
        element[key]
    # Callers silence the deprecation warning around whole rounds.
    assert element.text_content == element.text
    assert element["text_content"] == element.text
    for name in element.attributes:
        element.get_attribute(name)
    element.get_attribute("href")
    count = 1
    for child in children:
        try:
            found = element.get(child)
        except ValueError:
            continue
        for e in found:
            count += read_element(e)
    return count


def page_queries():
    return [
        Query.all("body > div, ul", Save.all()).then(
            lambda f: [f.all("a[href]", Save.all()), f.first("p", Save.only_text())]).build(),
        Query.first("title", Save.all()).build(),
        Query.all("li:nth-child(odd), td + td", Save.all()).build(),
        Query.all("meta, link, img", Save.none()).build(),
        Query.all("h1 ~ p, h2 > a", Save.only_raw_text()).build(),
    ]


PAGE_KEYS = {"body > div, ul": ("a[href]", "p"), "title": (), "li:nth-child(odd), td + td": (),
             "meta, link, img": (), "h1 ~ p, h2 > a": ()}


def read_store(store):
    count = 0
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        for key, children in PAGE_KEYS.items():
            for e in store.get(key) or []:
                count += read_element(e, children)
    return count


# ---- leaks ------------------------------------------------------------------

class _MallInfo2(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in (
        "arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks", "fordblks", "keepcost")]


def _heap_meter():
    """Bytes the C allocator has handed out (the core's allocations and large
    Python objects), or None where the C library cannot tell."""
    try:
        libc = ctypes.CDLL(None)
        info = libc.mallinfo2
    except (OSError, AttributeError):
        return None
    info.restype = _MallInfo2

    def in_use():
        gc.collect()
        m = info()
        return m.uordblks + m.hblkhd
    return in_use


@pytest.fixture(scope="module")
def pages():
    if not PAGE_FILES:
        pytest.skip("the corpus pages are not beside the repository")
    return [p.read_text(encoding="utf-8", errors="replace") for p in PAGE_FILES]


def test_corpus_parses_leak_neither_memory_nor_references(pages):
    heap = _heap_meter()
    if heap is None:
        pytest.skip("no allocator statistics on this platform")
    queries = page_queries()
    refs = lambda: ([sys.getrefcount(h) for h in pages], [sys.getrefcount(q) for q in queries],
                    [sys.getrefcount(c) for c in CLASSES])

    def one_round():
        read = 0
        for html in pages:
            store = parse(html, queries)
            read += read_store(store)
            del store
        return read

    first = one_round()
    assert first > 10_000
    one_round()
    start_refs = refs()
    start = heap()
    for _ in range(3):
        assert one_round() == first
    grown = heap() - start
    # One leaked allocation per parse would be more than 20 kB here; a leaked
    # store or input copy megabytes.
    assert grown < 16_000, grown
    assert refs() == start_refs


def test_failing_calls_leak_no_references():
    html = "<div>" * (DEPTH_LIMIT + 1)
    query = build("div")
    save = Save()
    before = [sys.getrefcount(x) for x in (html, query, save)] + [sys.getrefcount(c) for c in CLASSES]
    for _ in range(20):
        with pytest.raises(ValueError):
            parse(html, [query, query])
        with pytest.raises(TypeError):
            parse(html, [query, 1])
        with pytest.raises(ValueError):
            Query.all("p", save).then(lambda f: [f.all("[", save)]).build()
        with pytest.raises(ZeroDivisionError):
            Query.all("p", save).then(lambda f: 1 / 0)
        with pytest.raises(TypeError):
            Query.all("p", save).then(lambda f: [f.all("a", save), html])
    gc.collect()
    after = [sys.getrefcount(x) for x in (html, query, save)] + [sys.getrefcount(c) for c in CLASSES]
    assert after == before


# ---- threads ----------------------------------------------------------------

THREAD_HTML = "".join(
    f"<div id=d{i} class='c{i % 3}'>item {i} <a href='/x/{i}'>link {i}</a><p>para {i}</p></div>" for i in range(200))


def thread_snapshot(store):
    out = []
    for e in store.get("div"):
        links = [(a.get_attribute("href"), a.text) for a in e.get("a[href]")]
        out.append((e.id, e.class_name, e.text, e.inner_html, links))
    return out


@pytest.fixture
def fast_switching():
    old = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    yield
    sys.setswitchinterval(old)


def test_threads_parse_and_read_concurrently(fast_switching):
    query = Query.all("div", Save.all()).then(lambda f: [f.all("a[href]", Save.all())]).build()
    want = thread_snapshot(parse(THREAD_HTML, [query]))
    errors = []
    handoff = queue.Queue()

    def producer():
        try:
            for _ in range(30):
                store = parse(THREAD_HTML, [query])
                assert thread_snapshot(store) == want
                # Elements made here are read by the consumers; the store
                # itself is dropped at once.
                handoff.put(store.get("div"))
                del store
        except BaseException as e:  # noqa: BLE001 - reported below
            errors.append(e)

    def consumer():
        try:
            while True:
                elements = handoff.get()
                if elements is None:
                    return
                got = [(e.id, e.class_name, e.text, e.inner_html,
                        [(a.get_attribute("href"), a.text) for a in e.get("a[href]")]) for e in elements]
                assert got == want
        except BaseException as e:  # noqa: BLE001
            errors.append(e)

    producers = [threading.Thread(target=producer) for _ in range(4)]
    consumers = [threading.Thread(target=consumer) for _ in range(4)]
    for t in producers + consumers:
        t.start()
    for t in producers:
        t.join()
    for _ in consumers:
        handoff.put(None)
    for t in consumers:
        t.join()
    assert errors == []


def test_builders_and_queries_shared_between_threads(fast_switching):
    query = build("p")
    builder = Query.all("div", Save.all())
    errors = []

    def work(i):
        try:
            for j in range(50):
                store = parse(f"<div><p>{i}.{j}</p></div>", [query])
                assert store.get("p")[0].text == f"{i}.{j}"
                # Building from one shared builder: each build reads it whole.
                assert isinstance(builder.build(), PyQuery)
        except BaseException as e:  # noqa: BLE001
            errors.append(e)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(6)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []


# ---- adversarial documents -------------------------------------------------

def test_nesting_at_the_depth_limit_keeps_every_capture():
    store = parse("<div>x" * DEPTH_LIMIT, [build("div")])
    divs = store.get("div")
    assert len(divs) == DEPTH_LIMIT
    assert divs[0].text == "\n".join(["x"] * DEPTH_LIMIT)
    assert divs[-1].inner_html == "x"
    assert divs[-1].raw_text == "x"


@pytest.mark.parametrize("html", [
    "<div>" * (DEPTH_LIMIT + 1),
    "<div><span>" * (DEPTH_LIMIT // 2) + "<b>",
    "<div>" * DEPTH_LIMIT + "<script>",
    "<div>" * DEPTH_LIMIT + "<p>",
], ids=["divs", "mixed", "raw-text element", "p"])
def test_one_level_beyond_the_limit_fails(html):
    with pytest.raises(ValueError) as info:
        parse(html, [build("div"), build("p", Save.name_only())])
    assert str(info.value) == DEPTH_MESSAGE


@pytest.mark.parametrize("tail", ["<br>", "<img src=x>", "</div><div>", "<p>" * 1000, "<li>" * 1000],
                         ids=["void", "void with attribute", "close and reopen", "p closes p", "li closes li"])
def test_elements_that_do_not_deepen_stay_under_the_limit(tail):
    store = parse("<div>" * (DEPTH_LIMIT - 1) + tail, [build("div", Save.name_only())])
    assert len(store) >= DEPTH_LIMIT - 1


def test_first_match_in_a_deep_document():
    # The only stored div is the outermost; its child part is found at the
    # deepest level.
    query = Query.first("div", Save.name_only()).then(lambda f: [f.all("a", Save.all())]).build()
    store = parse("<div>" * (DEPTH_LIMIT - 1) + "<a>deep</a>", [query])
    (outer,) = store.get("div")
    assert [a.text for a in outer.get("a")] == ["deep"]


def test_early_finish_stops_before_the_depth_limit():
    # The query is complete once its p has closed, so the over-deep rest is
    # never read.
    store = parse("<p>a</p>" + "<div>" * (DEPTH_LIMIT + 10), [build("p", first=True)])
    assert [e.text for e in store.get("p")] == ["a"]


@pytest.mark.parametrize("quote", ['"', "'", ""])
def test_ten_megabyte_attribute_value(quote):
    value = "v" * 10_000_000
    html = f"<a href={quote}{value}{quote} id={quote}{value}{quote}>t</a><p>after</p>"
    store = parse(html, [build("a"), build("p")])
    (a,) = store.get("a")
    assert a.get_attribute("href") == value
    assert a.id == value
    assert a.text == "t"
    assert [p.text for p in store.get("p")] == ["after"]


def test_ten_megabyte_tag_name_and_attribute_name():
    name = "x" * 10_000_000
    store = parse(f"<{name} {name}=1>t</{name}><p>after</p>", [build("*")])
    first = store.get("*")[0]
    assert first.name == name
    assert first.attributes == {name: "1"}
    assert [e.name for e in store.get("*")] == [name, "p"]


def test_a_million_tags():
    store = parse("<p>" * 1_000_000, [build("p", Save.name_only())])
    assert len(store) == 1_000_000
    elements = store.get("p")
    assert len(elements) == 1_000_000
    assert elements[-1].name == "p"


def test_a_million_captured_elements():
    store = parse("<b>x</b>" * 1_000_000, [build("b")])
    elements = store.get("b")
    assert len(elements) == 1_000_000
    assert {elements[0].text, elements[-1].inner_html, elements[500_000].raw_text} == {"x"}


LARGE = "<div><p class=x>hello <b>w</b></p></div>" * 50_000


def test_unclosed_comment_at_the_start_hides_the_document():
    store = parse("<!--" + LARGE, [build("p"), build("div")])
    assert len(store) == 0
    assert store.get("p") is None


def test_unclosed_script_at_the_start_is_all_raw_text():
    store = parse("<script>" + LARGE, [build("script"), build("p")])
    (script,) = store.get("script")
    assert script.raw_text == LARGE
    assert script.inner_html == LARGE
    assert store.get("p") is None


@pytest.mark.parametrize("quote", ['"', "'"])
def test_unclosed_quote_at_the_start_makes_one_tag(quote):
    store = parse(f"<a title={quote}" + LARGE, [build("a"), build("p")])
    (a,) = store.get("a")
    assert a.get_attribute("title") == LARGE
    assert a.inner_html == ""
    assert store.get("p") is None


def test_script_comment_openers_repeated():
    body = "<script><!--" * 200_000
    store = parse(body + "</script><p>after</p>", [build("script"), build("p")])
    (script,) = store.get("script")
    assert script.raw_text == body[len("<script>"):]
    assert [p.text for p in store.get("p")] == ["after"]


def test_a_thousand_queries_in_one_parse():
    html = "".join(f"<p class=c{i} id=p{i}>{i}</p>" for i in range(1000))
    selectors = [f"p.c{i}" for i in range(1000)]
    queries = [build(s, first=(i % 2 == 1)) for i, s in enumerate(selectors)]
    store = parse(html, queries)
    assert len(store) == 1000
    for i, s in enumerate(selectors):
        assert [(e.id, e.text) for e in store.get(s)] == [(f"p{i}", str(i))]


def test_a_thousand_queries_sharing_one_selector():
    html = "<p>a</p><p>b</p>"
    store = parse(html, [build("p", Save.only_text())] * 1000)
    # Sections with the same text fill one hit list.
    assert len(store.get("p")) == 2000
    assert len(store) == 2000


@pytest.mark.parametrize("opening, closing", [(":is(", ")"), (":where(", ")"), (":not(", ")")])
def test_selectors_at_the_local_list_nesting_limit(opening, closing):
    selector = "p" + opening * 32 + "p" + closing * 32
    store = parse("<p>x</p><div>y</div>", [build(selector)])
    # An even number of :not() gives back the inner compound.
    assert [e.text for e in store.get(selector)] == ["x"]
    with pytest.raises(ValueError) as info:
        build("p" + opening * 33 + "p" + closing * 33)
    assert str(info.value).startswith("selector nesting exceeds the maximum depth at byte ")


def test_nth_child_of_list_counts_towards_the_nesting_limit():
    inner = ":is(" * 31 + "p" + ")" * 31
    ok = f"li:nth-child(odd of {inner})"
    build(ok)
    with pytest.raises(ValueError) as info:
        build(f"li:nth-child(odd of :is({inner}))")
    assert str(info.value).startswith("selector nesting exceeds the maximum depth at byte ")


@pytest.mark.parametrize("selector", [
    "p" * 1_000_000,
    "p" + ".c" * 100_000,
    ", ".join(["p"] * 20_000),
    " ".join(["div"] * 20_000),
    "[" * 100_000,
    ":is(" * 100_000,
    "p" + ":not(.a)" * 10_000,
], ids=["long name", "many classes", "many alternatives", "many compounds", "open brackets", "open lists",
        "many negations"])
def test_huge_selectors_build_or_fail_cleanly(selector):
    try:
        query = build(selector)
    except ValueError:
        return
    parse("<div><p class=c>x</p></div>", [query])


# ---- hostile arguments -------------------------------------------------------

class Text(str):
    """A str subclass whose Python-level methods all lie."""

    def __str__(self):
        return "lie"

    def __len__(self):
        return 10**9

    def encode(self, *args, **kwargs):
        raise AssertionError("encode must not be called")

    def __eq__(self, other):
        raise AssertionError("== must not be called")

    __hash__ = str.__hash__


class Boom(Exception):
    pass


def _odd_values():
    query = build("p")
    builder = Query.all("p", Save())
    store = parse("<p>x</p>", [query])
    return [
        None, 0, 1, -1, 2**100, 1.5, float("nan"), True, np.bool_(True), np.int64(1), b"p", bytearray(b"p"),
        memoryview(b"p"), "", "p", "\0", "\ud800", Text("p"), "x" * 100_000, object(), Save, Save(), query,
        builder, store, store.get("p")[0], [], (), {}, {1}, [query], (query,), iter([query]),
        (x for x in [query]), range(3), [None], [[query]],
    ]


def _calls(value):
    query = build("p")
    element = parse("<p id=a>x</p>", [query]).get("p")[0]
    store = parse("<p>x</p>", [query])
    return [
        lambda: parse(value, [query]),
        lambda: parse("<p>", value),
        lambda: parse(html=value, queries=[query]),
        lambda: Save(value),
        lambda: Save(text=value),
        lambda: Save(attributes=value),
        lambda: Save(raw_text=value),
        lambda: Save(text_content=value),
        lambda: Query.all(value, Save()),
        lambda: Query.first("p", value),
        lambda: Query.all("p", Save()).all(value, Save()),
        lambda: Query.all("p", Save()).first("p", value),
        lambda: Query.all("p", Save()).then(value),
        lambda: Query.all("p", Save()).then(lambda f: value),
        lambda: Query.all("p", Save()).then(lambda f: [value]),
        lambda: Query.all("p", Save()).then(lambda f: f.all(value, Save()) and []),
        lambda: store.get(value),
        lambda: element.get(value),
        lambda: element.get_attribute(value),
        lambda: element[value],
        lambda: Save.all(value),
        lambda: element.keys(value),
        lambda: PyQueryBuilder.all(value, "p", Save()),
        lambda: PyQueryBuilder.build(value),
        lambda: PyQueryFactory.all(value, "p", Save()),
        lambda: Store.get(value, "p"),
        lambda: Element.get(value, "p"),
        lambda: Element.get_attribute(value, "p"),
        lambda: Element.name.__get__(value),
        lambda: PyQuery.__repr__(value),
    ]


def test_odd_values_everywhere_raise_ordinary_exceptions():
    # Every call either works or raises an ordinary exception: no crash, no
    # internal failure (which derives from BaseException only).
    outcomes = set()
    for value in _odd_values():
        for call in _calls(value):
            try:
                with warnings.catch_warnings():
                    warnings.simplefilter("ignore", DeprecationWarning)
                    call()
                outcomes.add("ok")
            except Exception as e:  # noqa: BLE001
                outcomes.add(type(e).__name__)
    assert outcomes <= {"ok", "TypeError", "ValueError", "KeyError", "UnicodeEncodeError", "RuntimeError"}, outcomes


def test_str_subclass_is_read_as_its_characters():
    html = Text("<p class=c>x</p>")
    store = parse(html, [Query.all(Text("p.c"), Save.all()).build()])
    (p,) = store.get(Text("p.c"))
    assert (p.text, p.class_name, p[Text("class")]) == ("x", "c", "c")
    assert p.get_attribute(Text("class")) is None


@pytest.mark.parametrize("html", ["\ud800", "<p>\udfff</p>", "<p title='\udbff\udfff'>", "ok" * 1000 + "\ud800"])
def test_lone_surrogates_in_html_raise_the_encoding_error(html):
    with pytest.raises(UnicodeEncodeError):
        parse(html, [build("p")])


@pytest.mark.parametrize("selector", ["\ud800", "p\udfff", "p, \ud800", "[a='\ud800']"])
def test_lone_surrogates_in_selectors_raise_the_encoding_error(selector):
    with pytest.raises(UnicodeEncodeError):
        Query.all(selector, Save()).build()
    with pytest.raises(UnicodeEncodeError):
        Query.all("p", Save()).first(selector, Save())
    store = parse("<p>x</p>", [build("p")])
    for lookup in (store.get, store.get("p")[0].get, store.get("p")[0].get_attribute,
                   store.get("p")[0].__getitem__):
        with pytest.raises(UnicodeEncodeError):
            lookup(selector)


def test_non_utf8_safe_text_round_trips():
    html = "<p title='\U0001F600\0'>\0é\U0010FFFF</p>"
    (p,) = parse(html, [build("p")]).get("p")
    assert p.raw_text == "\0é\U0010FFFF"
    assert p.get_attribute("title") == "\U0001F600\0"
    assert parse("<p>x</p>", [build("p")]).get("p\0") is None


class Fresh:
    """A sequence that makes a new item each time one is asked for, so the
    item's only reference is the one the caller takes."""

    def __init__(self, count, make):
        self.count, self.make = count, make

    def __len__(self):
        return self.count

    def __getitem__(self, index):
        if index >= self.count:
            raise IndexError(index)
        gc.collect()
        return self.make()


def test_queries_made_during_iteration_stay_alive():
    store = parse("<p>x</p>", Fresh(40, lambda: build("p")))
    assert len(store.get("p")) == 40


def test_builders_made_during_iteration_stay_alive():
    query = Query.all("div", Save()).then(
        lambda f: Fresh(20, lambda: f.all("a", Save.all()).then(lambda g: Fresh(2, lambda: g.first("b", Save()))))
    ).build()
    store = parse("<div><a>1<b>2</b></a></div>", [query])
    (div,) = store.get("div")
    assert [a.text for a in div.get("a")] == ["12"] * 20


def test_sequence_that_shrinks_while_read():
    items = [build("p") for _ in range(5)]

    class Shrinking:
        def __len__(self):
            return 5

        def __getitem__(self, index):
            if index >= len(items):
                raise IndexError(index)
            item = items[index]
            if index == 1:
                items.clear()
                gc.collect()
            return item

    assert len(parse("<p>x</p>", Shrinking())) == 2


@pytest.mark.parametrize("length", [-1, 0, 1, 10**6])
def test_sequence_length_is_only_a_hint(length):
    class Lying(list):
        def __len__(self):
            return length

    assert len(parse("<p>", Lying([build("p")]))) == 1
    query = Query.all("p", Save()).then(lambda f: Lying([f.all("a", Save())])).build()
    (p,) = parse("<p><a></a></p>", [query]).get("p")
    assert [a.name for a in p.get("a")] == ["a"]


@pytest.mark.parametrize("length", [sys.maxsize, 10**12])
def test_huge_sequence_length_hint_is_not_trusted(length):
    class Lying(list):
        def __len__(self):
            return length

    assert len(parse("<p>", Lying([build("p")]))) == 1
    Query.all("p", Save()).then(lambda f: Lying([f.all("a", Save())])).build()


@pytest.mark.parametrize("raised", [KeyboardInterrupt, SystemExit, MemoryError, RecursionError, Boom])
def test_callbacks_raising_anything_leave_the_builder_usable(raised):
    builder = Query.all("p", Save())

    def callback(factory):
        factory.all("a", Save())
        raise raised()

    with pytest.raises(raised):
        builder.then(callback)
    assert builder.all("b", Save()) is builder
    assert isinstance(builder.build(), PyQuery)


def test_iteration_raising_base_exceptions_propagates():
    class Interrupting:
        def __init__(self, make):
            self.make = make

        def __len__(self):
            return 2

        def __getitem__(self, index):
            if index == 1:
                raise KeyboardInterrupt
            return self.make()

    with pytest.raises(KeyboardInterrupt):
        parse("<p>", Interrupting(lambda: build("p")))
    builder = Query.all("p", Save())
    with pytest.raises(KeyboardInterrupt):
        builder.then(lambda f: Interrupting(lambda: f.all("a", Save())))
    assert isinstance(builder.build(), PyQuery)


def test_factory_kept_after_its_callback():
    kept = []
    builder = Query.all("div", Save()).then(lambda f: kept.append(f) or [])
    later = kept[0].all("p", Save.all()).build()
    assert [e.text for e in parse("<p>x</p>", [later]).get("p")] == ["x"]
    assert builder.build() is not None


def test_deeply_nested_callbacks():
    def nest(factory, depth):
        part = factory.all(f"a{depth}", Save())
        if depth:
            part.then(lambda f: [nest(f, depth - 1)])
        return part

    query = Query.all("div", Save()).then(lambda f: [nest(f, 200)]).build()
    html = "<div>" + "".join(f"<a{d}>" for d in range(200, -1, -1)) + "x"
    store = parse(html, [query])
    element = store.get("div")[0]
    for d in range(200, -1, -1):
        (element,) = element.get(f"a{d}")
    assert element.name == "a0"


def test_callback_that_parses_and_builds_other_builders():
    other = Query.all("p", Save())

    def callback(factory):
        assert len(parse("<p>", [other.build()])) == 1
        other.all("b", Save())
        return [factory.all("a", Save()), other]

    query = Query.all("div", Save()).then(callback).build()
    store = parse("<div><a></a><p><b></b></p></div>", [query])
    (div,) = store.get("div")
    assert [e.name for e in div.get("a")] == ["a"]
    assert [b.name for p in div.get("p") for b in p.get("b")] == ["b"]


def test_builder_dropped_by_its_own_callback():
    holder = {"b": Query.all("div", Save())}

    def callback(factory):
        del holder["b"]
        gc.collect()
        return [factory.all("a", Save())]

    builder = holder["b"].then(callback)
    assert isinstance(builder.build(), PyQuery)


@pytest.mark.parametrize("use", [
    lambda b, f: b.then(lambda g: [b]),
    lambda b, f: f.all("x", Save()).then(lambda g: [b]),
    lambda b, f: [f.all("x", Save()).then(lambda g: [g.all("y", Save())])] + [b],
])
def test_reentrant_use_through_nested_callbacks(use):
    builder = Query.all("div", Save())
    with pytest.raises(RuntimeError):
        builder.then(lambda f: use(builder, f))
    assert isinstance(builder.all("p", Save()).build(), PyQuery)


def _fake_numpy_bool(body):
    namespace = {}
    exec("class bool_:\n    __module__ = 'numpy'\n" + body, namespace)
    return namespace["bool_"]()


@pytest.mark.parametrize("body, error", [
    ("    pass\n", TypeError),
    ("    def __bool__(self):\n        return 1\n", TypeError),
    ("    def __bool__(self):\n        return self\n", TypeError),
    ("    __bool__ = 5\n", TypeError),
    ("    def __bool__(self):\n        return 1 / 0\n", ZeroDivisionError),
    ("    def __bool__(self):\n        return True\n", None),
], ids=["no conversion", "answers an int", "answers itself", "not callable", "raises", "answers True"])
def test_look_alike_numeric_booleans(body, error):
    value = _fake_numpy_bool(body)
    for make in (lambda: Save(value), lambda: Save(text=value), lambda: Save(text_content=value)):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)
            if error is None:
                assert isinstance(make(), Save)
            else:
                with pytest.raises(error):
                    make()


def test_finalizers_that_use_the_module_during_its_calls():
    # The collector runs finalizers at any allocation, also inside the
    # module's own calls; those finalizers parse and build again.
    results = []

    class Trap:
        def __init__(self):
            self.cycle = self

        def __del__(self):
            store = parse("<p>x</p>", [build("p")])
            results.append(store.get("p")[0].text)
            Query.all("a", Save()).then(lambda f: [f.all("b", Save())]).build()

    old = gc.get_threshold()
    gc.set_threshold(1, 1, 1)
    try:
        for _ in range(50):
            Trap()
            query = Query.all("div", Save.all()).then(lambda f: [Trap() and f.all("p", Save.all())]).build()
            store = parse("<div><p>y</p></div>" * 20, [query])
            for element in store.get("div"):
                Trap()
                assert [p.text for p in element.get("p")] == ["y"]
    finally:
        gc.set_threshold(*old)
    gc.collect()
    assert results and set(results) == {"x"}
