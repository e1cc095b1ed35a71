#!/usr/bin/env bash
# package.sh [DIR]: builds the programs for release into DIR (build-package)
# and makes their Debian package there; checks it with lintian when lintian
# is installed (scripts/deps.sh installs it) and fails on any error or
# warning; prints the package's path.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-build-package}
bash "$here/scripts/deps.sh"
bash "$here/scripts/build.sh" "$dir" -DCMAKE_BUILD_TYPE=Release -DVT_TESTS=OFF -DVT_SANITIZE=
rm -f "$here/$dir"/*.deb
(cd "$here/$dir" && cpack -G DEB >/dev/null)
deb=$(ls "$here/$dir"/*.deb)
if command -v lintian >/dev/null; then
  lintian --fail-on error,warning "$deb" >&2 || { echo "lintian found faults in $deb" >&2; exit 1; }
else
  echo "lintian is not installed: the package was not checked." >&2
fi
echo "$deb"
