#!/usr/bin/env bash
# package.sh [DIR]: builds the programs for release into DIR (build-package)
# and makes their Debian package there; prints the package's path.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-build-package}
bash "$here/scripts/deps.sh"
bash "$here/scripts/build.sh" "$dir" -DCMAKE_BUILD_TYPE=Release -DVT_TESTS=OFF -DVT_SANITIZE=
(cd "$here/$dir" && cpack -G DEB >/dev/null)
ls "$here/$dir"/*.deb
