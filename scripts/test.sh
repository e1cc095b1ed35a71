#!/usr/bin/env bash
# Installs what is missing, builds the tree three ways (plain, ASan+UBSan, TSan)
# and runs every test in each, then replays and briefly runs every fuzz target
# (FUZZ_SECONDS each, default 20, all at once). Exits non-zero when anything
# fails.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
bash scripts/deps.sh
jobs=$(nproc)
status=0
run() {  # run NAME BUILD-DIR [cmake options...]
  local name=$1 dir=$2; shift 2
  echo "=== $name build"
  bash scripts/build.sh "$dir" "$@" >"$dir.log" 2>&1 || { tail -50 "$dir.log"; echo "$name build failed"; status=1; return; }
  echo "=== $name tests"
  (cd "$dir" && ctest --output-on-failure --no-tests=error -j "$jobs" --timeout 600) || status=1
}
run plain      build      -DVT_TESTS=ON
run asan+ubsan build-asan -DVT_TESTS=ON -DVT_SANITIZE=address
run tsan       build-tsan -DVT_TESTS=ON -DVT_SANITIZE=thread
echo "=== fuzz targets"
bash scripts/fuzz.sh "${FUZZ_SECONDS:-20}" || status=1
exit $status
