// Case scripts that both programs' end-to-end tests run as they stand: they
// use only the common prelude and each program's do_mount and do_unmount.
#pragma once

namespace e2e {

// A listing is whole or fails: an entry the appliance names without a name
// or with '/' fails `ls` with EIO and a log line naming the folder; "." and
// a name longer than Linux takes are left out and the rest is listed.
inline const char* const kListingWholeOrFailed = R"SH(
mkdir "$B/d"
for i in $(seq 12); do echo "$i" > "$B/d/f$i"; done
do_mount
ls "$M/d" > /tmp/work/all || fail "ls: $(cat /tmp/work/all)"
[ "$(wc -l < /tmp/work/all)" = 12 ] || fail "ls lists $(wc -l < /tmp/work/all) names"
for name in '""' '"x/y"'; do
  simctl fault F102 fields "fields={\"vFound\": true, \"vName\": $name}"
  ls "$M/d" > /tmp/work/ls.out 2> /tmp/work/ls.err && fail "ls with the name $name succeeded: $(tr '\n' ' ' < /tmp/work/ls.out)"
  grep -q 'Input/output error' /tmp/work/ls.err || fail "ls with the name $name: $(cat /tmp/work/ls.err)"
done
[ "$(grep -rh "entry of /d without a name or with a '/'" /var/log/vt* | wc -l)" = 2 ] || fail "the log: $(cat /var/log/vt*/*/*.log)"
long=$(printf 'n%.0s' $(seq 256))
for name in '"."' "\"$long\""; do
  simctl fault F102 fields "fields={\"vFound\": true, \"vName\": $name}"
  ls "$M/d" > /tmp/work/ls.out 2> /tmp/work/ls.err || fail "ls with the name $name: $(cat /tmp/work/ls.err)"
  # The entry the answer stood for is the one name missing.
  [ "$(wc -l < /tmp/work/ls.out)" = 11 ] || fail "ls with the name $name lists $(wc -l < /tmp/work/ls.out) names"
done
grep -rqF "/d holds an entry whose name is longer than 255 bytes; it is not listed: $long" /var/log/vt* || fail "the long name is not logged"
ls "$M/d" | cmp -s - /tmp/work/all || fail "the folder lists otherwise afterwards"
do_unmount
)SH";

} // namespace e2e
