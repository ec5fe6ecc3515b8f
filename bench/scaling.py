"""Throughput of tezu's extract workload on 1, 2, 4 and every usable core.

    python bench/scaling.py                 full run, prints a Markdown table
    python bench/scaling.py --quick         every 4th page, fewer passes
    python bench/scaling.py --json out.json also writes the results as JSON

Each worker holds the corpus pages as UTF-8 bytes and its own queries (built
once, in the pool initializer); a task is one page index, and the job per
page is what a pipeline does: decode the bytes to str, parse, build the
Python values (the `extract` workload of run.py). A timed pass runs the
whole corpus `--rounds` times through a fresh, warmed pool; the figure is
the median of `--repeats` passes, in MB/s of UTF-8 input, and the repeats
go round all pool sizes in turn. Threads run the same job in a
thread pool next to the processes: `parse` holds the interpreter lock for
its whole pass, so they should not scale.
"""

from __future__ import annotations

import argparse
import json
import os
import platform
import statistics
import sys
import time
from concurrent.futures import ProcessPoolExecutor, ThreadPoolExecutor
from pathlib import Path

BENCH_DIR = Path(__file__).resolve().parent
sys.path.insert(0, str(BENCH_DIR))

from run import DEFAULT_PAGES, QUICK_EVERY  # noqa: E402
from tezu_adapter import Tezu  # noqa: E402

_pages: list[bytes] = []
_lib: Tezu | None = None


def load_page_bytes(directory, quick):
    files = sorted(Path(directory).glob("*.html"))
    if not files:
        raise SystemExit(f"no *.html pages in {directory}")
    if quick:
        files = files[::QUICK_EVERY]
    # Bad bytes of a page are replaced once, here, so every task decodes strictly.
    return [f.read_bytes().decode("utf-8", errors="replace").encode("utf-8") for f in files]


def init_worker(directory, quick):
    global _pages, _lib
    _pages = load_page_bytes(directory, quick)
    _lib = Tezu()


def extract_page(index):
    result = _lib.extract(_pages[index].decode("utf-8"))
    return len(result["links"])


def usable_cores():
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count() or 1


def worker_counts():
    return sorted({1, 2, 4, usable_cores()})


def timed_pass(pool, tasks, chunk):
    start = time.perf_counter()
    for _ in pool.map(extract_page, tasks, chunksize=chunk):
        pass
    return time.perf_counter() - start


def one_pass(executor, workers, tasks, warm_up, args):
    """Seconds of one timed pass through a fresh pool of `workers`, after a
    pass of `warm_up` tasks has started and warmed every worker."""
    if executor is ThreadPoolExecutor:
        # Threads share this process's pages and queries, loaded by main().
        pool = ThreadPoolExecutor(max_workers=workers)
    else:
        pool = ProcessPoolExecutor(max_workers=workers, initializer=init_worker,
                                   initargs=(str(args.pages), args.quick))
    with pool:
        timed_pass(pool, warm_up, max(1, len(warm_up) // (workers * 16)))
        return timed_pass(pool, tasks, max(1, len(tasks) // (workers * 16)))


def markdown(out):
    lines = [
        "| workers | processes MB/s | speed-up | threads MB/s | speed-up |",
        "|---:|---:|---:|---:|---:|",
    ]
    base_p = out["rows"][0]["processes_mb_s"]
    base_t = out["rows"][0]["threads_mb_s"]
    for row in out["rows"]:
        lines.append(
            f"| {row['workers']} | {row['processes_mb_s']:.1f} | {row['processes_mb_s'] / base_p:.2f} "
            f"| {row['threads_mb_s']:.1f} | {row['threads_mb_s'] / base_t:.2f} |"
        )
    return "\n".join(lines)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--pages", type=Path, default=DEFAULT_PAGES)
    parser.add_argument("--quick", action="store_true", help="every 4th page, 3 passes")
    parser.add_argument("--rounds", type=int, default=None, help="corpus passes per timed pass (default 5, quick 2)")
    parser.add_argument("--repeats", type=int, default=None, help="timed passes per figure (default 5, quick 3)")
    parser.add_argument("--json", help="write the results as JSON to this file")
    args = parser.parse_args(argv)
    args.rounds = args.rounds or (2 if args.quick else 5)
    args.repeats = args.repeats or (3 if args.quick else 5)

    pages = load_page_bytes(args.pages, args.quick)
    size = sum(len(p) for p in pages) * args.rounds
    tasks = list(range(len(pages))) * args.rounds
    out = {
        "pages": len(pages),
        "mb_per_pass": size / 1e6,
        "rounds": args.rounds,
        "repeats": args.repeats,
        "usable_cores": usable_cores(),
        "python": platform.python_version(),
        "machine": platform.machine(),
        # Other work on the machine takes cores from the larger pools.
        "load_average_before": os.getloadavg()[0],
        "rows": [],
    }
    init_worker(args.pages, args.quick)  # for the thread pools
    configs = [(label, executor, workers) for workers in worker_counts()
               for label, executor in (("processes", ProcessPoolExecutor), ("threads", ThreadPoolExecutor))]
    times = {config: [] for config in configs}
    # Repeats go round every configuration in turn, so that a change in the
    # machine's other load falls on all of them alike.
    for repeat in range(args.repeats):
        print(f"  pass {repeat + 1} of {args.repeats}", file=sys.stderr, flush=True)
        for config in configs:
            label, executor, workers = config
            times[config].append(one_pass(executor, workers, tasks, tasks[:len(pages)], args))
    for workers in worker_counts():
        row = {"workers": workers}
        for label, executor, w in configs:
            if w == workers:
                row[f"{label}_mb_s"] = size / statistics.median(times[(label, executor, w)]) / 1e6
                row[f"{label}_times_s"] = times[(label, executor, w)]
        out["rows"].append(row)
    out["load_average_after"] = os.getloadavg()[0]

    print(f"{out['pages']} pages, {out['mb_per_pass']:.2f} MB per pass ({args.rounds} rounds), "
          f"median of {args.repeats} passes, {out['usable_cores']} usable cores, CPython {out['python']}, "
          f"load average {out['load_average_before']:.1f} before and {out['load_average_after']:.1f} after")
    print(markdown(out))
    if args.json:
        Path(args.json).write_text(json.dumps(out, indent=2))
    return 0


if __name__ == "__main__":
    sys.exit(main())
