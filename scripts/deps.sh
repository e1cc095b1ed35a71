#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the simulated appliance need.
# Safe to run again: it only calls apt-get when something is missing.
set -euo pipefail
pkgs=(build-essential cmake pkg-config libfuse-dev fuse libssl-dev
      libgtest-dev libgmock-dev libbenchmark-dev python3 python3-cryptography
      util-linux procps kmod clang libclang-rt-dev)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
fi
