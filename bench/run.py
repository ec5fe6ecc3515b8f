"""Throughput and memory of tezu against the libraries users would pick instead.

    python bench/run.py                 full run, prints a table
    python bench/run.py --quick         a subset of pages and repeats, under a minute
    python bench/run.py --json out.json also writes the results as JSON
    python bench/run.py --json -        JSON on stdout instead of the table

Workloads, over every page of the corpus (decoded to str before timing):
  extract  the queries a scraper uses (title, links, headings, metas, images,
           list items under each list), in one pass
  first    the title text only, as a first query
  scan     one selector that matches nothing; shown next to html.encode("utf-8")
           on the same pages, the floor for anything that reads the text
  memory   extract over one document made of all pages, each library in a
           fresh process: peak resident memory above the process's baseline

Throughput is MB/s (10^6 bytes of UTF-8 input per second), the median of the
repeated passes. The libraries of a workload take turns pass by pass, and a
pass goes over the pages as many times as it takes to last --min-pass seconds
(0.15 by default), so the ratios are not decided by the machine's jitter
during a pass of a few milliseconds. Each peer's results are compared with tezu's (agreement.py),
so no side is measured doing less work than the others.
"""

from __future__ import annotations

import argparse
import gc
import json
import os
import platform
import statistics
import subprocess
import sys
import time
from pathlib import Path

BENCH_DIR = Path(__file__).resolve().parent
sys.path.insert(0, str(BENCH_DIR))

from agreement import compare  # noqa: E402
from peers import PEERS, Unavailable  # noqa: E402
from tezu_adapter import Tezu  # noqa: E402

DEFAULT_PAGES = BENCH_DIR.parent.parent / "shared" / "corpus" / "pages"
LIBRARIES = {cls.name: cls for cls in (Tezu, *PEERS)}
TIMED_WORKLOADS = ("extract", "first", "scan")
WORKLOADS = TIMED_WORKLOADS + ("memory",)
FLOOR = "str.encode"
QUICK_EVERY = 4  # --quick takes every 4th page


def log(message):
    print(message, file=sys.stderr, flush=True)


# ---------------------------------------------------------------- corpus


def load_pages(directory, quick):
    files = sorted(Path(directory).glob("*.html"))
    if not files:
        raise SystemExit(f"no *.html pages in {directory}")
    if quick:
        files = files[::QUICK_EVERY]
    # A few pages are not valid UTF-8; replace their bad bytes once, here.
    return [f.read_bytes().decode("utf-8", errors="replace") for f in files]


def utf8_size(pages):
    return sum(len(page.encode("utf-8")) for page in pages)


# ---------------------------------------------------------------- timing


def fresh_copies(pages):
    """New str objects equal to `pages`.

    CPython caches a str's UTF-8 form on the object the first time an
    extension asks for it, and str.encode then just copies that cache. A
    page is parsed once in real use, so every pass gets strs that have never
    been converted, and no library profits from another's (or its own
    earlier) conversion.
    """
    return [page.encode("utf-8").decode("utf-8") for page in pages]


def timed_round(fn, pages):
    """Seconds of one round over fresh copies of `pages` (the copying is not timed)."""
    batch = fresh_copies(pages)
    gc.collect()
    start = time.perf_counter()
    for page in batch:
        fn(page)
    return time.perf_counter() - start


def timed_pass(fn, pages, min_seconds):
    """Seconds per round of one pass: rounds over `pages` until they have
    taken `min_seconds`, so that a fast library is timed over a stretch long
    enough for the machine's jitter to even out."""
    total, rounds = 0.0, 0
    while rounds == 0 or total < min_seconds:
        total += timed_round(fn, pages)
        rounds += 1
    return total / rounds


def measure_interleaved(contenders, pages, args):
    """Median seconds per round of each contender (name -> function).

    The contenders take turns pass by pass, in an order that rotates each
    pass, so a change in the machine's other load falls on all of them alike
    instead of on whichever was being timed. A slow contender sits out the
    remaining passes once it has `min_repeats` of them and they have taken
    `budget` seconds.
    """
    names = list(contenders)
    times = {name: [] for name in names}
    spent = dict.fromkeys(names, 0.0)
    failed = {}
    for i in range(args.repeats):
        order = names[i % len(names):] + names[:i % len(names)]
        for name in order:
            if name in failed or (len(times[name]) >= args.min_repeats and spent[name] > args.budget):
                continue
            start = time.perf_counter()
            try:
                times[name].append(timed_pass(contenders[name], pages, args.min_pass))
            except (KeyboardInterrupt, SystemExit):
                raise
            except BaseException as error:  # tezu's internal errors derive from BaseException
                failed[name] = f"{type(error).__name__}: {error}"
                log(f"    {name} failed: {failed[name]}")
            spent[name] += time.perf_counter() - start
    return {name: (statistics.median(t), t) for name, t in times.items() if name not in failed and t}, failed


