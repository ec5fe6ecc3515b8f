"""The input text: what parse holds of the caller's str, and parses that can
finish early reading only a prefix of a non-ASCII str. The reference for the
prefix path is the same parse with one more query that matches nothing and
never finishes, which makes the whole str be converted and read."""

import gc
import sys
from pathlib import Path

import pytest

from traced_memory import traced_growth, traced_peak
from tezu import Query, Save, parse

PAGES = Path(__file__).resolve().parents[2].parent / "shared" / "corpus" / "pages"
PAGE_FILES = sorted(PAGES.glob("*.html")) if PAGES.is_dir() else []
DEPTH_LIMIT = 65534
DEPTH_MESSAGE = "HTML nesting depth exceeds the maximum supported depth"
FIRST_PREFIX = 2048  # code points of the first try, which is made on a str of at least 8 times as many
GROWTH = 8

NEVER_FINISHES = Query.all("never-matching-tag", Save.none()).build()


def early_sets():
    return {
        "title": [Query.first("title", Save.only_text()).build()],
        "a meta": [Query.first("a", Save.all()).build(), Query.first("meta", Save.all()).build()],
        "script h1": [Query.first("script", Save.only_raw_text()).build(), Query.first("h1", Save.all()).build()],
        "ul li": [Query.first("ul", Save.only_inner_html()).then(lambda f: [f.all("li", Save.all())]).build()],
    }


KEYS = ["title", "a", "meta", "script", "h1", "ul"]


def children(element, key):
    try:
        return [(e.inner_html, e.text, e.attributes) for e in element.get(key)]
    except ValueError as error:  # an element without children of that key
        return str(error)


def answer(html, queries):
    """Everything the store of the given queries lets a caller read, or the error."""
    try:
        store = parse(html, queries)
    except (ValueError, UnicodeEncodeError) as error:
        return type(error), str(error)
    out = []
    for key in KEYS:
        for element in store.get(key) or []:
            out.append((element.name, element.id, element.class_name, element.attributes, element.inner_html,
                        element.raw_text, element.text, element.keys()))
            if key == "ul":
                out.append(children(element, "li"))
    return out


def assert_same_as_whole(html, queries):
    ours = answer(html, queries)
    whole = answer(html, queries + [NEVER_FINISHES])
    assert ours == whole


@pytest.mark.skipif(not PAGE_FILES, reason="the corpus pages are not beside the repository")
def test_corpus_pages_read_through_a_prefix_answer_as_the_whole_page():
    sets = early_sets()
    for path in PAGE_FILES:
        html = path.read_text(encoding="utf-8", errors="replace")
        for name, queries in sets.items():
            assert answer(html, queries) == answer(html, queries + [NEVER_FINISHES]), (path.name, name)


# A page whose first title ends `shift` code points from `boundary`, with the
# filler before it shaped by `filler` and a non-ASCII tail after it.
FILLERS = {
    "text": lambda n: "x" * n,
    "multi-byte": lambda n: ("é€😀" * n)[:n],
    "open comment": lambda n: "<!--" + "é" * (n - 4),
    "raw text": lambda n: "<script>" + "ü" * (n - 8),
    "open quote": lambda n: '<a title="' + "ß" * (n - 10),
}
TAILS = {
    "closes everything": "--></script>\"></a><p>after</p>" + "ö" * 300,
    "closes nothing": "<p>after</p>" + "ö" * 300,
}


