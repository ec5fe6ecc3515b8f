#!/usr/bin/env bash
# Installs what the tests need, builds, and runs every C++ and Python suite.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
JOBS=$(nproc)

need_apt=()
dpkg -s libgtest-dev >/dev/null 2>&1 || need_apt+=(libgtest-dev)
command -v g++ >/dev/null 2>&1 || need_apt+=(g++)
if [ ${#need_apt[@]} -gt 0 ]; then
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${need_apt[@]}"
fi
python3 -m pip install -q --disable-pip-version-check cmake ninja scikit-build-core

echo "== C++ core suites"
cmake -S . -B build/tests -G Ninja -DTEZU_TESTS=ON -DTEZU_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/tests -j "$JOBS"
ctest --test-dir build/tests --output-on-failure -j "$JOBS"
bash tools/run_sanitizers.sh
bash tools/run_fuzz.sh

echo "== Python module (abi3 wheel)"
rm -rf build/wheel
python3 -m pip wheel -q --disable-pip-version-check --no-deps -C cmake.define.TEZU_WERROR=ON -w build/wheel .
WHEEL=$(ls build/wheel/tezu-*.whl)
python3 -c '
import sys, zipfile
names = zipfile.ZipFile(sys.argv[1]).namelist()
sys.exit(None if any(n.endswith(".dist-info/licenses/LICENSE") for n in names) else f"no LICENSE in {names}")
' "$WHEEL"
# dask[distributed] for the cluster test on this interpreter only: the
# further ones below check the same wheel, and that test skips there.
python3 -m pip install -q --disable-pip-version-check pytest numpy mypy 'dask[distributed]'
python3 -m pip install -q --disable-pip-version-check --force-reinstall --no-deps "$WHEEL"

echo "== Python suite on $(python3 --version)"
python3 -m pytest -q tests/python --deselect tests/python/test_dask.py
# By itself, so that the log names it with its outcome and time.
echo "== The guide's Dask snippet on a local cluster"
python3 -m pytest -v -rs --durations=1 tests/python/test_dask.py

# The same abi3 wheel under every further CPython 3.10+ that pyenv offers.
if command -v pyenv >/dev/null 2>&1; then
  main_version=$(python3 -c 'import sys; print("%d.%d" % sys.version_info[:2])')
  for v in $(pyenv versions --bare 2>/dev/null); do
    case "$v" in 3.1[0-9]*|3.[2-9][0-9]*) ;; *) continue ;; esac
    py="$(pyenv root)/versions/$v/bin/python3"
    [ -x "$py" ] || continue
    mm=$("$py" -c 'import sys; print("%d.%d" % sys.version_info[:2])')
    [ "$mm" = "$main_version" ] && continue
    venv="$ROOT/build/venv-$v"
    [ -x "$venv/bin/python" ] || "$py" -m venv "$venv"
    "$venv/bin/python" -m pip install -q --disable-pip-version-check pytest numpy mypy
    "$venv/bin/python" -m pip install -q --disable-pip-version-check --force-reinstall --no-deps "$WHEEL"
    echo "== Python suite on $("$venv/bin/python" --version)"
    (cd "$ROOT" && "$venv/bin/python" -m pytest -q tests/python)
  done
fi
