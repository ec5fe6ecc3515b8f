"""The training run of the profile-guided build: parses made-up pages with
the queries scrapers use, through an instrumented build of the module.

    python tools/pgo_train.py DIR

DIR holds the instrumented module. The compiler lays out each branch of the
optimised build by how often this run took it, so the pages here are made
to look like real ones in the proportions that matter to the parse: text
between tags, attributes with quoted values, scripts and styles whose bodies
hold '<' and quotes, comments, lists and tables, entities, non-ASCII text in
some pages, and sizes on both sides of the thresholds where a parse starts
indexing tags ahead. The pages and queries are drawn from a fixed seed; the
counts still differ a little from build to build, since the name tables hash
with a key drawn per process.
"""

from __future__ import annotations

import random
import sys

WORDS = (
    "the of and to in is for on with as by at from that this be are or an it your we all more new about "
    "home page news search contact help privacy terms account shop cart price sale item product review "
    "data report update world city team season game music video photo travel food health science"
).split()
NON_ASCII = ["é", "ü", "ñ", "—", "’", "“", "”", "…", "©", "€", "·", "→", "中文", "日本語", "русский", "🙂", "✓"]
ENTITIES = ["&amp;", "&nbsp;", "&lt;", "&gt;", "&quot;", "&#39;", "&copy;", "&mdash;", "&#8217;", "&hellip;"]
CLASS_WORDS = ["nav", "item", "title", "link", "btn", "btn-primary", "card", "row", "col-md-6", "menu-item",
               "active", "header", "footer", "content", "sidebar", "hidden-xs", "post", "meta", "thumb",
               "c-header__nav-item", "js-toggle", "is-open", "u-visually-hidden", "grid__cell", "media-body"]
# Elements of a page body by how often real pages use them.
BODY_TAGS = (["a"] * 22 + ["div"] * 34 + ["li"] * 15 + ["span"] * 9 + ["p"] * 4 + ["img"] * 4 + ["ul"] * 3
             + ["br", "option", "td", "input", "h3", "h2", "strong", "h4", "noscript", "table", "form", "label",
                "i", "em", "b", "h1", "article", "aside", "ol", "hr", "section", "button", "svg", "pre"])
JS = [
    "var data = {\"items\": [1, 2, 3], \"name\": \"it's\"};",
    "if (a < b && b > c) { el.innerHTML = '<div class=\"x\">' + n + '</div>'; }",
    "for (var i = 0; i < items.length; i++) { total += items[i]; }",
    "window.dataLayer = window.dataLayer || []; function gtag(){dataLayer.push(arguments);}",
    "// a comment with <b>tags</b> and 'quotes\n",
    "var s = \"</scr\" + \"ipt>\"; var t = '<!-- not a comment -->';",
    "!function(e,t){\"object\"==typeof exports?module.exports=t():e.lib=t()}(this,function(){return 1});",
    "document.querySelectorAll('.nav > li').forEach(function (n) { n.classList.toggle('is-open'); });",
]
# Elements that hold further elements; past the nesting limit they stand as a span.
CONTAINERS = ("div", "section", "article", "aside", "form", "td", "li")
MAX_DEPTH = 10