@pytest.mark.parametrize("boundary", [FIRST_PREFIX, FIRST_PREFIX * GROWTH, FIRST_PREFIX * GROWTH**2])
@pytest.mark.parametrize("filler", FILLERS)
@pytest.mark.parametrize("tail", TAILS)
def test_a_match_near_a_prefix_boundary_answers_as_the_whole_page(boundary, filler, tail):
    title = "<title>t\u00e9</title>"
    queries = early_sets()["title"]
    for shift in (-3, -1, 0, 1, 3):
        # The title's closing '>' is the code point at boundary + shift - 1.
        before = boundary + shift - len(title)
        html = FILLERS[filler](before) + title + TAILS[tail] * (boundary // 25)
        assert html.index("</title>") + 8 == boundary + shift
        assert_same_as_whole(html, queries)


@pytest.mark.parametrize("where", [100, FIRST_PREFIX * 3])
@pytest.mark.parametrize("padding", [1000, FIRST_PREFIX * GROWTH**4])
def test_the_depth_limit_inside_and_beyond_a_prefix(where, padding):
    # 65535 nested elements take 196 K code points: with the long padding the
    # limit is reached inside the try of 1 M code points, else only in the
    # whole str.
    queries = early_sets()["title"]
    deep = "<a>" * (DEPTH_LIMIT + 1)
    html = "é" * where + deep + "<title>x</title>" + "ö" * padding
    with pytest.raises(ValueError, match=DEPTH_MESSAGE):
        parse(html, queries)
    # The title before the nesting: the parse finishes before the limit.
    html = "é" * where + "<title>x</title>" + deep + "ö" * padding
    assert [e.text for e in parse(html, queries).get("title")] == ["x"]


def encode_error(html):
    with pytest.raises(UnicodeEncodeError) as caught:
        html.encode("utf-8")
    error = caught.value
    return type(error), str(error), error.start, error.end, error.reason, error.object


@pytest.mark.parametrize("where", ["start", "before the match", "after the match", "past the first prefix", "end"])
@pytest.mark.parametrize("kind", ["no query list", "bad query item", "no queries", "early", "collects all"])
def test_a_lone_surrogate_anywhere_raises_the_interpreters_encoding_error(where, kind):
    filler = "é" * (FIRST_PREFIX * GROWTH * 2)
    pieces = {
        "start": "\ud800" + "<title>x</title>" + filler,
        "before the match": "<p>\udfff</p><title>x</title>" + filler,
        "after the match": "<title>x</title>\ud83d" + filler,
        "past the first prefix": "<title>x</title>" + filler + "\udc00<p>",
        "end": "<title>x</title>" + filler + "\ud800",
    }
    html = pieces[where]
    queries = {
        "no query list": 1,
        "bad query item": [early_sets()["title"][0], "x"],
        "no queries": [],
        "early": early_sets()["title"],
        "collects all": [NEVER_FINISHES],
    }[kind]
    expected = encode_error(html)
    with pytest.raises(UnicodeEncodeError) as caught:
        parse(html, queries)
    error = caught.value
    assert (type(error), str(error), error.start, error.end, error.reason, error.object) == expected
    assert error.__context__ is None and error.__cause__ is None


SLICE = 1 << 18  # code points a str longer than the buffer is checked in at once
BUFFER = 1 << 20  # code points copied out of a str at once to be converted and checked


@pytest.mark.parametrize("length", [SLICE - 1, SLICE, 2 * SLICE + 5, BUFFER - 1, BUFFER, BUFFER + 1, BUFFER + SLICE + 3])
def test_the_surrogate_check_sees_every_code_point_of_short_and_long_strs(length):
    queries = early_sets()["title"]
    html = "<title>x</title>" + "ü" * (length - 16)
    assert [e.text for e in parse(html, queries).get("title")] == ["x"]
    for at in (FIRST_PREFIX, SLICE - 1, SLICE, SLICE + 1, 2 * SLICE, BUFFER - 1, BUFFER, BUFFER + SLICE, length - 1):
        if at >= length:
            continue
        bad = html[:at] + "\udfff" + html[at + 1:]
        for qs in (queries, [NEVER_FINISHES]):
            expected = encode_error(bad)
            with pytest.raises(UnicodeEncodeError) as caught:
                parse(bad, qs)
            assert (type(caught.value), str(caught.value), caught.value.start) == expected[:3], at


# Code points of one, two, three and four UTF-8 bytes in strs of every
# kind (the widest code point decides it), around the vector blocks of 16
# and 32 code points and the buffer: what the store holds is the input
# encoded as str.encode does, so an element's inner HTML is the text again.
@pytest.mark.parametrize("widest", ["\u00ff", "\u20ac", "\U0001f600"])
@pytest.mark.parametrize("length", [1, 15, 16, 17, 31, 32, 33, 1000, BUFFER - 4, BUFFER - 3, BUFFER + 1])
def test_a_non_ascii_str_converts_as_str_encode_does(widest, length):
    pool = "aé€" + widest
    text = "".join(pool[(i * 7 + i // 5) % len(pool)] for i in range(min(length, 4096)))
    text = (text * (length // len(text) + 1))[:length - 1] + widest
    store = parse("<p>" + text, [Query.all("p", Save.only_inner_html()).build(), NEVER_FINISHES])
    assert store.get("p")[0].inner_html == text


@pytest.mark.parametrize("at", [*range(FIRST_PREFIX, FIRST_PREFIX + 34, 3), *range(-20, 0, 3)])
def test_the_surrogate_check_sees_every_place_of_its_rounds_and_its_tail(at):
    # The rest after the first prefix is read in rounds of code points, then
    # one at a time: a surrogate in any place of a round, or in the tail.
    html = "<title>x</title>" + "ü" * (FIRST_PREFIX * 8 + 37)
    bad = html[:at] + "\udfff" + (html[at + 1:] if at != -1 else "")
    expected = encode_error(bad)
    with pytest.raises(UnicodeEncodeError) as caught:
        parse(bad, early_sets()["title"])
    assert (type(caught.value), str(caught.value), caught.value.start) == expected[:3]


def test_a_surrogate_pair_written_as_two_code_points_is_two_lone_surrogates():
    html = "<title>x</title>" + "é" * (FIRST_PREFIX - 17) + "\ud83d\ude00" + "ö" * FIRST_PREFIX * GROWTH
    assert html[FIRST_PREFIX - 1] == "\ud83d"  # the first prefix ends between them
    expected = encode_error(html)
    with pytest.raises(UnicodeEncodeError) as caught:
        parse(html, early_sets()["title"])
    assert (type(caught.value), str(caught.value), caught.value.start) == expected[:3]


def test_an_early_finishing_parse_converts_only_a_prefix():
    html = "<title>é</title>" + "<p>ö</p>" * 200_000  # 1.6 M code points
    queries = early_sets()["title"]
    early = traced_peak(lambda: parse(html, queries))
    whole = traced_peak(lambda: parse(html, queries + [NEVER_FINISHES]))
    assert whole > len(html)  # the whole str's UTF-8 is at least one byte a code point
    # The prefix, and the slices the rest is checked for surrogates in.
    assert early < len(html) // 4


@pytest.mark.parametrize("html", ["<p class=c title=t>one</p><i>two</i>", "<p class=c title=té>ünë</p><i>twö</i>"])
def test_elements_outlive_their_store_queries_and_str(html):
    html = "".join([html[:3], html[3:]])  # a str of this test alone
    queries = [Query.all("p", Save.all()).build(), Query.first("i", Save.all()).build()]
    store = parse(html, queries)
    elements = store.get("p") + store.get("i")
    expected = html.split(">", 1)[1].replace("</p><i>", " ").replace("</i>", "").split()
    title = html.split("title=", 1)[1].split(">", 1)[0]
    del store, queries, html
    gc.collect()
    assert [e.inner_html for e in elements] == expected
    assert [e.text for e in elements] == expected
    assert (elements[0].class_name, elements[0].attributes) == ("c", {"title": title})


def test_an_ascii_str_is_held_itself_and_released_with_the_store():
    html = "".join(["<p>", "x" * 100, "</p>"])
    query = Query.all("p", Save.all()).build()
    before = sys.getrefcount(html)
    store = parse(html, [query])
    element = store.get("p")[0]
    assert sys.getrefcount(html) == before + 1
    del store
    assert sys.getrefcount(html) == before + 1  # the Element still reads it
    del element
    assert sys.getrefcount(html) == before


@pytest.mark.skipif(not PAGE_FILES, reason="the corpus pages are not beside the repository")
def test_prefix_parses_over_the_corpus_leak_no_references_or_memory():
    pages = [p.read_text(encoding="utf-8", errors="replace") for p in PAGE_FILES]
    queries = [q for qs in early_sets().values() for q in qs]

    def one_round():
        for html in pages:
            store = parse(html, queries)
            for key in KEYS:
                for element in store.get(key) or []:
                    element.inner_html, element.text, element.attributes
            del store

    one_round()
    refs = [sys.getrefcount(h) for h in pages] + [sys.getrefcount(q) for q in queries]
    grown = traced_growth(one_round, 2)
    assert grown < 16_000
    assert [sys.getrefcount(h) for h in pages] + [sys.getrefcount(q) for q in queries] == refs
