#!/usr/bin/env bash
# Builds the core and its C++ suites with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs them under ctest.
#   TEZU_SANITIZE_DIR  build folder (default build/sanitize)
#   TEZU_SANITIZE_CXX  compiler (default clang++ when present, else g++)
#   TEZU_SANITIZE_PYTHON=0  skip the Python suite against the instrumented module
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=$(nproc)
BUILD=${TEZU_SANITIZE_DIR:-build/sanitize}

if [ -z "${TEZU_SANITIZE_CXX:-}" ]; then
  if command -v clang++ >/dev/null 2>&1; then TEZU_SANITIZE_CXX=clang++; else TEZU_SANITIZE_CXX=g++; fi
fi

# Leak checking stays on for our own allocations. The embedded interpreter of
# the binding-layer suite keeps its objects until exit by design; those are
# not ours to report (reference leaks are checked from Python instead).
mkdir -p "$BUILD"
SUPP="$(cd "$BUILD" && pwd)/lsan.supp"
printf 'leak:libpython3\nleak:_PyObject_Malloc\nleak:_PyObject_Realloc\nleak:PyThread_allocate_lock\n' >"$SUPP"
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$SUPP:print_suppressions=0}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

WITH_PYTHON=${TEZU_SANITIZE_PYTHON:-1}
PY=$(command -v python3)

echo "== Sanitizer build ($TEZU_SANITIZE_CXX, ASan+UBSan) in $BUILD"
cmake -S . -B "$BUILD" -G Ninja -DTEZU_TESTS=ON -DTEZU_SANITIZE=ON -DTEZU_WERROR=ON \
  -DTEZU_PYTHON="$([ "$WITH_PYTHON" = 1 ] && echo ON || echo OFF)" -DPython_EXECUTABLE="$PY" \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER="$TEZU_SANITIZE_CXX" \
  -DCMAKE_CXX_FLAGS="-O1 -g" >/dev/null
cmake --build "$BUILD" -j "$JOBS"
ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS"

[ "$WITH_PYTHON" = 1 ] || exit 0
# The interpreter itself is not instrumented: the sanitizer runtime is
# preloaded, and Python's small-object allocator is bypassed so that freed
# and overrun Python objects are caught too.
case "$TEZU_SANITIZE_CXX" in
  *clang*) RUNTIME=$("$TEZU_SANITIZE_CXX" -print-file-name=libclang_rt.asan-x86_64.so) ;;
  # The C++ runtime goes in first too, or the runtime's exception hook finds
  # no real __cxa_throw in the interpreter (which does not link it).
  *) RUNTIME="$("$TEZU_SANITIZE_CXX" -print-file-name=libasan.so) $("$TEZU_SANITIZE_CXX" -print-file-name=libstdc++.so)" ;;
esac
MODULE_DIR="$(cd "$BUILD" && pwd)/module"
rm -rf "$MODULE_DIR" && mkdir -p "$MODULE_DIR"
cp "$BUILD"/tezu*.so src/python/tezu.pyi "$MODULE_DIR"/
"$PY" -m pip install -q --disable-pip-version-check pytest numpy
echo "== Python suite against the instrumented module"
# mypy reads MYPYPATH, not PYTHONPATH, for the stub beside the module.
export LD_PRELOAD="$RUNTIME" PYTHONMALLOC=malloc PYTHONPATH="$MODULE_DIR" MYPYPATH="$MODULE_DIR"
export ASAN_OPTIONS="detect_leaks=0:${ASAN_OPTIONS#detect_leaks=1:}"
"$PY" -c "import sys, tezu; sys.exit(not tezu.__file__.startswith(sys.argv[1]))" "$MODULE_DIR"
# The allocation-growth threshold of that one test is tuned for the usual
# allocator, not the instrumented one. The Dask test's worker processes would
# each start under the preloaded runtime to parse what the corpus test parses
# here already: it runs with the plain module.
"$PY" -m pytest -q -p no:cacheprovider tests/python \
  --deselect tests/python/test_lifetimes.py::test_no_python_objects_are_leaked \
  --deselect tests/python/test_dask.py
