"""The guide's Dask snippet on a real local cluster of two worker processes.

The partition function and the Dask lines are taken from docs/guide.md as
written and run as a script of their own, under a time limit, over made-up
pages (and the corpus pages when they lie beside the repository). Every
result must equal what a plain loop over the same pages gives.
"""

import json
import os
import re
import signal
import subprocess
import sys
from pathlib import Path

import pytest

pytest.importorskip("dask.distributed", reason="needs dask[distributed]: pip install 'dask[distributed]'")

ROOT = Path(__file__).resolve().parents[2]
GUIDE = (ROOT / "docs" / "guide.md").read_text(encoding="utf-8")
CORPUS = ROOT.parent / "shared" / "corpus" / "pages"
FENCE = re.compile(r"^```python\n(.*?)^```$", re.S | re.M)
# Starting two worker processes takes seconds; a hang is cut off well before
# CI's own limit, with the processes the script started.
TIME_LIMIT = 300

MADE_UP_PAGES = {
    "ascii.html": (b"<html><head><title>Rye bread</title></head><body>x</body></html>", "Rye bread"),
    "accents.html": ("<title>Café – Menü</title><p>ß</p>".encode(), "Café – Menü"),
    "reference.html": (b"<title>Fish &amp; chips</title>", "Fish & chips"),
    "none.html": (b"<h1>No title here</h1>", None),
    "empty.html": (b"", None),
    "bad-utf8.html": (b"<title>caf\xe9 \xff</title>", "caf\ufffd \ufffd"),
    "script-first.html": (b'<script>"<title>no</title>"</script><title>yes</title>', "yes"),
    "late.html": (b"<p>" + b"filler " * 150_000 + b"</p><title>at the end</title>", "at the end"),
}
# Enough further pages that the bag has several partitions of the guide's size.
NUMBERED = 240


def guide_block(marker):
    found = [m.group(1) for m in FENCE.finditer(GUIDE) if marker in m.group(1)]
    assert len(found) == 1, f"docs/guide.md should have one python block with {marker!r}"
    return found[0]


def driver_script():
    partition = guide_block("def titles(paths):")
    dask_lines = guide_block("import dask.bag")
    indented = "".join("            " + line if line.strip() else line for line in dask_lines.splitlines(True))
    return f"""{partition}

if __name__ == "__main__":
    import json
    import os
    import sys

    from dask.distributed import Client, LocalCluster, get_task_stream

    with LocalCluster(n_workers=2, processes=True, threads_per_worker=1, dashboard_address=None) as cluster, Client(
        cluster, timeout="60s"
    ) as client:
        worker_pids = sorted(client.run(os.getpid).values())
        with get_task_stream(client) as tasks:
{indented}
        ran_on = sorted({{task["worker"] for task in tasks.data}})
        workers = sorted(client.scheduler_info()["workers"])
    serial = list(titles(paths))
    out = {{
        "pids": worker_pids,
        "driver": os.getpid(),
        "workers": workers,
        "ran_on": ran_on,
        "cluster": result,
        "serial": serial,
    }}
    with open(sys.argv[1], "w", encoding="utf-8") as f:
        json.dump(out, f)
"""


def run_with_limit(args, cwd):
    # A session of its own, so that on a hang the script's worker processes
    # go with it.
    proc = subprocess.Popen(
        args, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, start_new_session=True
    )
    try:
        out, _ = proc.communicate(timeout=TIME_LIMIT)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        out, _ = proc.communicate()
        pytest.fail(f"the Dask script took over {TIME_LIMIT} s:\n{out}")
    return proc.returncode, out


def test_guide_dask_snippet_on_two_worker_processes_agrees_with_a_plain_loop(tmp_path):
    pages = tmp_path / "pages"
    pages.mkdir()
    for name, (data, _) in MADE_UP_PAGES.items():
        (pages / name).write_bytes(data)
    for i in range(NUMBERED):
        (pages / f"n{i:03}.html").write_text(f"<title>page {i}</title><p>{'x' * i}</p>", encoding="utf-8")
    corpus = sorted(CORPUS.glob("*.html")) if CORPUS.is_dir() else []
    for page in corpus:
        (pages / f"corpus-{page.name}").symlink_to(page)
    script = tmp_path / "guide_dask.py"
    script.write_text(driver_script(), encoding="utf-8")
    out_file = tmp_path / "out.json"

    code, output = run_with_limit([sys.executable, str(script), str(out_file)], tmp_path)
    assert code == 0, output
    out = json.loads(out_file.read_text(encoding="utf-8"))

    assert len(out["pids"]) == 2 and len(set(out["pids"] + [out["driver"]])) == 3
    # The bag went through the cluster, not the local scheduler.
    assert out["ran_on"] and set(out["ran_on"]) <= set(out["workers"])
    assert len(out["serial"]) == len(MADE_UP_PAGES) + NUMBERED + len(corpus)
    assert out["cluster"] == out["serial"]
    got = dict(out["serial"])
    for name, (_, title) in MADE_UP_PAGES.items():
        assert got[f"pages/{name}"] == title, name
    assert got["pages/n123.html"] == "page 123"
