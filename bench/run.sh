#!/usr/bin/env bash
# run.sh [BUILD_DIR]: builds the benchmarks (default folder build-bench) and
# runs the AES benchmark twice: as OpenSSL finds the processor, and with
# OpenSSL's AES instructions masked. Prints the speed ratios at the end.
# Then, as root, the mount benchmark (mount_bench.sh) in a private mount
# namespace. VTWORM=PATH measures another build of the client there;
# BENCH_ARGS="--rounds 5 ..." passes options to mount_bench.py;
# BENCH_APPLIANCE=terse runs it against appliances that answer tersely;
# BENCH_ONLY=mount or BENCH_ONLY=aes runs one part.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-build-bench}
bash "$here/scripts/build.sh" "$dir" -DVT_BENCH=ON -DVT_TESTS=OFF
exe="$here/$dir/bench/aes_bench"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

if [ "${BENCH_ONLY:-}" != mount ]; then
echo "== OpenSSL as configured for this processor"
"$exe" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
       --benchmark_out="$out/native.json" --benchmark_out_format=json
echo
echo "== OpenSSL with its AES instructions masked (OPENSSL_ia32cap=~0x200000200000000)"
OPENSSL_ia32cap="~0x200000200000000" "$exe" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
       --benchmark_out="$out/masked.json" --benchmark_out_format=json
echo

python3 - "$out/native.json" "$out/masked.json" <<'PY'
import json, sys
def medians(path):
    rates = {}
    for b in json.load(open(path))["benchmarks"]:
        if b.get("aggregate_name") == "median":
            rates[b["run_name"]] = b["bytes_per_second"] / 2**20
    return rates
for label, path in (("unmasked", sys.argv[1]), ("masked", sys.argv[2])):
    r = medians(path)
    for op in ("encrypt", "decrypt"):
        mine, ref = r["BM_realaes_" + op], r["BM_openssl_" + op]
        print(f"{label:9} {op}: realaes {mine:8.1f} MiB/s  openssl {ref:8.1f} MiB/s  ratio {mine / ref:.2f}")
PY
fi

if [ "${BENCH_ONLY:-}" != aes ]; then
  echo
  echo "== The mount on the simulated appliance against the null file system"
  echo "machine: $(nproc) processors, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //'), $(date -u '+%Y-%m-%d %H:%M UTC')"
  unshare -m --propagation private bash "$here/bench/mount_bench.sh" "$here/$dir"
fi
