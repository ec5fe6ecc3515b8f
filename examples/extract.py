"""Extract the title, the links, the headings and the specials of a page.

    python examples/extract.py [page.html]

Every query runs in one pass over the document; nothing builds a tree.
"""

import html as html_text
import sys
from pathlib import Path

import tezu
from tezu import Query, Save

SAMPLE = Path(__file__).with_name("sample.html")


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


def extract(html):
    store = tezu.parse(html, build_queries())
    title = store.get("title")
    return {
        "title": title[0].text if title else None,
        # Attribute values come back raw: character references are decoded here.
        "links": [(a.text, html_text.unescape(a.get_attribute("href"))) for a in store.get("a[href]") or []],
        "headings": [(h.name, h.text) for h in store.get("h1, h2, h3") or []],
        "specials": [
            {
                "sku": item.get_attribute("data-sku"),
                "name": item.get("h3")[0].text,
                "price": item.get(".price")[0].text,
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


def main(argv):
    path = Path(argv[1]) if len(argv) > 1 else SAMPLE
    html = path.read_text(encoding="utf-8")
    result = extract(html)
    print(f"title: {result['title']}")
    print("links:")
    for text, href in result["links"]:
        print(f"  {text!r} -> {href}")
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
