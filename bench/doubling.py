"""Doubling benchmark for adversarial inputs: each case is parsed at size n
and k·n (k = --factor, 4 by default), and the ratio of the median times shows
how its cost grows (about k for linear work, about k² for work that grows
with the square).

    python bench/doubling.py              # every case
    python bench/doubling.py --cases nesting,comment --repeats 5 --factor 2

Not part of the test run: it only prints. Waiting steps are tested once per
tag however many parent matches wait on them, so a tag costs the steps that
can fire where it stands plus what it stores. Cases marked "square by
design" grow with the square of what the caller wrote: a chain of parts
waits inside the match of each part before; "stores the square" stores
that many records; "square: one list, per parent match" marks child parts
of one parent with one selector text, whose states are tested one parent
match at a time.
"""

import argparse
import functools
import random
import statistics
import sys
import time

from tezu import Query, Save, parse


def q(selector, save=None, first=False):
    return (Query.first if first else Query.all)(selector, save or Save.all()).build()


def child_part(parent, child, first=True):
    """An all part with one child part, neither saving anything."""
    return Query.all(parent, Save.none()).then(
        lambda f: [(f.first if first else f.all)(child, Save.none())]).build()


def child_parts(parent, *children):
    """An all part with first child parts, none saving anything."""
    return Query.all(parent, Save.none()).then(lambda f: [f.first(c, Save.none()) for c in children]).build()


def cp(parent, child):
    """An all part with one first child part, neither saving anything."""
    return child_part(parent, child)


COMBINATORS = {"in": " ", "child": " > ", "next": " + ", "later": " ~ "}


def witness(names, combs, last):
    """The chain's compounds in the arrangement its combinators ask for:
    combs[j] stands before names[j]; the last name only when `last`."""
    if len(names) == 1:
        return f"<{names[0]}></{names[0]}>" if last else ""
    head, rest = names[0], witness(names[1:], combs[1:], last)
    return {"in": f"<{head}><em>{rest}</em></{head}>", "child": f"<{head}>{rest}</{head}>",
            "next": f"<{head}></{head}>{rest}", "later": f"<{head}></{head}><s></s>{rest}"}[combs[1]]


def family(parents, prefix, combs, first=True, last=False, deeper=False):
    """A member of the generated chain family of the cost tests: compounds
    b, i, u then a, joined by `combs` (combs[0] joins them to `prefix`, a
    relative selector such as ":scope ~ li", or is unused when it is empty),
    as a child part under nested divs or under a run of sibling items (in
    pairs, so that `:scope + li` matches), one level deeper when `deeper`.
    Every compound but `a` matches in every unit; `a` matches once at the
    end when `last`."""
    names = ["b", "i", "u"][: len(combs) - 1] + ["a"]
    selector = (prefix + COMBINATORS[combs[0]] if prefix else "") + names[0] + "".join(
        COMBINATORS[c] + n for c, n in zip(combs[1:], names[1:]))
    parent, top = ("div", "section") if parents == "nested" else ("li", "ul")
    kind = "first" if first else "all"

    def query():
        inner = lambda f: [getattr(f, kind)(selector, Save.none())]
        if not deeper:
            return Query.all(parent, Save.none()).then(inner).build()
        return Query.all(top, Save.none()).then(lambda f: [f.all(parent, Save.none()).then(inner)]).build()

    unit, end = witness(names, combs, False), witness(names, combs, True)
    if parents == "nested":
        head = "<section>" if deeper else ""
        make = lambda n: (head + "<div>" * n + unit * n + (end if last else ""), [query()])
    else:
        pair = "<li><li></li>" if prefix and combs[0] in ("next", "later") else "<li><li>"
        make = lambda n: ("<ul>" + (pair + unit) * n + (pair + end if last else ""), [query()])
    return make


def nested(unit, n):
    return unit * n


def chain(n):
    """A query of n parts, each the only child of the one before."""
    builder = Query.all("e0", Save.all())
    for i in range(1, n):
        builder.all(f"e{i}", Save.all())
    return builder.build()


FNV_BASIS, FNV_PRIME = 0xCBF29CE484222325, 0x100000001B3


