"""The examples of docs/guide.md run and show what the module answers.

A fenced python block that starts with ">>>" is checked as a doctest; any
other block is run as a script of its own and must exit cleanly (its asserts
check it; a script can start worker processes). A block right after an HTML
comment starting with "not run" needs software that is not a dependency, and
one after "run by" is run by the test it names: here both are only compiled. The guide's table of refused selectors is checked against
the errors the module raises.
"""

import doctest
import importlib.util
import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

from tezu import Query, Save

GUIDE = Path(__file__).resolve().parents[2] / "docs" / "guide.md"
TEXT = GUIDE.read_text(encoding="utf-8")
FENCE = re.compile(r"^(?P<skip><!-- (?:not run|run by)[^\n]*-->\n)?```python\n(?P<code>.*?)^```$", re.S | re.M)
ERROR_ROW = re.compile(r"^\| `(?P<selector>(?:[^`]|\\`)+)` \| `(?P<error>[^`]+)` \|$", re.M)


def line_of(offset):
    return TEXT.count("\n", 0, offset) + 1


def blocks():
    found = []
    for m in FENCE.finditer(TEXT):
        line = line_of(m.start("code"))
        found.append(pytest.param(m.group("code"), line, not m.group("skip"), id=f"line{line}"))
    return found


@pytest.mark.parametrize("code,line,runs", blocks())
def test_guide_example(code, line, runs, tmp_path):
    if not runs:
        compile(code, f"{GUIDE}:{line}", "exec")
    elif code.lstrip().startswith(">>>"):
        test = doctest.DocTestParser().get_doctest(code, {"__name__": "guide"}, "guide", str(GUIDE), line - 1)
        report = []
        runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS)
        runner.run(test, out=report.append)
        assert runner.failures == 0, "".join(report)
    else:
        script = tmp_path / f"guide_line{line}.py"
        script.write_text(code, encoding="utf-8")
        done = subprocess.run([sys.executable, str(script)], cwd=tmp_path, capture_output=True, text=True)
        assert done.returncode == 0, f"{GUIDE}:{line}\n{done.stderr}"


def refused_selectors():
    rows = []
    for m in ERROR_ROW.finditer(TEXT):
        # A bar inside a table cell is written escaped.
        rows.append(pytest.param(m.group("selector").replace("\\|", "|"), m.group("error"), id=f"line{line_of(m.start())}"))
    return rows


@pytest.mark.parametrize("selector,error", refused_selectors())
def test_refused_selector_table(selector, error):
    with pytest.raises(ValueError) as raised:
        Query.all(selector, Save.none()).build()
    assert str(raised.value) == error


def typing_blocks():
    section = TEXT.index("\n## Typing\n")
    return [m.group("code") for m in FENCE.finditer(TEXT, section)]


@pytest.mark.skipif(importlib.util.find_spec("mypy") is None, reason="mypy is not installed")
def test_typing_section_passes_strict_mypy(tmp_path):
    for i, code in enumerate(typing_blocks()):
        script = tmp_path / f"typed_{i}.py"
        script.write_text(code, encoding="utf-8")
        done = subprocess.run(
            [sys.executable, "-m", "mypy", "--strict", "--no-incremental", "--cache-dir", os.devnull, str(script)],
            capture_output=True,
            text=True,
            cwd=tmp_path,
        )
        assert done.returncode == 0, done.stdout + done.stderr
