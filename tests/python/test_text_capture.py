"""An element's text does not depend on the captures around it.

Each case is read alone and beside an enclosing capture (another query, a
parent section, first against all); the differentials read every captured
element of random documents and of the corpus pages alone, by a marker
attribute, and compare it with what it got among the other captures.
"""

import random
import re
from pathlib import Path

import pytest

from tezu import Query, Save, parse

PAGES = Path(__file__).resolve().parents[2].parent / "shared" / "corpus" / "pages"
PAGE_FILES = sorted(PAGES.glob("*.html")) if PAGES.is_dir() else []

TEXT = Save.only_text()

NAME_VALUE = "<table><tr><td>Name</td><td><div>Value</div></td></tr></table>"
NESTED_TABLES = "<table><tr><td>1</td><td><table><tr><td>a</td><td><div>b</div></td></tr></table></td></tr></table>"

# (html, target selector, enclosing selector, target texts, enclosing texts)
CASES = [
    (NAME_VALUE, "td", "tr", ["Name", "Value"], ["Name\t\nValue"]),
    ("<table><tr><td>a</td><td><br>b</td></tr></table>", "td", "tr", ["a", "b"], ["a\t\nb"]),
    ("<table><tr><td>a</td><td><p></p></td></tr></table>", "td", "table", ["a", ""], ["a"]),
    ("<p>Total:<td> 42</td></p>", "td", "p", ["42"], ["Total: 42"]),
    ("<pre>x<span><div>y</div></span></pre>", "span", "pre", ["y"], ["x\ny"]),
    ("<pre>x<span><br>y</span></pre>", "span", "pre", ["y"], ["x\ny"]),
    (NESTED_TABLES, "td td", "td", ["a", "b"], ["1", "a\t\nb", "a", "b"]),
    (NESTED_TABLES, "td", "table", ["1", "a\t\nb", "a", "b"], ["1\t\na\t\nb", "a\t\nb"]),
]
CASE_IDS = ["cells", "line-break", "empty-block", "word", "pre-block", "pre-line-break", "nested", "nested-all"]


def texts(elements):
    return [e.text for e in elements or []]


@pytest.mark.parametrize("html, target, enclosing, want, want_enclosing", CASES, ids=CASE_IDS)
def test_text_alone_equals_text_beside_enclosing_capture(html, target, enclosing, want, want_enclosing):
    alone = parse(html, [Query.all(target, TEXT).build()])
    assert texts(alone.get(target)) == want
    beside = parse(html, [Query.all(target, TEXT).build(), Query.all(enclosing, TEXT).build()])
    assert texts(beside.get(target)) == want
    assert texts(beside.get(enclosing)) == want_enclosing
    # The first of a first query is the first of the all query, alone and
    # beside the enclosing capture.
    first = parse(html, [Query.first(target, TEXT).build(), Query.all(enclosing, TEXT).build()])
    assert texts(first.get(target)) == want[:1]
    assert texts(parse(html, [Query.first(target, TEXT).build()]).get(target)) == want[:1]


@pytest.mark.parametrize("html, target, enclosing, want", [
    (NAME_VALUE, "td", "tr", [["Name", "Value"]]),
    ("<table><tr><td>a</td><td><br>b</td></tr></table>", "td", "tr", [["a", "b"]]),
    ("<pre>x<span><div>y</div></span></pre>", "span", "pre", [["y"]]),
    (NESTED_TABLES, "td", "tr", [["1", "a\t\nb", "a", "b"], ["a", "b"]]),
], ids=["cells", "line-break", "pre-block", "nested"])
def test_child_section_text_equals_text_alone(html, target, enclosing, want):
    store = parse(html, [Query.all(enclosing, TEXT).then(lambda f: [f.all(target, TEXT)]).build()])
    assert [texts(p.get(target)) for p in store.get(enclosing)] == want
    store = parse(html, [Query.all(enclosing, TEXT).then(lambda f: [f.first(target, TEXT)]).build()])
    assert [texts(p.get(target)) for p in store.get(enclosing)] == [w[:1] for w in want]


# ---- alone against together, element by element ----

MARK = "data-k"
MARKED = Save(text=True)  # text and the marker attribute