def run_timed(libraries, workloads, pages, args):
    size = utf8_size(pages)
    out = {}
    for workload in workloads:
        entry = out[workload] = {"libraries": {}, "agreement": {}}
        results = {}
        contenders = {}
        for name, lib in libraries.items():
            fn = getattr(lib, workload)
            try:
                results[name] = [fn(page) for page in fresh_copies(pages)]  # warm-up, and the answers compared below
            except (KeyboardInterrupt, SystemExit):
                raise
            except BaseException as error:  # tezu's internal errors derive from BaseException
                entry.setdefault("errors", {})[name] = f"{type(error).__name__}: {error}"
                log(f"    {workload} {name} failed: {type(error).__name__}: {error}")
                continue
            contenders[name] = fn
        if workload == "scan":
            contenders[FLOOR] = lambda page: page.encode("utf-8")
        log(f"  {workload:8} {', '.join(contenders)} interleaved")
        measured, failed = measure_interleaved(contenders, pages, args)
        for name, error in failed.items():
            entry.setdefault("errors", {})[name] = error
            results.pop(name, None)
        for name, (median, times) in measured.items():
            row = {"mb_s": size / median / 1e6, "median_s": median, "times_s": times}
            if name == FLOOR:
                entry["floor"] = {"library": FLOOR, **row}
            else:
                entry["libraries"][name] = row
        reference = next(iter(results), None)
        entry["agreement_reference"] = reference
        for name in results:
            if name != reference:
                entry["agreement"][name] = compare(workload, results[reference], results[name],
                                                   raw_attributes=reference == "tezu")
    return out


# ---------------------------------------------------------------- memory


def _status_kib(field):
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError(f"{field} not in /proc/self/status")


def _reset_peak():
    """Restart the peak-RSS count at the current RSS; False where the kernel won't."""
    try:
        with open("/proc/self/clear_refs", "w") as refs:
            refs.write("5")
        return True
    except OSError:
        return False


def memory_child(name, directory, quick):
    """Run in a fresh process: one extract over all pages as one document."""
    pages = load_pages(directory, quick)
    document = "\n".join(pages)
    del pages
    lib = LIBRARIES[name]()
    size = len(document.encode("utf-8"))
    gc.collect()
    baseline = _status_kib("VmRSS")
    exact = _reset_peak()
    start = time.perf_counter()
    result = lib.extract(document)
    seconds = time.perf_counter() - start
    peak = _status_kib("VmHWM")
    items = sum(len(v) for k, v in result.items() if k != "title")
    print(json.dumps({
        "library": name,
        "peak_mb": (peak - baseline) * 1024 / 1e6,
        "baseline_mb": baseline * 1024 / 1e6,
        "peak_exact": exact,
        "document_mb": size / 1e6,
        "seconds": seconds,
        "mb_s": size / seconds / 1e6,
        "items": items,
    }))


def run_memory(names, directory, quick):
    out = {"libraries": {}}
    for name in names:
        log(f"  memory   {name}")
        command = [sys.executable, str(Path(__file__).resolve()), "--memory-child", name,
                   "--pages", str(directory)] + (["--quick"] if quick else [])
        done = subprocess.run(command, capture_output=True, text=True)
        if done.returncode != 0:
            out["libraries"][name] = {"error": done.stderr.strip().splitlines()[-1:]}
            continue
        out["libraries"][name] = json.loads(done.stdout.strip().splitlines()[-1])
    return out


# ---------------------------------------------------------------- report


def _ratio(ours, theirs):
    return f"{ours / theirs:.2f}" if ours and theirs else "-"


def _pct(value):
    return f"{100 * value:.1f}%"


