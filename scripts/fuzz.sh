#!/usr/bin/env bash
# fuzz.sh [SECONDS] [TARGET...]: builds the libFuzzer targets (clang,
# ASan + UBSan) into build-fuzz, replays each target's kept inputs
# (fuzz/corpus/<target>: the seeds taken from the tests' golden vectors and
# every input that once found a fault) and then fuzzes each target for
# SECONDS (default 60); all targets at once, each in one process.
# New inputs go to a working corpus in build-fuzz/corpus/<target>, never
# into the source tree; a crash, hang or sanitizer report stops that target,
# leaves its input in build-fuzz/findings/<target> and makes the script exit
# non-zero. Logs: build-fuzz/<target>.log. FUZZ_DIR names another tree.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
seconds=${1:-60}
shift || true
dir=${FUZZ_DIR:-build-fuzz}
CC=clang CXX=clang++ bash scripts/build.sh "$dir" -DVT_FUZZ=ON -DVT_TESTS=OFF >"$dir.log" 2>&1 ||
  { tail -50 "$dir.log"; echo "fuzz build failed"; exit 1; }
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for d in fuzz/corpus/*/; do targets+=("$(basename "$d")"); done
fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# fuzz_one TARGET: prints one line of outcome; non-zero on a fault.
fuzz_one() {
  local t=$1
  local bin="$here/$dir/fuzz/$t" kept="$here/fuzz/corpus/$t"
  local work="$here/$dir/corpus/$t" findings="$here/$dir/findings/$t" run="$here/$dir/run/$t"
  local log="$here/$dir/$t.log"
  [ -x "$bin" ] || { echo "=== $t: no such fuzz target"; return 1; }
  rm -rf "$run"
  mkdir -p "$work" "$findings" "$run"
  # Every kept input once: a fault mended earlier stays mended.
  if ! (cd "$run" && "$bin" -rss_limit_mb=2048 -timeout=10 "$kept"/*) >"$log.replay" 2>&1; then
    echo "=== $t: a kept input fails again (log: $log.replay)"
    grep -E 'ERROR|SUMMARY|runtime error|deadly|Running' "$log.replay" | tail -20 || true
    return 1
  fi
  # The first directory takes the new inputs; the kept ones are only read.
  if ! (cd "$run" && nice -n 5 "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -max_len=65536 -print_final_stats=1 -artifact_prefix="$findings/" "$work" "$kept") >"$log" 2>&1; then
    echo "=== $t: FOUND a fault (input in $findings, log: $log)"
    grep -E 'ERROR|SUMMARY|runtime error|deadly|Test unit written' "$log" | head -20 || true
    return 1
  fi
  local execs
  execs=$(awk '/stat::number_of_executed_units/ {s += $2} END {print s + 0}' "$log")
  echo "=== $t: ${seconds} s, ${execs} executions, no fault"
}

pids=()
for t in "${targets[@]}"; do
  fuzz_one "$t" >"$dir/$t.outcome" 2>&1 &
  pids+=($!)
done
status=0
for i in "${!pids[@]}"; do
  wait "${pids[$i]}" || status=1
  cat "$dir/${targets[$i]}.outcome"
  rm -f "$dir/${targets[$i]}.outcome"
done
exit $status
