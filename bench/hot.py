"""Run one workload of one library over the corpus in a loop, for a profiler.

    perf record -g -o /tmp/tezu.perf python bench/hot.py extract tezu --seconds 10
    perf report -i /tmp/tezu.perf --no-children --sort dso,symbol

Pages are loaded and queries built before the loop. Each pass parses fresh
str copies (see run.fresh_copies); making them (str.encode, bytes.decode)
shows in the profile next to the library's own work.
"""

from __future__ import annotations

import argparse
import sys
import time

from run import DEFAULT_PAGES, LIBRARIES, TIMED_WORKLOADS, fresh_copies, load_pages, utf8_size


def main(argv=None):
    parser = argparse.ArgumentParser(description="loop one workload for profiling")
    parser.add_argument("workload", choices=TIMED_WORKLOADS)
    parser.add_argument("library", choices=list(LIBRARIES))
    parser.add_argument("--seconds", type=float, default=10.0)
    parser.add_argument("--pages", default=str(DEFAULT_PAGES))
    args = parser.parse_args(argv)
    lib = LIBRARIES[args.library]()
    fn = getattr(lib, args.workload)
    pages = load_pages(args.pages, quick=False)
    size = utf8_size(pages)
    passes, start = 0, time.perf_counter()
    while time.perf_counter() - start < args.seconds:
        for page in fresh_copies(pages):
            fn(page)
        passes += 1
    elapsed = time.perf_counter() - start
    print(f"{args.library} {args.workload}: {passes} passes, {passes * size / elapsed / 1e6:.1f} MB/s", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