class Page:
    """One made-up page, shaped like the pages of the web: short text between
    tags (most of it indentation), tags of about fifty bytes with a class or a
    long href, a fifth of the bytes in scripts, a comment now and then."""

    def __init__(self, rng: random.Random, non_ascii: bool):
        self.rng = rng
        self.non_ascii = non_ascii
        self.out: list[str] = []
        self.size = 0

    def put(self, text: str) -> None:
        self.out.append(text)
        self.size += len(text)

    def words(self, low: int, high: int) -> str:
        rng = self.rng
        parts = []
        for _ in range(rng.randint(low, high)):
            r = rng.random()
            if self.non_ascii and r < 0.004:
                parts.append(rng.choice(NON_ASCII))
            elif r < 0.02:
                parts.append(rng.choice(ENTITIES))
            else:
                parts.append(rng.choice(WORDS))
        return " ".join(parts)

    def text(self) -> str:
        r = self.rng.random()
        if r < 0.3:
            return ""
        if r < 0.8:
            return self.words(1, 4)
        return self.words(5, 40)

    def classes(self) -> str:
        return " ".join(self.rng.choice(CLASS_WORDS) for _ in range(self.rng.randint(1, 4)))

    def attributes(self) -> str:
        rng = self.rng
        # How often a tag carries each kind of attribute, in written order.
        kinds = (
            (0.7, lambda: f'class="{self.classes()}"'),
            (0.1, lambda: f'id="{rng.choice(WORDS)}-{rng.randint(1, 999)}"'),
            (0.12, lambda: f'data-{rng.choice(WORDS)}="{rng.randint(0, 99999)}"'),
            (0.03, lambda: "data-config='{\"a\": 1, \"b\": \"x > y\"}'"),
            (0.05, lambda: f'aria-label="{self.words(1, 3)}"'),
            (0.03, lambda: f"style='color: #{rng.randint(0, 0xFFFFFF):06x}'"),
            (0.01, lambda: "hidden"),
        )
        out = [make() for share, make in kinds if rng.random() < share]
        return (" " + " ".join(out)) if out else ""

    def href(self) -> str:
        rng = self.rng
        path = "/".join(rng.choice(WORDS) + str(rng.randint(0, 99)) for _ in range(rng.randint(1, 6)))
        query = f"?id={rng.randint(1, 10 ** 6)}&amp;utm_source={rng.choice(WORDS)}" if rng.random() < 0.3 else ""
        return f"https://www.example.com/{path}{query}"

    def script(self) -> str:
        rng = self.rng
        if rng.random() < 0.3:
            return f'<script src="{self.href()}.js" async></script>'
        lines = " ".join(rng.choice(JS) for _ in range(rng.randint(5, 120)))
        kind = ' type="application/ld+json"' if rng.random() < 0.1 else ""
        return f"<script{kind}>{lines}</script>"

    def element(self, depth: int) -> None:
        rng = self.rng
        pad = "\n" + "  " * depth if rng.random() < 0.7 else ""
        tag = rng.choice(BODY_TAGS)
        if tag == "a":
            self.put(f'{pad}<a href="{self.href()}"{self.attributes()}>{self.text() or self.words(1, 3)}</a>')
        elif tag == "img":
            self.put(f'{pad}<img src="{self.href()}.jpg" alt="{self.words(0, 5)}"{self.attributes()}>')
        elif tag in ("br", "hr"):
            self.put(f"<{tag}>" if rng.random() < 0.7 else f"<{tag} />")
        elif tag == "input":
            self.put(f'{pad}<input type="text" name="{rng.choice(WORDS)}" value="{self.words(0, 2)}"{self.attributes()}>')
        elif tag == "option":
            self.put(f'{pad}<select name="{rng.choice(WORDS)}">')
            for _ in range(rng.randint(2, 20)):
                self.put(f'<option value="{rng.randint(0, 999)}">{self.words(1, 3)}</option>')
            self.put("</select>")
        elif tag in ("ul", "ol"):
            self.put(f"{pad}<{tag}{self.attributes()}>")
            for _ in range(rng.randint(1, 12)):
                self.put(f"{pad}  <li{self.attributes()}>")
                if rng.random() < 0.7:
                    if rng.random() < 0.2:
                        self.element(depth + 2)
                    else:
                        self.put(f'<a href="{self.href()}"{self.attributes()}>{self.words(1, 4)}</a>')
                else:
                    self.put(self.text())
                if rng.random() < 0.95:  # some lists leave items open
                    self.put("</li>")
            self.put(f"{pad}</{tag}>")
        elif tag == "table":
            self.put(f"{pad}<table{self.attributes()}><tbody>")
            for _ in range(rng.randint(1, 8)):
                cells = "".join(f"<td>{self.text()}</td>" for _ in range(rng.randint(1, 6)))
                self.put(f"{pad}  <tr>{cells}</tr>")
            self.put(f"{pad}</tbody></table>")
        elif tag == "svg":
            self.put(f'{pad}<svg viewBox="0 0 24 24" width="24"><path d="M{rng.randint(0, 99)} 0L24 12z"></path></svg>')
        elif tag == "noscript":
            self.put(f'{pad}<noscript><img src="{self.href()}" alt=""></noscript>')
        elif tag in CONTAINERS and depth < MAX_DEPTH:
            self.put(f"{pad}<{tag}{self.attributes()}>{self.text()}")
            for _ in range(rng.randint(1, 4)):
                self.element(depth + 1)
            self.put(f"{pad}</{tag}>")
        else:
            name = "span" if tag in CONTAINERS else tag
            self.put(f"{pad}<{name}{self.attributes()}>{self.text() or self.words(1, 6)}</{name}>")
        r = rng.random()
        if r < 0.006:
            self.put(self.script())
        elif r < 0.02:
            self.put(f"<!-- {self.words(1, 8)} -->")

    def build(self, size: int) -> str:
        rng = self.rng
        self.put('<!DOCTYPE html>\n<html lang="en">\n<head>\n<meta charset="utf-8">')
        self.put(f"\n<title>{self.words(2, 10)}</title>")
        for _ in range(rng.randint(5, 40)):
            name = rng.choice(["description", "keywords", "viewport", "og:title", "og:image", "twitter:card"])
            self.put(f'\n<meta name="{name}" content="{self.words(1, 12)}">')
        for _ in range(rng.randint(1, 8)):
            self.put(f'\n<link rel="stylesheet" href="{self.href()}.css">')
        for _ in range(rng.randint(1, 8)):
            self.put("\n" + self.script())
        if rng.random() < 0.8:
            rules = " ".join(f".{c} {{ margin: {i}px; }} .{c} > a:hover {{ color: red; }}" for i, c in enumerate(CLASS_WORDS))
            self.put(f"\n<style>{rules}</style>")
        self.put(f"\n</head>\n<body{self.attributes()}>")
        while self.size < size:
            self.element(1)
        self.put("\n" + self.script() + "\n</body>\n</html>\n")
        return "".join(self.out)


