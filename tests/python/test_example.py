import subprocess
import sys
from pathlib import Path

EXAMPLES = Path(__file__).resolve().parents[2] / "examples"


def test_main_job_on_the_sample_page():
    out = subprocess.run(
        [sys.executable, str(EXAMPLES / "extract.py"), str(EXAMPLES / "sample.html")],
        check=True,
        capture_output=True,
        text=True,
    ).stdout
    lines = out.splitlines()
    assert lines[0] == "title: Harbour Lights Bakery & Café – Weekly Notes"
    assert "  'Find us' -> https://example.org/map?q=harbour+lights&zoom=16" in lines
    # The link inside the script and the one in the comment are not links.
    assert "/nowhere" not in out and "/draft" not in out
    assert "  h2: This week’s specials" in lines
    assert "  RYE-01: Dark rye loaf at £4.20 (tags: vegan, wholegrain)" in lines
    assert "  BUN-02: Morning bun at £2.90 (tags: -)" in lines
