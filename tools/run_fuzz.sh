#!/usr/bin/env bash
# Builds the libFuzzer targets of tools/fuzz (clang, ASan+UBSan) and runs each
# for a bounded time on seeds made from the corpus pages and test literals.
#   TEZU_FUZZ_SECONDS  seconds per target (default 60)
#   TEZU_FUZZ_DIR      build folder (default build/fuzz)
#   TEZU_FUZZ_TARGETS  space-separated subset (default: every fuzz_* target)
# Targets run side by side. A crash, leak, mismatch or hung input fails the
# run; the input is kept under $TEZU_FUZZ_DIR/artifacts and printed base64.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
SECONDS_EACH=${TEZU_FUZZ_SECONDS:-60}
BUILD=${TEZU_FUZZ_DIR:-build/fuzz}
JOBS=$(nproc)

fuzzer_runtime() { [ -f "$(clang++ -print-file-name=libclang_rt.fuzzer-x86_64.a 2>/dev/null)" ]; }
if ! command -v clang++ >/dev/null 2>&1 || ! fuzzer_runtime; then
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends clang libclang-rt-14-dev
fi

echo "== Fuzz targets ($SECONDS_EACH s each) in $BUILD"
cmake -S . -B "$BUILD" -G Ninja -DTEZU_FUZZ=ON -DTEZU_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$BUILD" -j "$JOBS"
BUILD=$(cd "$BUILD" && pwd)
rm -rf "$BUILD/seeds" "$BUILD/artifacts"
python3 tools/fuzz/make_seeds.py "$BUILD/seeds" "$ROOT/../shared/corpus/pages" "$ROOT"
mkdir -p "$BUILD/artifacts" "$BUILD/logs"

targets=${TEZU_FUZZ_TARGETS:-$(cd "$BUILD" && ls fuzz_* | grep -v '\.' || true)}
declare -A pids
for t in $targets; do
  name=${t#fuzz_}
  case "$name" in
    selector) dict=tools/fuzz/selector.dict; max_len=512 ;;
    query) dict="$BUILD/query.dict"; max_len=4096
           cat tools/fuzz/selector.dict tools/fuzz/html.dict >"$dict" ;;
    *) dict=tools/fuzz/html.dict; max_len=4096 ;;
  esac
  mkdir -p "$BUILD/corpus/$name"
  # The outer limit catches an input that hangs past libFuzzer's own timeout.
  timeout --kill-after=30 $((SECONDS_EACH + 180)) \
    env ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$BUILD/$t" -max_total_time="$SECONDS_EACH" -timeout=60 -rss_limit_mb=6144 -max_len="$max_len" \
      -dict="$dict" -artifact_prefix="$BUILD/artifacts/$name-" -print_final_stats=1 \
      "$BUILD/corpus/$name" "$BUILD/seeds/$name" >"$BUILD/logs/$name.log" 2>&1 &
  pids[$name]=$!
done

failed=0
for name in "${!pids[@]}"; do
  if wait "${pids[$name]}"; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$BUILD/logs/$name.log" | grep -o '[0-9]*$' || echo '?')
    cov=$(grep -o 'cov: [0-9]*' "$BUILD/logs/$name.log" | tail -1 || true)
    echo "fuzz $name: ok, $runs inputs, $cov"
  else
    failed=1
    echo "fuzz $name: FAILED (log $BUILD/logs/$name.log)"
    grep -v '^"' "$BUILD/logs/$name.log" | tail -60
    for a in "$BUILD/artifacts/$name-"*; do
      [ -f "$a" ] || continue
      echo "input $a (base64):"
      base64 -w0 "$a" | head -c 20000
      echo
    done
  fi
done
exit $failed
