"""Memory measured with tracemalloc, for the leak and peak checks."""

import gc
import tracemalloc


def traced_growth(call, rounds):
    """Bytes still held after `rounds` calls of `call`, garbage collected before and after."""
    gc.collect()
    tracemalloc.start()
    try:
        before = tracemalloc.get_traced_memory()[0]
        for _ in range(rounds):
            call()
        gc.collect()
        return tracemalloc.get_traced_memory()[0] - before
    finally:
        tracemalloc.stop()


def traced_peak(call):
    """The peak of bytes allocated during one call of `call`."""
    gc.collect()
    tracemalloc.start()
    try:
        tracemalloc.reset_peak()
        call()
        return tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
