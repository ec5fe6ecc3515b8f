import importlib.util
import json
import re
import subprocess
import sys
from pathlib import Path

import pytest

EXAMPLES = Path(__file__).resolve().parents[2] / "examples"
README = Path(__file__).resolve().parents[2] / "README.md"
PAGES = Path(__file__).resolve().parents[2].parent / "shared" / "corpus" / "pages"
PAGE_FILES = sorted(PAGES.glob("*.html")) if PAGES.is_dir() else []


def load_example():
    spec = importlib.util.spec_from_file_location("extract_example", EXAMPLES / "extract.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


example = load_example()


def run_example(path):
    return subprocess.run(
        [sys.executable, str(EXAMPLES / "extract.py"), str(path)],
        check=True,
        capture_output=True,
        text=True,
        encoding="utf-8",
    ).stdout


def test_readme_first_example_prints_what_the_readme_shows(tmp_path):
    text = README.read_text(encoding="utf-8")
    shown = re.search(r"^```python\n(?P<code>.*?)^```\n\nIt prints:\n\n```text\n(?P<out>.*?)^```$", text, re.S | re.M)
    assert shown and shown.start() < text.index("\n## "), "the README opens with an example and what it prints"
    # A fresh interpreter, away from the repository, as a reader would run it.
    done = subprocess.run(
        [sys.executable, "-c", shown.group("code")], cwd=tmp_path, capture_output=True, text=True, encoding="utf-8"
    )
    assert done.returncode == 0, done.stderr
    assert done.stdout == shown.group("out")


def test_main_job_on_the_sample_page():
    out = run_example(EXAMPLES / "sample.html")
    lines = out.splitlines()
    assert lines[0] == "title: Harbour Lights Bakery & Café – Weekly Notes"
    assert "  'Find us' -> https://example.org/map?q=harbour+lights&zoom=16" in lines
    # The link inside the script and the one in the comment are not links.
    assert "/nowhere" not in out and "/draft" not in out
    assert "  h2: This week’s specials" in lines
    assert "  RYE-01: Dark rye loaf at £4.20 (tags: vegan, wholegrain)" in lines
    assert "  BUN-02: Morning bun at £2.90 (tags: -)" in lines


ODD_FILES = [
    # (file bytes, lines the output must hold)
    (b"", ["title: None", "links:", "headings:", "specials:"]),
    (bytes(range(256)) * 8, ["title: None", "specials:"]),
    (b"\xef\xbb\xbf<title>Bom</title>", ["title: Bom"]),
    (
        b'<meta charset="iso-8859-1"><title>Caf\xe9</title><a href="/men\xfc">Men\xfc</a>',
        ["title: Café", "  'Menü' -> /menü"],
    ),
    (b"<title>Na\xefve</title>", ["title: Naïve"]),
    (b'<meta charset="latin1"><title>\x93Quoted\x94</title>', ["title: \u201cQuoted\u201d"]),
    (
        b'<meta http-equiv="Content-Type" content="text/html; charset=koi8-r"><title>\xf0\xd2\xc9\xd7\xc5\xd4</title>',
        ["title: Привет"],
    ),
    (b'<meta charset="utf-8"><title>Caf\xe9</title>', ["title: Café"]),
    (b"<a href>bare</a><a href=''>empty</a>", ["  'bare' -> (no value)", "  'empty' -> "]),
    (
        b'<a href="/s?a=1&section=2&amp;b=3&copy=4&copy 5">x</a>',
        ["  'x' -> /s?a=1&section=2&b=3&copy=4\u00a9 5"],
    ),
    (b"<h1>Unclosed", ["  h1: Unclosed"]),
    (
        b'<div id="specials"><article class="item" data-sku="A&amp;B"></article></div>',
        ["  A&B: None at None (tags: -)"],
    ),
]


@pytest.mark.parametrize("data,expected", ODD_FILES, ids=range(len(ODD_FILES)))
def test_odd_files(tmp_path, data, expected):
    page = tmp_path / "page.html"
    page.write_bytes(data)
    lines = run_example(page).splitlines()
    for line in expected:
        assert line in lines


ATTRIBUTE_VALUES = [
    ("?a=1&section=2", "?a=1&section=2"),
    ("?a=1&amp;b=2", "?a=1&b=2"),
    ("&amp", "&"),
    ("&copy 2024", "\u00a9 2024"),
    ("&copy=1", "&copy=1"),
    ("&copyx", "&copyx"),
    ("&notit;", "&notit;"),
    ("&notin;", "\u2209"),
    ("x&#65;&#x42;y", "xABy"),
    ("&#0;", "\ufffd"),
    ("a&b", "a&b"),
    ("&", "&"),
    ("&Aacute", "\u00c1"),
    ("&copyé", "\u00a9é"),
    ("&lt;&gt;", "<>"),
    (None, None),
]


@pytest.mark.parametrize("raw,decoded", ATTRIBUTE_VALUES)
def test_attribute_references_follow_the_attribute_rule(raw, decoded):
    assert example.decode_attribute(raw) == decoded


@pytest.mark.skipif(not PAGE_FILES, reason="the corpus pages are not beside the repository")
def test_every_corpus_page(capsys):
    section_links = 0
    for page in PAGE_FILES:
        assert example.main(["extract.py", str(page)]) == 0
        out = capsys.readouterr().out
        assert out.startswith("title: ")
        assert "\nlinks:\n" in out and "\nheadings:\n" in out and "\nspecials:\n" in out
        section_links += out.count("&section=")
    # Links that carry "&section=" keep it as written.
    assert section_links > 0


def test_parallel_example_agrees_with_one_process(tmp_path):
    pages = tmp_path / "pages"
    pages.mkdir()
    for i, (data, _) in enumerate(ODD_FILES):
        (pages / f"{i:02}.html").write_bytes(data)
    (pages / "sample.html").write_bytes((EXAMPLES / "sample.html").read_bytes())
    out = tmp_path / "out.jsonl"
    subprocess.run(
        [sys.executable, str(EXAMPLES / "parallel.py"), str(pages), "--workers", "2", "--jsonl", str(out)],
        check=True,
        capture_output=True,
    )
    got = [json.loads(line) for line in out.read_text(encoding="utf-8").splitlines()]
    queries = example.build_queries()
    expected = [
        {"page": str(p), **example.extract(example.decode_page(p.read_bytes()), queries)}
        for p in sorted(pages.glob("*.html"))
    ]
    # JSON turns the (text, href) pairs into lists.
    assert got == json.loads(json.dumps(expected))
