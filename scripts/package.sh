#!/usr/bin/env bash
# package.sh [DIR]: builds the programs for release into DIR (build-package),
# with Debian's build flags, and makes their Debian package there; checks it
# with lintian when lintian is installed (scripts/deps.sh installs it) and
# fails on any error or warning. What the set-up, the build and CPack say
# goes to DIR/package.log; the script prints any compiler warning, lintian's
# findings and verdict on standard error and the package's path on standard
# output.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-build-package}
mkdir -p "$here/$dir"
log="$here/$dir/package.log"
: >"$log"

# step WHAT COMMAND...: runs the command with its output in the log; when it
# fails, says so with the log's last lines and ends the script.
step() {
  local what=$1; shift
  echo "== $what" >>"$log"
  if ! "$@" >>"$log" 2>&1 </dev/null; then
    echo "$what failed; the last lines of $log:" >&2
    tail -n 25 "$log" >&2
    exit 1
  fi
}

echo "Building for release into $dir/ (the build's output goes to $log)" >&2
step "The set-up of the Debian packages" bash "$here/scripts/deps.sh"
step "The build" bash "$here/scripts/build.sh" "$dir" -DCMAKE_BUILD_TYPE=Release -DVT_TESTS=OFF -DVT_SANITIZE= \
  -DVT_DEBIAN_BUILDFLAGS=ON
rm -f "$here/$dir"/*.deb
# A compiler warning is shown, not left in the log.
if grep -q 'warning:' "$log"; then
  echo "The build gave compiler warnings:" >&2
  grep 'warning:' "$log" >&2
fi
step "The packaging (CPack)" bash -c 'cd "$1" && cpack -G DEB' sh "$here/$dir"
deb=$(ls "$here/$dir"/*.deb)

if command -v lintian >/dev/null; then
  # lintian says on standard error that it runs as root; its findings go to
  # standard output.
  status=0
  findings=$(lintian -I --pedantic --fail-on error,warning "$deb" 2>>"$log") || status=$?
  [ -z "$findings" ] || echo "$findings" >&2
  if [ $status != 0 ]; then
    echo "lintian: failed (an error or a warning above)" >&2
    exit 1
  fi
  if [ -z "$findings" ]; then
    echo "lintian: passed, with no finding" >&2
  else
    echo "lintian: passed (no error, no warning; the notes above are informational)" >&2
  fi
else
  echo "lintian is not installed: the package was not checked." >&2
fi
echo "$deb"