def make_pages() -> list[str]:
    rng = random.Random(20261216)
    pages = []
    for i in range(48):
        # Every eighth page short, the rest 30 KB to 240 KB, most near 84 KB.
        size = rng.randint(4_000, 15_000) if i % 8 == 0 else int(84_000 * 2 ** rng.uniform(-1.5, 1.5))
        pages.append(Page(rng, non_ascii=i % 3 != 0).build(size))
    return pages


def workloads(tezu):
    """(queries, the selector texts whose matches are read) of each parse a
    page gets: a scraper's extraction, a first match that stops early, a
    selector that matches nothing, and child parts, positions, siblings and
    captures of every kind."""
    Query, Save = tezu.Query, tezu.Save
    text = Save(text=True, attributes=False)
    scraper = [
        Query.first("title", text).build(),
        Query.all("a[href]", Save.none()).build(),
        Query.all("h1, h2, h3", text).build(),
        Query.all("meta", Save.none()).build(),
        Query.all("img[src]", Save.none()).build(),
        Query.all("ul", Save.name_only()).then(lambda q: [q.all("li", text)]).build(),
    ]
    shapes = [
        Query.all("div.card, article", Save.none())
        .then(lambda q: [q.first("h2, h3", Save.only_text()), q.all("a[href]", Save.none())])
        .build(),
        Query.all("table tr > td:nth-child(2)", Save(raw_text=True)).build(),
        Query.all("li + li", Save(inner_html=True)).build(),
        Query.first("meta[name=description]", Save.none()).build(),
        Query.all("p", Save.only_text()).build(),
    ]
    return [
        (scraper, ["title", "a[href]", "h1, h2, h3", "meta", "img[src]", "ul"]),
        ([Query.first("title", text).build()], ["title"]),
        ([Query.all("x-none", Save.name_only()).build()], []),
        (shapes, ["div.card, article", "table tr > td:nth-child(2)", "li + li", "meta[name=description]", "p"]),
    ]


def read(store, names) -> None:
    """Reads the results the way callers do, child parts included."""
    for name in names:
        for element in store.get(name) or ():
            element.attributes
            element.id
            element.class_name
            element.text
            element.get_attribute("src")
            for child in ("li", "h2, h3", "a[href]"):
                try:
                    element.get(child)
                except ValueError:  # no such child part under this one
                    pass


def main(argv: list[str]) -> int:
    sys.path.insert(0, argv[1])
    import tezu

    pages = make_pages()
    runs = workloads(tezu)
    for _ in range(3):
        for page in pages:
            for queries, names in runs:
                read(tezu.parse(page, queries), names)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
