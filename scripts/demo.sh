#!/usr/bin/env bash
# The main job: builds vtworm and shows its usage.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
bash scripts/deps.sh
bash scripts/build.sh build -DVT_TESTS=OFF >build.log 2>&1 || { tail -50 build.log; exit 1; }
mkdir -p /var/log/vtworm
./build/vtworm -help
