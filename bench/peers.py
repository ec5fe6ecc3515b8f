"""The libraries a user would pick instead of tezu, each doing the same work.

Every adapter answers the same three calls with the same shapes, built as
plain Python values from the library's own idiomatic API:

  extract(html) -> {"title": str | None,
                    "links": [attribute dict of each a[href]],
                    "headings": [text of each h1, h2, h3],
                    "metas": [attribute dict of each meta],
                    "images": [src of each img[src]],
                    "lists": [[text of each li under the ul] for each ul]}
  first(html)   -> text of the first title, or None
  scan(html)    -> number of matches of a selector that matches nothing

Selectors are compiled once, when the adapter is made, wherever the library
allows it, so the timed calls only parse and query.
"""

from __future__ import annotations

# A selector no page uses: the scan workload measures the pass over the
# document and the per-element filters, not the handling of matches.
NO_MATCH = "x-tezu-bench-none"

# Elements whose content is not readable text.
HIDDEN_TAGS = ["script", "style", "template"]

EXTRACT_FIELDS = ("title", "links", "headings", "metas", "images", "lists")


class Unavailable(Exception):
    """The library cannot be imported or does not work on this machine."""


class Selectolax:
    name = "selectolax"

    def __init__(self):
        try:
            import selectolax
            from selectolax.lexbor import LexborHTMLParser
        except ImportError as error:
            raise Unavailable(f"selectolax is not installed ({error})") from error
        self.version = selectolax.__version__
        self._parser = LexborHTMLParser

    def extract(self, html):
        tree = self._parser(html)
        # Readable text leaves script, style and template content out, as
        # tezu's text and BeautifulSoup's get_text do.
        tree.strip_tags(HIDDEN_TAGS)
        title = tree.css_first("title")
        return {
            "title": title.text() if title is not None else None,
            "links": [node.attributes for node in tree.css("a[href]")],
            "headings": [node.text() for node in tree.css("h1, h2, h3")],
            "metas": [node.attributes for node in tree.css("meta")],
            "images": [node.attributes.get("src") for node in tree.css("img[src]")],
            "lists": [[li.text() for li in ul.css("li")] for ul in tree.css("ul")],
        }

    def first(self, html):
        title = self._parser(html).css_first("title")
        return title.text() if title is not None else None

    def scan(self, html):
        return len(self._parser(html).css(NO_MATCH))


class Lxml:
    name = "lxml"

    def __init__(self):
        try:
            import lxml
            import lxml.etree
            import lxml.html
            from lxml.cssselect import CSSSelector
        except ImportError as error:
            raise Unavailable(f"lxml with cssselect is not installed ({error})") from error
        self.version = lxml.__version__
        self._strip = lxml.etree.strip_elements
        self._parse = lxml.html.document_fromstring
        self._title = CSSSelector("title")
        self._links = CSSSelector("a[href]")
        self._headings = CSSSelector("h1, h2, h3")
        self._metas = CSSSelector("meta")
        self._images = CSSSelector("img[src]")
        self._lists = CSSSelector("ul")
        self._items = CSSSelector("li")
        self._none = CSSSelector(NO_MATCH)

    def extract(self, html):
        doc = self._parse(html)
        self._strip(doc, *HIDDEN_TAGS, with_tail=False)  # as in Selectolax.extract
        titles = self._title(doc)
        items = self._items
        return {
            "title": titles[0].text_content() if titles else None,
            "links": [dict(el.attrib) for el in self._links(doc)],
            "headings": [el.text_content() for el in self._headings(doc)],
            "metas": [dict(el.attrib) for el in self._metas(doc)],
            "images": [el.get("src") for el in self._images(doc)],
            "lists": [[li.text_content() for li in items(ul)] for ul in self._lists(doc)],
        }

    def first(self, html):
        titles = self._title(self._parse(html))
        return titles[0].text_content() if titles else None

    def scan(self, html):
        return len(self._none(self._parse(html)))


class Soup:
    name = "bs4"

    def __init__(self):
        try:
            import bs4
            import lxml  # noqa: F401  (the builder)
        except ImportError as error:
            raise Unavailable(f"beautifulsoup4 with lxml is not installed ({error})") from error
        self.version = bs4.__version__
        self._soup = bs4.BeautifulSoup

    def _parse(self, html):
        # Attribute values as plain strings, as the other libraries give them,
        # rather than class lists split on whitespace.
        return self._soup(html, "lxml", multi_valued_attributes=None)

    def extract(self, html):
        soup = self._parse(html)
        title = soup.select_one("title")
        return {
            "title": title.get_text() if title is not None else None,
            "links": [dict(el.attrs) for el in soup.select("a[href]")],
            "headings": [el.get_text() for el in soup.select("h1, h2, h3")],
            "metas": [dict(el.attrs) for el in soup.select("meta")],
            "images": [el.get("src") for el in soup.select("img[src]")],
            "lists": [[li.get_text() for li in ul.select("li")] for ul in soup.select("ul")],
        }

    def first(self, html):
        title = self._parse(html).select_one("title")
        return title.get_text() if title is not None else None

    def scan(self, html):
        return len(self._parse(html).select(NO_MATCH))


PEERS = (Selectolax, Lxml, Soup)
