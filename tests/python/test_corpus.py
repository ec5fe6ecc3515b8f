"""Every corpus page parses, and every element read from it is consistent."""

from pathlib import Path

import pytest

from tezu import Query, Save, parse

PAGES = Path(__file__).resolve().parents[2].parent / "shared" / "corpus" / "pages"
PAGE_FILES = sorted(PAGES.glob("*.html")) if PAGES.is_dir() else []

QUERIES = [
    Query.first("title", Save.all()).build(),
    Query.all("a[href]", Save.all()).build(),
    Query.all("h1, h2, h3", Save.only_text()).build(),
    Query.all("ul, ol", Save.none()).then(lambda f: [f.all("li", Save.all()).all("a", Save.name_only())]).build(),
    Query.all("tr:nth-child(2n+1) > td:first-child", Save.only_raw_text()).build(),
    Query.all("div > p ~ p, [class] span + span", Save.only_inner_html()).build(),
    Query.all("meta[name], link[rel~=stylesheet]", Save.none()).build(),
]
KEYS = ["title", "a[href]", "h1, h2, h3", "ul, ol", "tr:nth-child(2n+1) > td:first-child",
        "div > p ~ p, [class] span + span", "meta[name], link[rel~=stylesheet]"]


class Page:
    def __init__(self, html):
        self.html = html
        self.lower = html.lower()
        self.searched = 0


def check(element, page):
    # Every value is readable; the first elements are also searched for in
    # the input (searching all of them would be quadratic).
    name, inner, attributes = element.name, element.inner_html, element.attributes
    for text in (element.text, element.raw_text, element.class_name, element.id):
        assert text is None or isinstance(text, str)
    assert name
    if page.searched < 200:
        page.searched += 1
        assert "<" + name.lower() in page.lower
        assert inner is None or inner in page.html
        for key, value in attributes.items():
            assert key.lower() in page.lower
            assert value is None or value in page.html
    return 1


@pytest.mark.skipif(not PAGE_FILES, reason="the corpus pages are not beside the repository")
@pytest.mark.parametrize("page", PAGE_FILES, ids=lambda p: p.name[:12])
def test_page_parses_consistently(page):
    html = page.read_text(encoding="utf-8", errors="replace")
    store = parse(html, QUERIES)
    page = Page(html)
    seen = 0
    for key in KEYS:
        for element in store.get(key) or []:
            seen += check(element, page)
            if key == "ul, ol":
                try:
                    items = element.get("li")
                except ValueError:
                    continue
                for item in items:
                    seen += check(item, page)
                    try:
                        seen += sum(check(a, page) for a in item.get("a"))
                    except ValueError:
                        pass
    assert seen == len(store)