def format_table(report):
    corpus = report["corpus"]
    lines = [
        f"tezu benchmark: {corpus['pages']} pages, {corpus['mb']:.2f} MB of UTF-8"
        f"{' (--quick subset)' if report['config']['quick'] else ''};"
        f" median of up to {report['config']['repeats']} passes",
    ]
    for name, reason in report["skipped"].items():
        lines.append(f"skipped {name}: {reason}")
    header = f"{'workload':9} {'library':11} {'MB/s':>9} {'median s':>9} {'tezu/peer':>9}  {'counts agree':>12} {'values agree':>12}"
    lines += ["", header, "-" * len(header)]
    for workload in TIMED_WORKLOADS:
        entry = report["workloads"].get(workload)
        if not entry:
            continue
        tezu = entry["libraries"].get("tezu", {}).get("mb_s")
        for name, row in entry["libraries"].items():
            ratio = _ratio(tezu, row["mb_s"]) if name != "tezu" else ""
            agree = entry["agreement"].get(name)
            if agree:
                counts, values = _pct(agree["counts_equal"]), _pct(agree["values_equal"])
            else:
                counts = values = "(ref)" if name == entry.get("agreement_reference") else ""
            lines.append(f"{workload:9} {name:11} {row['mb_s']:9.1f} {row['median_s']:9.4f} {ratio:>9}  {counts:>12} {values:>12}")
        for name, error in entry.get("errors", {}).items():
            lines.append(f"{workload:9} {name:11} failed: {error}")
        floor = entry.get("floor")
        if floor:
            lines.append(f"{workload:9} {floor['library']:11} {floor['mb_s']:9.1f} {floor['median_s']:9.4f} {_ratio(tezu, floor['mb_s']):>9}  (the floor)")
    memory = report["workloads"].get("memory")
    if memory:
        doc = next((r["document_mb"] for r in memory["libraries"].values() if "document_mb" in r), None)
        lines += ["", f"memory: extract over one document of {doc or 0:.2f} MB, each library in a fresh process",
                  f"{'library':11} {'peak MB':>9} {'tezu/peer':>9} {'MB/s':>9}"]
        tezu = memory["libraries"].get("tezu", {}).get("peak_mb")
        for name, row in memory["libraries"].items():
            if "error" in row:
                lines.append(f"{name:11} failed: {' '.join(row['error'])}")
                continue
            ratio = _ratio(tezu, row["peak_mb"]) if name != "tezu" else ""
            lines.append(f"{name:11} {row['peak_mb']:9.1f} {ratio:>9} {row['mb_s']:9.1f}")
    reference = next((e.get("agreement_reference") for e in report["workloads"].values() if e.get("agreement_reference")), None)
    lines += [
        "",
        "tezu/peer: tezu's MB/s over the peer's (above 1: tezu is faster); for memory, tezu's peak over the peer's.",
        f"agreement: each peer against {reference}; counts = pages x queries with equal match counts,"
        " values = matched items (attributes decoded, text without whitespace).",
    ]
    return "\n".join(lines)


def library_versions(libraries):
    return {name: getattr(lib, "version", None) for name, lib in libraries.items()}


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true", help="every 4th page and 3 passes: under a minute")
    parser.add_argument("--json", nargs="?", const="-", metavar="PATH", help="write the results as JSON (- for stdout)")
    parser.add_argument("--pages", default=str(DEFAULT_PAGES), help="directory of *.html pages")
    parser.add_argument("--libs", default=",".join(LIBRARIES), help="comma-separated subset of " + ",".join(LIBRARIES))
    parser.add_argument("--workloads", default=",".join(WORKLOADS), help="comma-separated subset of " + ",".join(WORKLOADS))
    parser.add_argument("--repeats", type=int, default=None, help="passes per workload and library (default 7, quick 3)")
    parser.add_argument("--min-repeats", type=int, default=3, help="passes before the time budget may stop a slow library")
    parser.add_argument("--budget", type=float, default=None, help="seconds per workload and library after --min-repeats")
    parser.add_argument("--min-pass", type=float, default=0.15, help="seconds a pass lasts at least (rounds over the pages)")
    parser.add_argument("--memory-child", metavar="LIB", help=argparse.SUPPRESS)
    args = parser.parse_args(argv)
    if args.memory_child:
        memory_child(args.memory_child, args.pages, args.quick)
        return 0
    if args.repeats is None:
        args.repeats = 3 if args.quick else 7
    if args.budget is None:
        args.budget = 2.0 if args.quick else 30.0
    args.min_repeats = min(args.min_repeats, args.repeats)

    names = [n.strip() for n in args.libs.split(",") if n.strip()]
    workloads = [w.strip() for w in args.workloads.split(",") if w.strip()]
    for name in names:
        if name not in LIBRARIES:
            parser.error(f"unknown library {name!r}")
    for workload in workloads:
        if workload not in WORKLOADS:
            parser.error(f"unknown workload {workload!r}")

    libraries, skipped = {}, {}
    for name in names:
        try:
            libraries[name] = LIBRARIES[name]()
        except Unavailable as reason:
            skipped[name] = str(reason)
            log(f"skipping {name}: {reason}")
    if not libraries:
        log("no library to measure")
        return 1

    pages = load_pages(args.pages, args.quick)
    log(f"{len(pages)} pages from {args.pages}")
    report = {
        "corpus": {"directory": str(args.pages), "pages": len(pages), "mb": utf8_size(pages) / 1e6},
        "config": {"quick": args.quick, "repeats": args.repeats, "min_repeats": args.min_repeats, "budget_s": args.budget,
                   "min_pass_s": args.min_pass},
        "machine": {"python": platform.python_version(), "cpu": _cpu_name(), "cores": os.cpu_count()},
        "versions": library_versions(libraries),
        "skipped": skipped,
        "workloads": run_timed(libraries, [w for w in workloads if w != "memory"], pages, args),
    }
    del pages
    if "memory" in workloads:
        report["workloads"]["memory"] = run_memory(list(libraries), args.pages, args.quick)

    if args.json == "-":
        print(json.dumps(report, indent=2))
    else:
        print(format_table(report))
        if args.json:
            Path(args.json).write_text(json.dumps(report, indent=2) + "\n")
            log(f"wrote {args.json}")
    return 0


def _cpu_name():
    try:
        with open("/proc/cpuinfo") as info:
            for line in info:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or None


if __name__ == "__main__":
    sys.exit(main())
