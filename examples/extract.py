"""Extract the title, the links, the headings and the specials of a page.

    python examples/extract.py [page.html]

Every query runs in one pass over the document; nothing builds a tree.
The page is read as bytes, so any file works: UTF-8, a page in a declared
legacy charset, Latin-1, an empty or a binary file.
"""

import codecs
import html as html_text
import re
import sys
from html.entities import html5
from pathlib import Path

import tezu
from tezu import Query, Save

SAMPLE = Path(__file__).with_name("sample.html")

# How far into the page a charset declaration is looked for.
CHARSET_WINDOW = 4096
META_CHARSET = re.compile(rb"""<meta[^>]*?charset\s*=\s*["']?\s*([A-Za-z0-9._:-]+)""", re.IGNORECASE)


def decode_page(data):
    """Bytes to text: UTF-8 when the bytes are UTF-8, else the charset a meta
    tag declares, else windows-1252 (what browsers read Latin-1 pages as);
    bytes the chosen codec cannot map become U+FFFD."""
    if data.startswith(codecs.BOM_UTF8):
        data = data[len(codecs.BOM_UTF8):]
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError:
        pass
    return data.decode(declared_charset(data) or "cp1252", errors="replace")


def declared_charset(data):
    match = META_CHARSET.search(data[:CHARSET_WINDOW])
    if not match:
        return None
    try:
        name = codecs.lookup(match.group(1).decode("ascii")).name
    except LookupError:
        return None
    # A page that claims UTF-8 (or UTF-16, which bytes read as ASCII cannot
    # be) but fails to decode as UTF-8 is most often really windows-1252.
    if name.startswith(("utf-8", "utf-16")):
        return None
    # Browsers read pages labelled Latin-1 or ASCII as windows-1252.
    return "cp1252" if name in ("iso8859-1", "ascii") else name


# A character reference: numeric, or a name with an optional semicolon.
REFERENCE = re.compile(r"&(?:#[0-9]+;?|#[xX][0-9a-fA-F]+;?|[A-Za-z][A-Za-z0-9]*;?)")
LONGEST_NAME = max(len(name) for name in html5)


def decode_attribute(value):
    """Decode the character references of an attribute value the way HTML
    does inside attributes.

    tezu gives attribute values as written. html.unescape applies the rule
    for text, which would turn "?a=1&section=2" into "?a=1§ion=2"; inside an
    attribute a reference without its semicolon is kept as written when a
    letter, a digit or "=" follows it."""
    if value is None or "&" not in value:
        return value
    return REFERENCE.sub(lambda m: _decode_reference(m, value), value)


def _decode_reference(match, value):
    ref = match.group(0)
    if ref[1] == "#":
        # Numeric references follow the same rule inside and outside attributes.
        return html_text.unescape(ref)
    name = ref[1:]
    if name.endswith(";") and name in html5:
        return html5[name]
    # The longest name without semicolon that starts the reference.
    for end in range(min(len(name), LONGEST_NAME), 1, -1):
        prefix = name[:end]
        if prefix.endswith(";") or prefix not in html5:
            continue
        following = name[end:end + 1] or value[match.end():match.end() + 1]
        if following == "=" or (following.isascii() and following.isalnum()):
            return ref
        return html5[prefix] + name[end:]
    return ref


def build_queries():
    title = Query.first("title", Save.only_text()).build()
    links = Query.all("a[href]", Save.only_text()).build()
    headings = Query.all("h1, h2, h3", Save.only_text()).build()
    # A nested query: each special with its name, price and tags.
    specials = (
        Query.all("#specials article.item", Save.none())
        .then(
            lambda q: [
                q.first("h3", Save.only_text()),
                q.first(".price", Save.only_text()),
                q.all(".tags li", Save.only_text()),
            ]
        )
        .build()
    )
    return [title, links, headings, specials]


def extract(html, queries):
    """Plain Python values from one page; `queries` come from build_queries()
    and serve any number of pages."""
    store = tezu.parse(html, queries)
    title = store.get("title")
    return {
        "title": title[0].text if title else None,
        # `<a href>` has no value: get_attribute answers None for it.
        "links": [(a.text, decode_attribute(a.get_attribute("href"))) for a in store.get("a[href]") or []],
        "headings": [(h.name, h.text) for h in store.get("h1, h2, h3") or []],
        "specials": [
            {
                "sku": decode_attribute(item.get_attribute("data-sku")),
                "name": _first_text(item, "h3"),
                "price": _first_text(item, ".price"),
                "tags": [tag.text for tag in _children(item, ".tags li")],
            }
            for item in store.get("#specials article.item") or []
        ],
    }


def _children(element, query):
    try:
        return element.get(query)
    except ValueError:  # no child of that query under this element
        return []


def _first_text(element, query):
    found = _children(element, query)
    return found[0].text if found else None


def main(argv):
    path = Path(argv[1]) if len(argv) > 1 else SAMPLE
    result = extract(decode_page(path.read_bytes()), build_queries())
    print(f"title: {result['title']}")
    print("links:")
    for text, href in result["links"]:
        print(f"  {text!r} -> {'(no value)' if href is None else href}")
    print("headings:")
    for name, text in result["headings"]:
        print(f"  {name}: {text}")
    print("specials:")
    for item in result["specials"]:
        tags = ", ".join(item["tags"]) or "-"
        print(f"  {item['sku']}: {item['name']} at {item['price']} (tags: {tags})")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
