#!/usr/bin/env bash
# package_test.sh [--lintian] BUILD-DIR PROGRAM...
#
# Without --lintian: `cmake --install` (into a DESTDIR) puts every program,
# its manual page, the package's copyright and changelog and the programs'
# log folders in place; the Debian package made from the tree holds the same,
# names its runtime dependencies, and each program runs (-version) from a
# copy that dpkg-deb -x extracted. Each manual page renders with no warning
# and names every option the program's own usage text names.
#
# The package installs, removes and purges with dpkg into a root of its own:
# a remove keeps the log folders with the logs and configuration files that
# the programs wrote, a purge takes them away.
#
# With --lintian: the Debian package passes lintian with no error and no
# warning, and its programs are hardened and stripped (--lintian-unhardened:
# stripped, for a tree built without Debian's build flags). Exits 77 (skipped) with the reason when lintian is not installed
# (scripts/deps.sh installs it).
#
# Everything happens in one temporary folder, removed at the end; the program
# runs in a private mount namespace with a tmpfs over /var/log, so the
# machine's own log folders are never touched.
set -euo pipefail
# With pipefail, "echo ... | grep -q" fails whenever grep quits before echo
# has written everything (echo takes SIGPIPE): texts are searched through
# here-strings instead.
lintian_only=no
hardened=yes
case ${1:-} in
--lintian) lintian_only=yes; shift ;;
--lintian-unhardened) lintian_only=yes; hardened=no; shift ;;
esac
build=$1; shift
fail() { echo "FAIL: $*" >&2; exit 1; }

if [ $lintian_only = yes ] && ! command -v lintian >/dev/null; then
  echo "SKIP: lintian is not installed (bash scripts/deps.sh installs it where the archive has it)"
  exit 77
fi