@functools.lru_cache(maxsize=None)
def colliding_names(count, bits=20):
    """count distinct 8-letter names whose FNV-1a hashes share their low
    `bits` bits: under that unkeyed hash they would all fall into one slot of
    any table of up to 2**bits slots. The low bits of FNV-1a depend only on
    the low bits of its state and each step can be undone, so 4-letter
    prefixes filed by their state meet 4-letter suffixes run backwards from
    the target (about 26**8 / 2**bits names)."""
    mask = (1 << bits) - 1
    inverse = pow(FNV_PRIME, -1, 1 << bits)
    letters = range(ord("a"), ord("z") + 1)
    prefixes = {}
    for a in letters:
        ha = ((FNV_BASIS ^ a) * FNV_PRIME) & mask
        for b in letters:
            hb = ((ha ^ b) * FNV_PRIME) & mask
            for c in letters:
                hc = ((hb ^ c) * FNV_PRIME) & mask
                for d in letters:
                    prefixes.setdefault(((hc ^ d) * FNV_PRIME) & mask, []).append(bytes((a, b, c, d)))
    back = (0x5BD1E995 & mask) * inverse & mask
    names = []
    for d in letters:
        hd = back ^ d
        for c in letters:
            hc = (hd * inverse & mask) ^ c
            for b in letters:
                hb = (hc * inverse & mask) ^ b
                for a in letters:
                    for prefix in prefixes.get((hb * inverse & mask) ^ a, ()):
                        names.append((prefix + bytes((a, b, c, d))).decode())
                        if len(names) == count:
                            return names
    raise ValueError(f"only {len(names)} names share the low {bits} bits")


def random_names(count):
    rng = random.Random(count)
    return ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(8)) for _ in range(count)]


def wide_frame(names):
    return "<div>" + "".join(f"<{n}></{n}>" for n in names)


def open_then_stray(names):
    half = len(names) // 2
    return "".join(f"<{n}>" for n in names[:half]) + "".join(f"</{n}>" for n in names[half:])


BIG_UNIT = "<div><p class=x>hello <b>w</b></p></div>"

