"""Extract from every page of a folder on every core.

    python examples/parallel.py PAGES_DIR [--workers N] [--jsonl OUT]

`tezu.parse` holds the interpreter lock for its whole pass, so threads take
turns; processes parse side by side. Query objects stay in the process that
built them (they cannot be pickled), so each worker builds its queries once,
in the pool's initializer, and every page it is given reuses them. Workers
read the files themselves and send back plain Python values, so only paths
and small results cross between processes.
"""

import argparse
import json
import os
import sys
import time
from concurrent.futures import ProcessPoolExecutor
from pathlib import Path

from extract import build_queries, decode_page, extract

_queries = None  # this worker's queries, built once by init_worker


def init_worker():
    global _queries
    _queries = build_queries()


def extract_file(path):
    data = Path(path).read_bytes()
    return str(path), len(data), extract(decode_page(data), _queries)


def usable_cores():
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:  # not on Linux
        return os.cpu_count() or 1


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("pages", type=Path, help="a folder of *.html pages")
    parser.add_argument("--workers", type=int, default=usable_cores(), help="processes (default: every usable core)")
    parser.add_argument("--jsonl", type=Path, help="write one JSON line per page here")
    args = parser.parse_args(argv)

    paths = sorted(args.pages.glob("*.html"))
    if not paths:
        parser.error(f"no *.html pages in {args.pages}")
    out = args.jsonl.open("w", encoding="utf-8") if args.jsonl else None
    start = time.perf_counter()
    total_bytes = links = 0
    with ProcessPoolExecutor(max_workers=args.workers, initializer=init_worker) as pool:
        # A few pages per task keeps the workers busy without one slow page
        # holding back a large batch.
        chunk = max(1, len(paths) // (args.workers * 8))
        for path, size, result in pool.map(extract_file, paths, chunksize=chunk):
            total_bytes += size
            links += len(result["links"])
            if out:
                out.write(json.dumps({"page": path, **result}, ensure_ascii=False) + "\n")
    seconds = time.perf_counter() - start
    if out:
        out.close()
    print(f"{len(paths)} pages, {total_bytes / 1e6:.2f} MB, {links} links "
          f"on {args.workers} worker processes in {seconds:.2f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