# Root section texts differ, so no two queries share a hit list.
RANDOM_QUERIES = [
    ("td, th", lambda: Query.all("td, th", MARKED)),
    ("tr, table", lambda: Query.all("tr, table", MARKED)),
    ("pre", lambda: Query.all("pre", MARKED)),
    ("pre *", lambda: Query.all("pre *", MARKED)),
    ("p, li, div", lambda: Query.all("p, li, div", MARKED)),
    ("span, b", lambda: Query.all("span, b", MARKED)),
    ("td", lambda: Query.first("td", MARKED)),
    ("tr", lambda: Query.all("tr", MARKED).then(lambda f: [f.all("th, td", MARKED)])),
    ("table", lambda: Query.all("table", MARKED).then(lambda f: [f.first("td, th", MARKED)])),
    ("ul", lambda: Query.all("ul", MARKED).then(lambda f: [f.all("li", MARKED).all("span", MARKED)])),
]
# The usual scraping pattern, row and cell text together, and what lies in
# a pre: the texts whose whitespace is kept.
CORPUS_QUERIES = [
    ("td, th", lambda: Query.all("td, th", MARKED)),
    ("body, table, tr", lambda: Query.all("body, table, tr", MARKED)),
    ("tr", lambda: Query.all("tr", MARKED).then(lambda f: [f.all("th, td", MARKED)])),
    ("table", lambda: Query.all("table", MARKED).then(lambda f: [f.first("td, th", MARKED)])),
    ("pre", lambda: Query.all("pre", MARKED).then(lambda f: [f.all("*", MARKED)])),
]


CHILD_KEYS = ["th, td", "td, th", "li", "span", "*"]


def captured(store, roots):
    """Every captured element, children included, in document order per list."""
    out = []

    def walk(element):
        out.append(element)
        for key in CHILD_KEYS:
            try:
                children = element.get(key)
            except ValueError:
                continue
            for child in children:
                walk(child)

    for key in roots:
        for element in store.get(key) or []:
            walk(element)
    return out


def text_alone(html, mark):
    selector = '[%s="%s"]' % (MARK, mark)
    (element,) = parse(html, [Query.first(selector, TEXT).build()]).get(selector)
    return element.text


def check_alone_equals_together(html, queries, wanted=lambda element: True):
    together = parse(html, [make().build() for _, make in queries])
    alone = {}
    checked = 0
    for element in captured(together, [key for key, _ in queries]):
        mark = element.get_attribute(MARK)
        if mark is None or not wanted(element):
            continue
        if mark not in alone:
            alone[mark] = text_alone(html, mark)
        assert element.text == alone[mark], (element.name, mark)
        checked += 1
    return checked


TAGS = ["table", "tr", "td", "th", "td", "div", "p", "span", "b", "pre", "li", "ul", "br", "hr"]
WORDS = ["a", "bc", " ", "  d\n", "\t", "\n", "e f", "&amp;", "\r\n", " g "]


def random_document(rng):
    """Nested tables, cells, blocks and pre with whitespace between them;
    some end tags are left to implied closes, some elements are hidden."""
    out, stack = [], []
    for _ in range(rng.randrange(4, 60)):
        roll = rng.random()
        if roll < 0.45:
            name = rng.choice(TAGS)
            hidden = " hidden" if rng.random() < 0.04 else ""
            out.append('<%s %s="%d"%s>' % (name, MARK, len(out), hidden))
            if name not in ("br", "hr"):
                stack.append(name)
        elif roll < 0.65 and stack:
            name = stack.pop()
            if rng.random() < 0.8:
                out.append("</%s>" % name)
        else:
            out.append(rng.choice(WORDS))
    return "".join(out)


@pytest.mark.parametrize("seed", range(8))
def test_random_documents_alone_equals_together(seed):
    rng = random.Random(seed)
    checked = sum(check_alone_equals_together(random_document(rng), RANDOM_QUERIES) for _ in range(40))
    assert checked > 0


START_TAG = re.compile(r"<([A-Za-z][A-Za-z0-9]*)(?=[\s/>])")


def marked(html):
    """Every start tag gets a marker attribute; the text stays the same."""
    counter = iter(range(1 << 62))
    return START_TAG.sub(lambda m: '<%s %s="%d"' % (m.group(1), MARK, next(counter)), html)


@pytest.mark.skipif(not PAGE_FILES, reason="the corpus pages are not beside the repository")
@pytest.mark.parametrize("page", PAGE_FILES, ids=lambda p: p.name[:12])
def test_corpus_alone_equals_together(page):
    html = marked(page.read_text(encoding="utf-8", errors="replace"))
    # The cells and what lies in a pre keep their whitespace; the trimmed
    # enclosing texts cannot start with a separator.
    check_alone_equals_together(html, CORPUS_QUERIES, lambda e: e.name.lower() not in ("body", "table", "tr", "pre"))
