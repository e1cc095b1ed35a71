#!/usr/bin/env bash
# build.sh DIR [cmake options...]: configures and builds the tree into DIR.
# The tree is what the command line says: VT_TESTS, VT_SANITIZE, VT_BENCH
# and VT_FUZZ not given take their defaults (tests, no sanitizer, no
# benchmarks, no fuzz targets), never what an earlier configure left in
# DIR's cache. CMAKE_BUILD_PARALLEL_LEVEL, when set, is the number of jobs
# (default: one per processor).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
dir=$1; shift
cmake -S "$here" -B "$here/$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVT_TESTS=ON -DVT_SANITIZE= -DVT_BENCH=OFF -DVT_FUZZ=OFF "$@" >/dev/null
cmake --build "$here/$dir" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