tmp=$(mktemp -d /tmp/vt-package-XXXXXX)
trap 'rm -rf "$tmp"' EXIT

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/pkg" >/dev/null
debs=("$tmp"/pkg/*.deb)
[ ${#debs[@]} = 1 ] && [ -f "${debs[0]}" ] || fail "no single package: ${debs[*]}"
deb=${debs[0]}

if [ $lintian_only = yes ]; then
  # lintian says on stderr that it runs as root; its findings go to stdout.
  # No error and no warning; of the pedantic and informational tags, none
  # of a program built without Debian's hardening or stripping.
  # Its own temporary folders (it leaves some behind) go into ours.
  all=$(TMPDIR="$tmp" lintian -I --pedantic "$deb" 2>/dev/null) || true
  if [ $hardened = yes ]; then
    out=$(grep -E '^[EW]: |: (hardening-no-|binary-has-unneeded-section|unstripped-binary)' <<<"$all") || true
    verdict="no error, no warning, hardened and stripped"
  else
    out=$(grep -E '^[EW]: |: (binary-has-unneeded-section|unstripped-binary)' <<<"$all") || true
    verdict="no error, no warning, stripped (hardening not asked: this tree is built without Debian's build flags)"
  fi
  echo "lintian $(dpkg-deb -f "$deb" Package) $(dpkg-deb -f "$deb" Version): ${out:-$verdict}"
  [ -z "$out" ] || fail "lintian reports:"$'\n'"$out"
  exit 0
fi

# What an installed tree holds besides the programs, below the prefix
# (man pages, doc) and at fixed places (the log folders).
check_tree() {  # check_tree ROOT PREFIX WHAT
  local root=$1 prefix=$2 what=$3 prog
  for prog in "${programs[@]}"; do
    [ -x "$root$prefix/bin/$prog" ] || fail "$what lacks $prefix/bin/$prog"
    [ -f "$root$prefix/share/man/man1/$prog.1.gz" ] || fail "$what lacks $prefix/share/man/man1/$prog.1.gz"
    [ -d "$root/var/log/$prog" ] || fail "$what lacks /var/log/$prog"
    [ "$(stat -c %a "$root/var/log/$prog")" = 755 ] ||
      fail "$what: /var/log/$prog has mode $(stat -c %a "$root/var/log/$prog"), not 755"
  done
  for doc in copyright changelog.gz; do
    [ -f "$root$prefix/share/doc/veltra-client/$doc" ] || fail "$what lacks $prefix/share/doc/veltra-client/$doc"
  done
}
programs=("$@")

DESTDIR="$tmp/installed" cmake --install "$build" --prefix /opt/vt >/dev/null
check_tree "$tmp/installed" /opt/vt "cmake --install"

list=$(dpkg-deb -c "$deb")
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libfuse2 libssl3 fuse; do
  grep -q "^ *$lib\b" <<<"${depends//,/$'\n'}" || fail "Depends lacks $lib: $depends"
done
for prog in "$@"; do
  grep -Eq "^drwxr-xr-x root/root .* \./var/log/$prog/\$" <<<"$list" ||
    fail "the package lacks /var/log/$prog as root's folder, mode 0755:"$'\n'"$list"
done
dpkg-deb -x "$deb" "$tmp/root"
check_tree "$tmp/root" /usr "the package"

# Install, remove and purge into a root of the test's own: dpkg keeps its
# database and log there, and the maintainer scripts run without chroot with
# DPKG_ROOT pointing at it. The machine's packages play no part, so the
# dependencies are not looked at.
dpkg_root() {
  dpkg --root="$tmp/dpkg" --log="$tmp/dpkg.log" --force-script-chrootless --force-depends "$@" >"$tmp/dpkg.out" 2>&1 ||
    fail "dpkg $* failed:"$'\n'"$(cat "$tmp/dpkg.out")"
}
mkdir -p "$tmp/dpkg/var/lib/dpkg/info" "$tmp/dpkg/var/lib/dpkg/updates" "$tmp/dpkg/var/lib/dpkg/triggers" \
         "$tmp/dpkg/var/log/other"
touch "$tmp/dpkg/var/lib/dpkg/status" "$tmp/dpkg/var/lib/dpkg/available" "$tmp/dpkg/var/log/other/kept.log"
dpkg_root -i "$deb"
check_tree "$tmp/dpkg" /usr "dpkg -i"
# What the programs leave: the configuration file, a temporary copy of it
# from a save that was cut short, a month folder with a day log.
left=()
for prog in "$@"; do
  case $prog in vtworm) conf=worm.conf ;; vtkesta) conf=kesta.conf ;; *) conf=$prog.conf ;; esac
  mkdir "$tmp/dpkg/var/log/$prog/202701"
  for f in "$conf" "$conf.tmp.4242.0" 202701/04.log; do
    echo kept >"$tmp/dpkg/var/log/$prog/$f"
    left+=("/var/log/$prog/$f")
  done
done
dpkg_root -r veltra-client
for prog in "$@"; do
  [ ! -e "$tmp/dpkg/usr/bin/$prog" ] || fail "dpkg -r left /usr/bin/$prog"
done
for f in "${left[@]}"; do
  [ "$(cat "$tmp/dpkg$f" 2>/dev/null)" = kept ] || fail "dpkg -r took $f away"
done
dpkg_root -P veltra-client
for prog in "$@"; do
  [ ! -e "$tmp/dpkg/var/log/$prog" ] || fail "dpkg -P left /var/log/$prog:"$'\n'"$(find "$tmp/dpkg/var/log/$prog")"
done
[ -f "$tmp/dpkg/var/log/other/kept.log" ] || fail "dpkg -P took /var/log/other/kept.log away"
dpkg_root -i "$deb"
for prog in "$@"; do
  [ -z "$(ls -A "$tmp/dpkg/var/log/$prog")" ] || fail "a new install after a purge finds /var/log/$prog not empty"
done
echo "dpkg -i, -r, -P: a remove keeps the logs and configuration files, a purge takes them away"

for prog in "$@"; do
  out=$(unshare -m sh -c 'mount --make-rprivate / && mount -t tmpfs tmpfs /var/log && mkdir "/var/log/$1" &&
                          exec "$2" "$3"' sh "$prog" "$tmp/root/usr/bin/$prog" -version) ||
    fail "$prog -version from the extracted package failed: $out"
  grep -q " Version [0-9]" <<<"${out%%$'\n'*}" || fail "$prog -version printed: $out"
  # Each program's own edition, not the other's.
  case $prog in
    vtworm) banner="Veltra Kesta WORM Version 2.2" ;;
    vtkesta) banner="Veltra Kesta Version 2.0" ;;
    *) banner="" ;;
  esac
  [ -z "$banner" ] || [ "$(echo "$out" | head -1)" = "$banner"$'\r' ] || fail "$prog -version printed: $out"
  echo "$prog: $(echo "$out" | head -1 | tr -d '\r')"

  # The manual page: no warning from man, and every option of the usage
  # text, and the setup's own options, named in it.
  page="$tmp/root/usr/share/man/man1/$prog.1.gz"
  if command -v man >/dev/null; then
    LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" >/dev/null 2>"$tmp/man.err" || fail "man -l $page failed"
    [ ! -s "$tmp/man.err" ] || fail "man --warnings on $prog.1:"$'\n'"$(cat "$tmp/man.err")"
  else
    echo "man is not installed: $prog.1 was not rendered"
  fi
  # The source with its escaped minus signs plain (the rendered text breaks
  # words at line ends).
  text=$(gzip -dc "$page" | sed 's/\\-/-/g')
  usage=$(unshare -m sh -c 'mount --make-rprivate / && mount -t tmpfs tmpfs /var/log && mkdir "/var/log/$1" &&
                            exec "$2" "$3"' sh "$prog" "$tmp/root/usr/bin/$prog" -help)
  options=$( { echo "$usage" | grep -oE '(^|[ [<])-[a-z]+' | grep -oE -- '-[a-z]+'; printf '%s\n' -a -d -i -g; } |
            sort -u)
  [ "$(echo "$options" | wc -l)" -ge 10 ] || fail "$prog -help names too few options: $usage"
  for opt in $options; do
    grep -qE -- "(^|[^a-z-])$opt([^a-z]|\$)" <<<"$text" || fail "$prog.1 does not name $opt"
  done
  for name in "/var/log/$prog" "EXIT STATUS" fuse.vtkesta chown; do
    grep -q -- "$name" <<<"$text" || fail "$prog.1 does not tell of $name"
  done
done
