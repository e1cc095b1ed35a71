#!/usr/bin/env bash
# Installs the Debian packages the build, the tests, the Debian package and
# the simulated appliance need. Safe to run again: it only calls apt-get when
# something is missing. The package checks (lintian, man) are installed when
# the archive has them; without them their tests are skipped, with the reason.
set -euo pipefail
pkgs=(build-essential cmake pkg-config libfuse-dev fuse libssl-dev
      libgtest-dev libgmock-dev libbenchmark-dev python3 python3-cryptography
      util-linux procps kmod clang libclang-rt-dev dpkg-dev gzip)
checks=(lintian man-db groff-base)
missing() {
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || echo "$p"
  done
}
export DEBIAN_FRONTEND=noninteractive
updated=no
install() {
  echo "Installing: $*"
  if [ $updated = no ]; then apt-get update -qq; updated=yes; fi
  apt-get install -y -qq --no-install-recommends "$@" </dev/null
}
mapfile -t need < <(missing "${pkgs[@]}")
if [ ${#need[@]} -gt 0 ]; then install "${need[@]}"; fi
mapfile -t need < <(missing "${checks[@]}")
if [ ${#need[@]} -gt 0 ]; then
  install "${need[@]}" ||
    echo "Could not install ${need[*]}: the checks of the Debian package that need them are skipped." >&2
fi
