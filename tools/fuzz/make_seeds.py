"""Writes small seed corpora for the fuzz targets into a build folder.

Seeds are made at run time from slices of the corpus pages and from the
literals of the test suites, so no seed files live in the repository.
Usage: make_seeds.py OUT_DIR CORPUS_PAGES_DIR REPO_ROOT
"""
import hashlib
import os
import re
import sys
import warnings

SELECTORS = [
    "div", "*", "a[href]", "p.x.y", "#main", "div > p", "ul li + li", "h1 ~ p", "a, b, c",
    "div:not(.x)", ":is(h1, h2) > a", ":where(p, span)", "li:nth-child(2n+1)", "li:nth-child(odd of .x)",
    "p:nth-of-type(-n+3)", ":first-child", ":first-of-type", ":root > body", ":scope > li",
    "[data-x='a b' i]", "[lang|=en]", "[class~=x]", "[href^=http]", "[src$='.png' s]", "[title*=\"q\"]",
    "a:not([href]):not(.x)", "svg|rect", "*|*", "div\\:x", "/* c */ p", "&", "p:hover", "::before",
    ":nth-child(n of :is(a, b))", ":not(:is(:where(a)))", "a >", ", a", "[", "[a=", ":nth-child(",
    "h1 + h2 ~ h3 > h4 h5", "body div div div a", "table tr:nth-child(even) td:first-child",
]

HTML_FIXTURES = [
    b"", b"<", b"< ", b"<<", b"< div>", b"a < b", b"<<p>", b"< /p>", b"<< /p>", b"<br/>", b"<br />",
    b"<a/b>", b"<div class=x>", b"<div", b"<>", b"<'x>y'>z<p>", b"</div foo >", b"</ div >", b"</>",
    b"</div", b"<!-->", b"<!--->", b"<!---->", b"<!--!>", b"<!-- a --!>", b"<!-- a -- >", b"<!--",
    b"<!DOCTYPE html>", b"<!x", b"<a b='x>y'>", b"<a b='x\\'y>'>", b"<a b='x\\\\'>", b"<a b='x>",
    b"<script>a='</script>'</script>", b"<script>x</Script\t>", b"<script></scripty>", b"<script>",
    b"<style>p{}</style><p>", b"<textarea><b></textarea>", b"<title>t</title>", b"<script><!--<script>",
    b"<p>a<p>b<li>c<li>d</ul>", b"<table><tr><td>1<td>2</table>", b"<div hidden>x</div><pre> a\n b</pre>",
    b"<a href=x id=y class='p q'>t&amp;&lt;&#65;&#x42;&notit;</a>", b"<ul><li><b><i>x</li></ul>",
    b"<select><option>a<option>b</select>", b"<svg><rect/></svg>", b"<br><img src=x><hr>",
]


def write(out, data, name_hint=""):
    h = hashlib.sha1(data).hexdigest()[:16]
    with open(os.path.join(out, name_hint + h), "wb") as f:
        f.write(data)


def page_slices(pages_dir, count=24, sizes=(256, 1024, 4000)):
    names = sorted(n for n in os.listdir(pages_dir) if n.endswith(".html"))[:count]
    for i, n in enumerate(names):
        with open(os.path.join(pages_dir, n), "rb") as f:
            data = f.read()
        for size in sizes:
            start = (len(data) * ((i * 7 + size) % 10)) // 10
            yield data[start:start + size]


def literals(root, subdirs, exts):
    found = set()
    pattern = re.compile(r'"((?:[^"\\\n]|\\.){1,80})"')
    for sub in subdirs:
        top = os.path.join(root, sub)
        for dirpath, _, files in os.walk(top):
            for fn in files:
                if not fn.endswith(exts):
                    continue
                with open(os.path.join(dirpath, fn), encoding="utf-8", errors="replace") as f:
                    for m in pattern.finditer(f.read()):
                        s = m.group(1)
                        if s.endswith((".hpp", ".h", ".py")):
                            continue
                        with warnings.catch_warnings():
                            warnings.simplefilter("ignore")
                            found.add(s.encode("utf-8", "surrogatepass").decode("unicode_escape", "ignore"))
    return sorted(found)


DEEP_UNITS = [
    b"<div>",
    b"<div><p></p>",
    b"<ul><li>",
    b"<div></div><section>",
    b"<div><a>x</a><b></b><i></i>",
    b"<li><a>x",
    b"<section><div><p>x</p>",
]

NESTED_UNITS = [
    b"<span><span></span><span><a>x</a></span></span>",
    b"<span><b><b></b><i>x</i></b></span>",
    b"<div><div><a>x</a></div></div><p><b><b><i>y</i></b></b></p>",
]


def main():
    out, pages, root = sys.argv[1:4]
    sel = os.path.join(out, "selector")
    tok = os.path.join(out, "tokenizer")
    parse = os.path.join(out, "parse")
    query = os.path.join(out, "query")
    for d in (sel, tok, parse, query):
        os.makedirs(d, exist_ok=True)
    for s in SELECTORS + literals(root, ["tests/cpp/query", "tests/python"], (".cpp", ".py"))[:600]:
        write(sel, s.encode("utf-8", "surrogatepass"))
    htmls = list(HTML_FIXTURES)
    if os.path.isdir(pages):
        htmls += list(page_slices(pages))
    for i, h in enumerate(htmls):
        write(tok, bytes([i % 0x7f]) + h)
        write(parse, bytes([i & 0xff, (i * 37) & 0xff]) + h)
    # Selector, LF, a small page slice or fixture.
    for i, s in enumerate(SELECTORS):
        write(query, bytes([(i * 41) & 0xff]) + s.encode() + b"\n" + htmls[(i * 7) % len(htmls)])
    # Units that nest deeply once repeated, with the chain trees on.
    for i, unit in enumerate(DEEP_UNITS):
        write(parse, bytes([0, 0xe1 | (i << 1 & 0x1e)]) + unit)
    # Nested parent matches over elements nested in their own kind, every tree on.
    for unit in NESTED_UNITS:
        write(parse, b"\0\0" + b"<section>" * 12 + b"<div>" * 12 + unit * 3)
    # A few long ones for index batches.
    for i, h in enumerate(htmls[-3:]):
        write(tok, bytes([0xe0 | i]) + h)


if __name__ == "__main__":
    main()