# name: (builder of (html, queries) for size n, base n, note)
CASES = {
    "nesting": (lambda n: ("<div>x" * n, [q("div")]), 16_000, ""),
    "nesting, first with child": (
        lambda n: ("<div>" * n + "<a>", [Query.first("div", Save()).then(lambda f: [f.all("a", Save())]).build()]),
        16_000, ""),
    "nesting, descendant pair": (lambda n: ("<div>" * n + "<a>", [q("div a")]), 16_000, ""),
    "nesting, child combinator": (lambda n: ("<div>" * n + "<a>x</a>", [q("div > a")]), 8_192, ""),
    "nesting, child pairs": (lambda n: ("<div>" * n, [q("div > div")]), 8_192, ""),
    "nesting, child chain": (lambda n: ("<div>" * n + "<a>x</a>", [q("div > div > div > a")]), 8_192, ""),
    "nesting, anchored child part": (
        lambda n: ("<div>" * n + "<a>x</a>",
                   [Query.all("div", Save()).then(lambda f: [f.all(":scope > a", Save())]).build()]),
        8_192, ""),
    "nesting, child then next sibling": (
        lambda n: ("<div><p></p>" * n + "<span></span>", [q("div > p + span")]), 8_192, ""),
    "list nesting, child combinator": (lambda n: ("<ul><li>" * (n // 2) + "<a>x</a>", [q("li > a")]), 8_192, ""),
    "nesting, first child combinator": (
        lambda n: ("<div>" * n + "<a>x</a>", [q("div > a", first=True)]), 8_192, ""),
    "nesting, first child part per level": (
        lambda n: ("<div><a>x</a>" * n,
                   [Query.all("div", Save()).then(lambda f: [f.first(":scope > a", Save())]).build()]),
        8_192, ""),
    "nesting, subsequent sibling": (
        lambda n: ("<div></div><section>" * n + "<p>x</p>", [q("div ~ p")]), 8_192, ""),
    "nesting, child part": (
        lambda n: ("<div>" * n + "<a>", [Query.all("div", Save()).then(lambda f: [f.all("a", Save())]).build()]),
        8_000, ""),
    "nesting, child part, other names": (
        lambda n: ("<div>" * n + "<b></b>" * n, [child_part("div", "a", first=False)]), 8_000, ""),
    "sibling parents, later sibling": (lambda n: ("<li>" * n, [child_part("li", ":scope ~ p")]), 10_000, ""),
    "sibling parents, later sibling, all": (
        lambda n: ("<li>" * n, [child_part("li", ":scope ~ p", first=False)]), 10_000, ""),
    "sibling parents, later sibling at the end": (
        lambda n: ("<li>" * n + "</li><p>", [child_part("li", ":scope ~ p")]), 10_000, ""),
    "closed sibling parents, later sibling": (
        lambda n: ("<ul>" + "<li>x</li>" * n, [child_part("li", ":scope ~ p")]), 10_000, ""),
    "sibling parents, later sibling, class": (lambda n: ("<li>" * n, [child_part("li", ":scope ~ li.x")]), 10_000, ""),
    "sibling parents, later sibling's child": (lambda n: ("<li>" * n, [child_part("li", ":scope ~ p > b")]), 10_000, ""),
    "sibling parents, next then later": (lambda n: ("<li>" * n, [child_part("li", ":scope + li ~ p")]), 10_000, ""),
    "sibling parents, two later siblings": (
        lambda n: ("<li>" * n, [child_part("li", ":scope ~ li ~ p")]), 10_000, ""),
    "sibling parents, later sibling, child": (
        lambda n: ("<li>" * n, [child_part("li", ":scope ~ li > b")]), 10_000, ""),
    "sibling parents, later sibling, child at the end": (
        lambda n: ("<li>" * n + "<b>", [child_part("li", ":scope ~ li > b")]), 10_000, ""),
    "sibling parents, later sibling, descendant": (
        lambda n: ("<li>" * n, [child_part("li", ":scope ~ li b")]), 10_000, ""),
    "sibling parents, later then next": (
        lambda n: ("<li>" * n, [child_part("li", ":scope ~ li + p")]), 10_000, ""),
    "sibling parents, later then next at the end": (
        lambda n: ("<li>" * n + "</li><p>", [child_part("li", ":scope ~ li + p")]), 10_000, ""),
    "nested parents, descendant pair": (
        lambda n: ("<section>" * n + "<span></span>" * n, [child_part("section", "span a")]), 10_000, ""),
    "nested parents, descendant pair, all": (
        lambda n: ("<section>" * n + "<span></span>" * n, [child_part("section", "span a", first=False)]),
        10_000, ""),
    "nested parents, descendant pair at the end": (
        lambda n: ("<section>" * n + "<span></span>" * n + "<span><a>x</a></span>",
                   [child_part("section", "span a")]), 10_000, ""),
    "nested parents, three descendant steps": (
        lambda n: ("<section>" * n + "<span></span>" * n, [child_part("section", "span b a")]), 10_000, ""),
    "nested parents, three descendant steps advancing": (
        lambda n: ("<section>" * n + "<span><b></b></span>" * n, [child_part("section", "span b a")]),
        10_000, ""),
    "nested parents, child pair": (
        lambda n: ("<section>" * n + "<span></span>" * n, [child_part("section", "span > a")]), 10_000, ""),
    "nested parents, child pair at the end": (
        lambda n: ("<section>" * n + "<span><b></b></span>" * n + "<span><a>x</a></span>",
                   [child_part("section", "span > a", first=False)]), 10_000, ""),
    "sibling parents, two child parts": (
        lambda n: ("<li>" * n, [child_parts("li", ":scope ~ li > b", ":scope ~ p")]), 10_000, ""),
    "nested parents, two descendant child parts": (
        lambda n: ("<section>" * n + "<span></span>" * n, [child_parts("section", "span a", "span b")]), 10_000, ""),
    "sibling parents, two child parts of one text": (
        lambda n: ("<li>" * n, [Query.all("li", Save.none()).then(
            lambda f: [f.first(":scope ~ li > b", Save.none()), f.all(":scope ~ li > b", Save.none())]).build()]),
        1_000, "square: one list, per parent match"),
    "nested parents, child pair in nested spans": (
        lambda n: ("<section>" * n + "<span><span></span></span>" * n, [child_part("section", "span > a")]),
        10_000, ""),
    "nested parents, child pair in nested spans, all": (
        lambda n: ("<section>" * n + "<span><span></span></span>" * n,
                   [child_part("section", "span > a", first=False)]), 10_000, ""),
    "nested parents, child pair in nested spans at the end": (
        lambda n: ("<section>" * n + "<span><span></span></span>" * n + "<span><span><a>x</a></span></span>",
                   [child_part("section", "span > a")]), 10_000, ""),
    "nested parents, descendant then child advancing": (
        lambda n: ("<section>" * n + "<span><b></b></span>" * n, [child_part("section", "span b > a")]),
        10_000, ""),
    "nested parents, descendant then child advancing at the end": (
        lambda n: ("<section>" * n + "<span><b><i></i></b></span>" * n + "<span><b><a>x</a></b></span>",
                   [child_part("section", "span b > a", first=False)]), 10_000, ""),
    "nested parents, child pair in nested spans, beside another child part": (
        lambda n: ("<section>" * n + "<span><span></span></span>" * n,
                   [child_parts("section", "span > a", "p")]), 10_000, ""),
    "rows, cells of later rows": (
        lambda n: ("<table>" + "<tr><td>x</td></tr>" * n, [child_part("tr", ":scope ~ tr > td", first=False)]),
        500, "stores the square"),
    "measured: cp(div, div > a)": (lambda n: ("<div>" * n, [cp("div", "div > a")]), 8_000, ""),
    "measured: cp(div, * > a)": (lambda n: ("<div>" * n, [cp("div", "* > a")]), 8_000, ""),
    "measured: cp(.c, .c > a)": (lambda n: ("<div class=c>" * n, [cp(".c", ".c > a")]), 8_000, ""),
    "measured: cp(li, li > a)": (lambda n: ("<ul><li>" * n, [cp("li", "li > a")]), 8_000, ""),
    "measured: cp(section, :first-child > a)": (
        lambda n: ("<section>" * n, [cp("section", ":first-child > a")]), 8_000, ""),
    "measured: cp(div, div ~ p)": (lambda n: ("<div>" * n, [cp("div", "div ~ p")]), 8_000, ""),
    "measured: cp(div, div + p)": (lambda n: ("<div>" * n, [cp("div", "div + p")]), 8_000, ""),
    "measured: cp(section, span + b > a)": (
        lambda n: ("<section>" * n + "<span></span><b></b>" * n, [cp("section", "span + b > a")]), 8_000, ""),
    "measured: cp(tr, :scope ~ tr > td > a)": (
        lambda n: ("<table>" + "<tr><td>x</td></tr>" * n, [cp("tr", ":scope ~ tr > td > a")]), 8_000, ""),
    "measured: cp(div, ul > li > a)": (
        lambda n: ("<div>" * n + "<ul><li></li></ul>" * n, [cp("div", "ul > li > a")]), 8_000, ""),
    "measured: cp(section, span > b > a)": (
        lambda n: ("<section>" * n + "<span><b></b></span>" * n, [cp("section", "span > b > a")]), 8_000, ""),
    "measured: cp(li, :scope ~ li ~ li > b)": (lambda n: ("<li>" * n, [cp("li", ":scope ~ li ~ li > b")]), 8_000, ""),
    "measured: cp(li, :scope ~ li + li b)": (lambda n: ("<li>" * n, [cp("li", ":scope ~ li + li b")]), 8_000, ""),
    "measured: cp(li, :scope ~ li > b > i)": (
        lambda n: ("<li><b></b>" * n, [cp("li", ":scope ~ li > b > i")]), 8_000, ""),
    "measured: cp(li, :scope ~ li > b ~ i)": (
        lambda n: ("<li><b></b>" * n, [cp("li", ":scope ~ li > b ~ i")]), 8_000, ""),
    "family, nested, first b + a": (family("nested", "", ["in", "next"]), 8_000, ""),
    "family, nested, all b ~ a": (family("nested", "", ["in", "later"], first=False), 8_000, ""),
    "family, nested, first b > i > a": (family("nested", "", ["in", "child", "child"]), 8_000, ""),
    "family, nested, first b i > u a at the end": (
        family("nested", "", ["in", "in", "child", "in"], last=True), 8_000, ""),
    "family, nested, all b + i ~ a at the end": (
        family("nested", "", ["in", "next", "later"], first=False, last=True), 8_000, ""),
    "family, nested, first b ~ i u + a": (family("nested", "", ["in", "later", "in", "next"]), 8_000, ""),
    "family, nested, all b > i + u > a": (
        family("nested", "", ["in", "child", "next", "child"], first=False), 8_000, ""),
    "family, nested, first b i > a": (family("nested", "", ["in", "in", "child"]), 8_000, ""),
    "family, nested, first :scope b ~ a": (family("nested", ":scope", ["in", "later"]), 8_000, ""),
    "family, nested, first :scope > b > a at the end": (
        family("nested", ":scope", ["child", "child"], last=True), 8_000, ""),
    "family, siblings, first :scope ~ li > b > a": (family("siblings", ":scope ~ li", ["child", "child"]), 8_000, ""),
    "family, siblings, all :scope ~ li b ~ a": (
        family("siblings", ":scope ~ li", ["in", "later"], first=False), 8_000, ""),
    "family, siblings, first :scope ~ li + b a at the end": (
        family("siblings", ":scope ~ li", ["next", "in"], last=True), 8_000, ""),
    "family, siblings, first :scope ~ li ~ a": (family("siblings", ":scope ~ li", ["later"]), 8_000, ""),
    "family, siblings, first :scope ~ li ~ li > a": (family("siblings", ":scope ~ li ~ li", ["child"]), 8_000, ""),
    "family, siblings, all :scope ~ li ~ li + b > a at the end": (
        family("siblings", ":scope ~ li ~ li", ["next", "child"], first=False, last=True), 8_000, ""),
    "family, siblings, first :scope ~ li ~ li b + a": (
        family("siblings", ":scope ~ li ~ li", ["in", "next"]), 8_000, ""),
    "family, siblings, first :scope + li ~ b > a": (family("siblings", ":scope + li", ["later", "child"]), 8_000, ""),
    "family, siblings, all :scope ~ b a": (family("siblings", ":scope", ["later", "in"], first=False), 8_000, ""),
    "family, siblings, first b ~ i > a": (family("siblings", "", ["in", "later", "child"]), 8_000, ""),
    "family, deeper nested, first b + a": (family("nested", "", ["in", "next"], deeper=True), 8_000, ""),
    "family, deeper nested, all b > i a at the end": (
        family("nested", "", ["in", "child", "in"], first=False, last=True, deeper=True), 8_000, ""),
    "family, deeper nested, first :scope > b ~ a": (
        family("nested", ":scope", ["child", "later"], deeper=True), 8_000, ""),
    "family, deeper siblings, first :scope ~ li > b ~ a": (
        family("siblings", ":scope ~ li", ["child", "later"], deeper=True), 8_000, ""),
    "family, deeper siblings, all :scope ~ li ~ li ~ b > a at the end": (
        family("siblings", ":scope ~ li ~ li", ["later", "child"], first=False, last=True, deeper=True), 8_000, ""),
    "family, deeper siblings, first :scope ~ li ~ b + a": (
        family("siblings", ":scope ~ li", ["later", "next"], deeper=True), 8_000, ""),
    "chained parts": (
        lambda n: ("".join(f"<e{i}>" for i in range(n)) + "x", [chain(n)]), 2_000, "square by design"),
    "tags": (lambda n: ("<p>" * n, [q("p", Save.name_only())]), 250_000, ""),
    "captured tags": (lambda n: ("<b>x</b>" * n, [q("b")]), 100_000, ""),
    "siblings": (lambda n: ("<li>a" * n, [q("li + li ~ li, li:nth-child(odd)")]), 100_000, ""),
    "attribute value": (lambda n: ('<a href="' + "v" * n + '">t</a>', [q("a")]), 2_000_000, ""),
    "unclosed comment": (lambda n: ("<!--" + BIG_UNIT * n, [q("p")]), 25_000, ""),
    "unclosed script": (lambda n: ("<script>" + BIG_UNIT * n, [q("script"), q("p")]), 25_000, ""),
    "unclosed quote": (lambda n: ("<a title='" + BIG_UNIT * n, [q("a"), q("p")]), 25_000, ""),
    "script comment openers": (lambda n: ("<script><!--" * n, [q("script")]), 100_000, ""),
    "unclosed quotes in scripts": (lambda n: ("<script>'</script><p a='>" * n, [q("p"), q("script")]), 20_000, ""),
    "under a first part, first :scope ~ li ~ li > b": (
        lambda n: ("<body><ul>" + "<li>" * n, [Query.first("body", Save.none()).then(lambda f: [f.all("li", Save.none()).then(
            lambda g: [g.first(":scope ~ li ~ li > b", Save.none())])]).build()]), 8_000, ""),
    "after a first match, first :scope ~ li ~ li > b": (
        lambda n: ("<ul><h1></h1>" + "<li>" * n, [Query.first("h1", Save.none()).then(lambda f: [f.all(":scope ~ li", Save.none()).then(
            lambda g: [g.first(":scope ~ li ~ li > b", Save.none())])]).build()]), 8_000, ""),
    "next to a first match, first li li > b": (
        lambda n: ("<h1></h1><ul>" + "<li><ul>" * n, [Query.first("h1", Save.none()).then(lambda f: [f.all(":scope + ul", Save.none()).then(
            lambda g: [g.first("li li > b", Save.none())])]).build()]), 8_000, ""),
    "queries": (lambda n: ("<p class=c1>x</p>" * 200, [q(f"p.c{i}") for i in range(n)]), 250, ""),
    "alternatives": (lambda n: ("<p class=c1>x</p>" * 200, [q(", ".join(f"p.c{i}" for i in range(n)))]), 250, ""),
    "stray end tags below a boundary": (lambda n: ("<b><td>" + "<div>" * n + "</b>" * (2 * n), [q("a")]), 8_192, ""),
    "stray end tags, names sharing a hash": (lambda n: ("<div>" * n + "</git>" * (2 * n), [q("a")]), 8_192, ""),
    "implied end tags below a boundary": (
        lambda n: ("<p><td>" + "<div>" * n + "<div></div>" * n, [q("a")]), 8_192, ""),
    "of-type, many distinct names": (
        lambda n: ("<div>" + "".join(f"<e{i}></e{i}>" for i in range(2 * n)),
                   [q(":first-of-type", Save.name_only()), q(":nth-of-type(2)", Save.name_only())]), 8_192, ""),
    "wide frame, crafted names": (
        lambda n: (wide_frame(colliding_names(n)), [q("div > :first-of-type", Save.name_only())]), 16_384, ""),
    "wide frame, random names": (
        lambda n: (wide_frame(random_names(n)), [q("div > :first-of-type", Save.name_only())]), 16_384, ""),
    "stray end tags, crafted names": (lambda n: (open_then_stray(colliding_names(2 * n)), [q("a")]), 15_000, ""),
    "stray end tags, random names": (lambda n: (open_then_stray(random_names(2 * n)), [q("a")]), 15_000, ""),
}


def median_time(make, n, repeats):
    html, queries = make(n)
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        store = parse(html, queries)
        for key in {s for s in ("div", "p", "a", "b", "script") if store.get(s)}:
            store.get(key)
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def case_names(text):
    """The case names of a comma-separated list; a name may hold commas
    itself, so the longest run of items that names a case is taken."""
    tokens, names, i = text.split(","), [], 0
    while i < len(tokens):
        for j in range(len(tokens), i, -1):
            name = ",".join(tokens[i:j]).strip()
            if name in CASES:
                names.append(name)
                i = j
                break
        else:
            raise SystemExit(f"unknown case: {tokens[i].strip()}")
    return names


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--cases", help="comma-separated subset of: " + ", ".join(CASES))
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--factor", type=int, default=4, help="size ratio of the two runs")
    args = parser.parse_args(argv)
    names = case_names(args.cases) if args.cases else list(CASES)
    k = args.factor
    print(f"{'case':34} {'n':>9} {'t(n) ms':>10} {f't({k}n) ms':>10} {'ratio':>6}")
    for name in names:
        make, n, note = CASES[name]
        small = median_time(make, n, args.repeats)
        large = median_time(make, k * n, args.repeats)
        ratio = large / small if small > 0 else float("nan")
        flag = note or ("grows faster than linear?" if ratio > k + 1 else "")
        print(f"{name:34} {n:>9} {small * 1e3:>10.2f} {large * 1e3:>10.2f} {ratio:>6.2f}  {flag}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
