#!/usr/bin/env bash
# package_test.sh BUILD-DIR PROGRAM...: `cmake --install` puts every program
# in place, and the Debian package made from the tree holds them, names its
# runtime dependencies, and each program runs (-version) from a copy that
# dpkg-deb -x extracted. Everything happens in one temporary folder, removed
# at the end; the program runs in a private mount namespace with a tmpfs over
# /var/log, so the machine's own log folders are never touched.
set -euo pipefail
build=$1; shift
tmp=$(mktemp -d /tmp/vt-package-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$tmp/installed" >/dev/null
for prog in "$@"; do
  [ -x "$tmp/installed/bin/$prog" ] || fail "cmake --install did not install bin/$prog"
done

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/pkg" >/dev/null
debs=("$tmp"/pkg/*.deb)
[ ${#debs[@]} = 1 ] && [ -f "${debs[0]}" ] || fail "no single package: ${debs[*]}"
deb=${debs[0]}

list=$(dpkg-deb -c "$deb")
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libfuse2 libssl3 fuse; do
  echo "$depends" | tr ',' '\n' | grep -q "^ *$lib\b" || fail "Depends lacks $lib: $depends"
done

dpkg-deb -x "$deb" "$tmp/root"
for prog in "$@"; do
  echo "$list" | grep -q " \./usr/bin/$prog\$" || fail "the package does not hold usr/bin/$prog:"$'\n'"$list"
  out=$(unshare -m sh -c 'mount --make-rprivate / && mount -t tmpfs tmpfs /var/log && mkdir "/var/log/$1" &&
                          exec "$2" -version' sh "$prog" "$tmp/root/usr/bin/$prog") ||
    fail "$prog -version from the extracted package failed: $out"
  echo "$out" | head -1 | grep -q " Version [0-9]" || fail "$prog -version printed: $out"
  # Each program's own edition, not the other's.
  case $prog in
    vtworm) banner="Veltra Kesta WORM Version 2.2" ;;
    vtkesta) banner="Veltra Kesta Version 2.0" ;;
    *) banner="" ;;
  esac
  [ -z "$banner" ] || [ "$(echo "$out" | head -1)" = "$banner"$'\r' ] || fail "$prog -version printed: $out"
  echo "$prog: $(echo "$out" | head -1 | tr -d '\r')"
done
