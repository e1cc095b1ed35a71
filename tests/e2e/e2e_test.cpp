// vtworm end to end: the appliance (simulated) mounted with "vtworm -mount"
// and used by ordinary programs, each case as root in a private mount
// namespace (see NamespaceRun.h). The daemon runs as built, so from a
// sanitizer build tree it is sanitized; its reports go to files that fail
// the case.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

#include "MountFixture.h"
#include "NamespaceRun.h"
#include "SharedCases.h"
#include "SimHarness.h"

namespace {

// Shell helpers of the vtworm cases, after the common ones.
const char* const kPrelude = R"SH(

count_mounts() {
  awk -v m="$1" -v t="$2" '$5 == m { for (i = 7; i <= NF; i++) if ($i == "-" && $(i + 1) == t) n++ } END { print n + 0 }' /proc/self/mountinfo
}
# vtworm -mount: exact console bytes, exit status 0, the FUSE mount in place.
do_mount() {
  local mp=${1:-$M} rc
  "$VTWORM" -mount "$mp" -addr 127.0.0.1 -port "$PORT" > "$OUT/console.bin" 2>&1
  rc=$?
  [ $rc = 0 ] || fail "vtworm exited with $rc: $(cat "$OUT/console.bin")"
  printf "Mounting the kesta storage 127.0.0.1:%s to the '%s'...\r\n" "$PORT" "$mp" > "$OUT/console.want"
  cmp -s "$OUT/console.bin" "$OUT/console.want" || fail "console bytes: $(od -c "$OUT/console.bin")"
  [ "$(top_type "$mp")" = fuse.vtkesta ] || fail "no fuse.vtkesta mount at $mp: $(cat /proc/self/mountinfo)"
}
# A new appliance on the same ports and folder, once the one before is gone
# (stopped or killed): its port may take a moment to come free, and until
# then an attempt ends without READY. Every attempt writes into fresh files
# of its own, so the READY line found is the line of the process this
# attempt started; an attempt given up has ended and been reaped before the
# next one starts.
sim_start() {
  local pid ready err until=$((SECONDS + 40))
  while :; do
    ready=$(mktemp /tmp/work/sim-XXXXXX.ready) && err=${ready%.ready}.err || fail "no file for the READY line"
    /usr/bin/python3 "$(dirname "$SIMCTL")/appliance.py" --root "$B" --port "$PORT" \
      --control-port "$SIM_CONTROL_PORT" --lifetime 300 > "$ready" 2> "$err" < /dev/null &
    pid=$!
    while kill -0 "$pid" 2> /dev/null && ! grep -q '^READY' "$ready" && [ $SECONDS -lt $until ]; do sleep 0.02; done
    if grep -qx "READY $PORT $SIM_CONTROL_PORT" "$ready"; then
      rm -f "$ready" "$err"
      return 0
    fi
    kill -KILL "$pid" 2> /dev/null
    wait "$pid" 2> /dev/null
    [ $SECONDS -lt $until ] || fail "the appliance did not start again: $(cat "$ready" "$err")"
    rm -f "$ready" "$err"
    sleep 0.05
  done
}
# The appliance stops and comes back on its port: it forgets every handle.
sim_restart() {
  simctl stop
  sim_start
}
# How many entries of the appliance's journal (JSON on stdin) match a Python
# condition on e.
count_entries() {
  /usr/bin/python3 -c 'import json, sys
print(sum(1 for e in json.load(sys.stdin)["entries"] if eval(sys.argv[1])))' "$1"
}
handles_held() {
  simout raw '{"cmd": "handles"}' | /usr/bin/python3 -c 'import json, sys; print(len(json.load(sys.stdin)["handles"]))'
}
# fusermount -u ends the daemon.
do_unmount() {
  local mp=${1:-$M} i
  fusermount -u "$mp" || fail "fusermount -u $mp"
  for i in $(seq 3000); do [ -z "$(daemons)" ] && break; sleep 0.02; done
  [ -z "$(daemons)" ] || fail "vtworm still running after fusermount -u: $(daemons)"
  [ "$(top_type "$mp")" != fuse.vtkesta ] || fail "$mp is still mounted"
}
)SH";

// One row of kCases. EndToEnd's Runs takes the fields in turn: settings go to the simulator,
// script runs in the namespace, and check looks at what it left, provided the script ended with
// status 0. The rows are filled by position, so a new field belongs at the end with a default
// value; put anywhere else, it would shift the texts of the rows below into the wrong fields.
struct Case {
    // Printed by PrintTo through an ostream, so it must point to a real text. The rows use string
    // literals, which live as long as the program; a copy of a Case copies just the pointer.
    const char* name;
    // Runs looks at the first character to decide whether there is anything to set, so a null
    // pointer is not allowed here. The text is JSON: MountListStatAndDf, for instance, sets a
    // storage size of 5368709120 and then expects exactly that number from df.
    const char* settings; // simulator settings before the script, or ""
    // Bash text that Runs appends to the two preludes, so it can call their functions straight
    // away. The three together travel as one argument of bash -c, and Linux limits a single
    // argument to 131072 bytes on a system with 4 KiB pages. The exit status is the verdict:
    // anything but 0 fails the case. Inside the raw literal the text must not hold the closing
    // sequence of a parenthesis, SH and a double quote.
    const char* script;
    // Further checks on the files the script left in the output folder.
    std::function<void(const std::string& outDir, simtest::SimHarness& sim)> check;
    // Handed on with the row to e2e::against, which builds the parameters of the two suites at the
    // end. A row that stops after check, as the one with checkSessionUse does, gets this default;
    // a script that is to run against both kinds of appliance has to say so with
    // e2e::Appliances::both.
    e2e::Appliances appliances = e2e::Appliances::fullOnly;
};

// For rows whose script does all the checking itself. Runs calls check without asking whether it
// holds anything, and calling an empty std::function throws std::bad_function_call, so a row
// without further checks needs this function rather than nullptr.
void noCheck(const std::string&, simtest::SimHarness&) {}

// The pieces of the big copy's writes: as large as the kernel sends them
// with big_writes (128 KiB) up to the end of the file, never 4 KiB ones.
void checkLargeWrites(const std::string& outDir, simtest::SimHarness&) {
    // The script clears the journal just before the cp and saves the W101 entries right after it,
    // ahead of the dd commands. What is counted here is therefore the one copy of 20 MiB; moving
    // the save below the dd lines would add their writes to the sum. readWhole gives an empty
    // text, not an error, for a file that it cannot open.
    simtest::Json reply = simtest::Json::parse(e2e::readWhole(outDir + "/cp-writes.json"));
    // Reached through reply, which stays a named local so that the entries outlive the loop below.
    const std::vector<simtest::Json>& writes = reply["entries"].array();
    // A fatal check, which leaves the function at once: with no entries the count of small writes
    // would be 0 and look like a pass. The ASSERT macros return without a value, which is why the
    // check functions return void.
    ASSERT_FALSE(writes.empty()) << "no W101 recorded during the copy";
    long long total = 0;
    long long small = 0;
    for (size_t i = 0; i < writes.size(); ++i) {
        // The journal describes the data block by its size, so the sum below is built from these
        // numbers. Whether the bytes themselves are right is settled in the script, which compares
        // the source with the appliance's file by cmp and by checksum.
        long long size = writes[i]["fields"]["vBuffer"]["size"].integer();
        total += size;
        // The last recorded write may be shorter, since a file can end inside a piece; it is the
        // last in the journal's order, not the one with the highest position. With 131072 bytes in
        // each piece 20 MiB makes 160 writes and small stays 0, while pieces of 4096 bytes would
        // make 5120 writes and small would reach 5119. Writing i + 1 on the left keeps the
        // unsigned size from being lowered below zero.
        if (i + 1 < writes.size() && size < 131072)
            ++small;
    }
    // 20 << 20 is 20971520, the byte count given to head in the script of CopyAndDdLargeFiles; the
    // two numbers have to change together. A lost write makes the sum too low, and one that was
    // sent twice makes it too high, even when the stored file compares equal.
    EXPECT_EQ(20LL << 20, total);
    // Not fatal, like the check before it, so a failure shows both numbers. The count in the
    // message helps to tell the causes apart: a count near 160 points to a few odd pieces, one
    // near 5120 to writes of a page each.
    EXPECT_EQ(0, small) << writes.size() << " writes for 20 MiB";
}

// While the session registration was held up, the file was opened and read
// with the session that the registration then gave, never without one.
void checkSessionUse(const std::string& outDir, simtest::SimHarness&) {
    // The script holds the answer to L901 back for 3 seconds and starts stat and cat at once, so
    // their requests compete with the registration. The journal is saved before the unmount and
    // was not cleared in the script, so the registration is in it as well. The single pass below
    // relies on the entries standing in the order in which the appliance recorded them.
    simtest::Json reply = simtest::Json::parse(e2e::readWhole(outDir + "/race-journal.json"));
    // Empty means that no registration has been answered yet at this point of the journal.
    std::string session;
    // Counts the requests compared, so that a journal without any cannot pass unnoticed; see the
    // last check.
    int uses = 0;
    for (const simtest::Json& e : reply["entries"].array()) {
        const std::string code = e["code"].str();
        // Taken from the reply and not from the request's fields, because it is the answer that
        // gives the session. A second L901 later in the journal would replace the value, so a
        // request is held against the latest registration before it.
        if (code == "L901")
            session = e["reply"]["vSessionId"].str();
        // Opening and reading are the two kinds of request compared here. Entries with other
        // codes, those made for stat and ls among them, pass by without a check.
        if (code == "O101" || code == "R101") {
            ++uses;
            // This has to come before the comparison and has to be fatal. A request that went out
            // too early could carry an empty session itself, and two empty texts compare equal, so
            // the check below would accept the very case this function looks for.
            ASSERT_FALSE(session.empty()) << code << " went out before the session was registered";
            // Not fatal: the loop goes on, and a run with several wrong requests names the code of
            // each one.
            EXPECT_EQ(session, e["fields"]["vSessionId"].str()) << code;
        }
    }
    // Without a single O101 or R101 the loop compares nothing and the case would succeed without
    // having tested anything. The script reads a file of 3000000 bytes that the fresh mount has
    // not seen before, so at least one open or read is expected at the appliance.
    EXPECT_GT(uses, 0);
}

// The report that was still under way when the file system went away was
// carried to its end (the process waited for it before it exited).
void checkReportCompleted(const std::string& outDir, simtest::SimHarness&) {
    // The script saves this journal after do_unmount, which waits until no daemon is left, for up
    // to 3000 rounds of 0.02 s, about a minute. Whatever the process still had to send has thus
    // been recorded by then. Saved any earlier, the journal could lack the last entry although
    // nothing was wrong. The 2 second delay of L901 is what keeps the registration under way while
    // the unmount happens.
    simtest::Json reply = simtest::Json::parse(e2e::readWhole(outDir + "/late-journal.json"));
    // Keeps the two codes of interest in journal order; the other requests of mounting and
    // unmounting are dropped, so the check does not depend on how many of them there are.
    std::vector<std::string> codes;
    for (const simtest::Json& e : reply["entries"].array())
        if (e["code"].str() == "L901" || e["code"].str() == "LP01")
            codes.push_back(e["code"].str());
    // Comparing whole lists checks order and number at once: a missing LP01, a second L901 or the
    // two the other way round all fail, and the message prints the list found. The extra
    // parentheses are needed because the preprocessor would otherwise take the comma between the
    // braces as the start of another macro argument.
    EXPECT_EQ((std::vector<std::string>{"L901", "LP01"}), codes);
}

// The fetched revision's copy was read through the mount: the daemon
// opened the appliance's copy beside the file for reading.
void checkRevisionReadThroughTheMount(const std::string& outDir, simtest::SimHarness&) {
    // The path that the helper program printed, byte for byte. The script reads the same file
    // through $(cat ...), which drops a newline at the end, but readWhole keeps it. The helper
    // must therefore print the path without one, or the name below would not match any entry.
    std::string copy = e2e::readWhole(outDir + "/probe.txt");
    // The part behind the last slash: in "/tmp/Veltra/x" the slash is at index 11, so the name
    // starts at 12 and is "x". The script has already made sure that the path begins with
    // /tmp/Veltra/ and goes on after it. Without any slash, npos + 1 would wrap to 0 and the whole
    // text would be taken.
    std::string name = copy.substr(copy.rfind('/') + 1);
    // Holds the O101 entries alone, those of the write to a.txt included, which is why the path is
    // compared below.
    simtest::Json reply = simtest::Json::parse(e2e::readWhole(outDir + "/opens.json"));
    int opens = 0;
    // Paths in the journal start at the root of the storage, so "/docs/" stands for the docs
    // folder under the mount point. The test relies on the local copy in /tmp/Veltra having the
    // same file name as the appliance's copy in that folder. Asking for vReadOnly as well leaves
    // out an open of that name for writing.
    for (const simtest::Json& e : reply["entries"].array())
        if (e["fields"]["vPath"].str() == "/docs/" + name && e["fields"]["vReadOnly"].truth())
            ++opens;
    // The journal is the evidence here, because the script has already found that nothing but
    // a.txt is left in the folder. 0 would mean that the bytes did not come through an open by
    // that name, and 2 or more that the copy was opened again; both fail, and the message gives
    // the name searched for.
    EXPECT_EQ(1, opens) << name;
}

// The read answered short was followed by a request for the rest of its
// range, right behind the bytes it gave.
void checkShortAnswerFollowedUp(const std::string& outDir, simtest::SimHarness&) {
    // Every R101 the appliance recorded up to the end of the cat. The script's cmp compares the
    // result with the backing folder directly, so it adds no reads of its own.
    simtest::Json reply = simtest::Json::parse(e2e::readWhole(outDir + "/short-reads.json"));
    const std::vector<simtest::Json>& reads = reply["entries"].array();
    // Counts how often the simulated short answer was met; the last check wants exactly one.
    int shortAnswers = 0;
    for (const simtest::Json& e : reads) {
        long long asked = e["fields"]["vBytesToRead"].integer();
        // Picks out the shortened answer: 1000 is the size that the script's fault puts into
        // vBuffer, so the two must change together. A request for 1000 bytes or fewer that gets
        // 1000 is fully answered and needs no follow-up, hence the second half of the condition.
        if (e["reply"]["vBuffer"]["size"].integer() != 1000 || asked <= 1000)
            continue;
        ++shortAnswers;
        // The start of the short answer. Its 1000 bytes cover pos to pos + 999, so the rest of the
        // range begins at pos + 1000.
        long long pos = e["fields"]["vPos"].integer();
        // Becomes true on the first match and stays so, since the loop below keeps an earlier hit
        // with its or.
        bool followed = false;
        // Goes through the whole journal and not just the next entry, because the kernel reads
        // ahead and another request may be recorded in between. Both numbers must fit: if 131072
        // bytes were asked for at 2621440, the follow-up has to ask for 130072 bytes at 2622440. A
        // request that repeats the full range from pos does not count, nor does one that begins in
        // the right place with another length.
        for (const simtest::Json& f : reads)
            followed = followed || (f["fields"]["vPos"].integer() == pos + 1000 &&
                                    f["fields"]["vBytesToRead"].integer() == asked - 1000);
        // Not fatal, so the count below is reported too; together they show whether the fault was
        // met without a follow-up or was not met as planned.
        EXPECT_TRUE(followed) << "no request for the rest after the short answer at " << pos;
    }
    // The script first uses up 20 reads with a delay of 0 seconds and then arms the shortened
    // answer. 0 here means that it was never given, so that the whole file compared equal without
    // testing anything; more than 1 means that other answers were short as well.
    EXPECT_EQ(1, shortAnswers);
}

// Each row runs in a namespace of its own, so a script finds /tmp/work and /var/log/vtworm empty
// and need not tidy up after another row. The appliance's folder is $B, the mount point $M, and
// what a check is to read must go to $OUT, the folder kept after the run. Waits in the scripts are
// loops with an upper bound, such as 3000 rounds of 0.02 s, and they share the 180 seconds that
// Runs allows a script. Faults are armed before the request they are meant for.
const Case kCases[] = {
    {"MountListStatAndDf", R"({"storage": {"size": 5368709120}})", R"SH(
echo hello > "$B/hello.txt"; mkdir "$B/sub"; echo x > "$B/sub/x"
do_mount
printf '[storage]\nmountpoint=%s\nserver_address=127.0.0.1\nservice_port=%s\n' "$M" "$PORT" > /tmp/work/conf.want
cmp -s /var/log/vtworm/worm.conf /tmp/work/conf.want || fail "worm.conf: $(od -c /var/log/vtworm/worm.conf)"
ls -la "$M" > /tmp/work/ls.txt || fail "ls -la"
grep -q '^-.* hello.txt$' /tmp/work/ls.txt || fail "ls -la: $(cat /tmp/work/ls.txt)"
grep -q '^d.* sub$' /tmp/work/ls.txt || fail "ls -la: $(cat /tmp/work/ls.txt)"
[ "$(stat -c '%s %F' "$M/hello.txt")" = "6 regular file" ] || fail "stat: $(stat "$M/hello.txt")"
[ "$(stat -c %F "$M/sub")" = directory ] || fail "stat of the folder"
[ "$(cat "$M/hello.txt")" = hello ] || fail "cat"
[ "$(cat "$M/sub/x")" = x ] || fail "cat below a folder"
stat "$M/missing" 2> /dev/null && fail "stat of a missing file succeeded"
df "$M" > /dev/null || fail "df"
[ "$(df -B1 --output=size "$M" | tail -n 1 | tr -d ' ')" = 5368709120 ] || fail "df size: $(df -B1 "$M")"
do_unmount
)SH",
     noCheck, e2e::Appliances::both},

    // Sizes that are no multiple of any read size: the last read of each
    // file gives less than it asked for, the next one nothing. An empty
    // folder, a full one and a missing name; file data plain and enciphered.
    // A real end of file costs nothing: files rewritten with O_TRUNC, cut
    // by path and through another descriptor, and an O_DIRECT reader
    // racing a cut and an extension stay on the mount's connections (no
    // key exchange after the first round), never fail, and leave no handle
    // open at the appliance.
    {"ARealEndOfFileCostsNothing", "", R"SH(
do_mount
/usr/bin/python3 - "$M" <<'PY' || fail "a first round"
import os, sys
with open(sys.argv[1] + "/warm", "wb") as f:
    f.write(b"w" * 100000)
fd = os.open(sys.argv[1] + "/warm", os.O_RDWR | os.O_TRUNC)
os.write(fd, b"0123456789")
assert os.pread(fd, 4096, 0) == b"0123456789"
os.close(fd)
PY
simctl clear_journal
/usr/bin/python3 - "$M" <<'PY' || fail "the rewrites, cuts and races"
import mmap, os, sys, threading
m = sys.argv[1]
path = m + "/f"
for r in range(50):
    with open(path, "wb") as f:
        f.write(os.urandom(100000))
    fd = os.open(path, os.O_RDWR | os.O_TRUNC)
    os.write(fd, b"0123456789")
    got = os.pread(fd, 4096, 0)
    assert got == b"0123456789", "round %d read %d bytes" % (r, len(got))
    os.close(fd)

# Cut by path and through another descriptor, then read up to and past the new end.
data = os.urandom(300000)
with open(path, "wb") as f:
    f.write(data)
reader = os.open(path, os.O_RDONLY)
assert os.pread(reader, 4096, 0) == data[:4096]
os.truncate(path, 1000)
os.posix_fadvise(reader, 0, 0, os.POSIX_FADV_DONTNEED)
assert os.pread(reader, 8192, 0) == data[:1000], "after a truncate by path"
assert os.pread(reader, 10, 5000) == b""
other = os.open(path, os.O_RDWR)
os.ftruncate(other, 10)
os.posix_fadvise(reader, 0, 0, os.POSIX_FADV_DONTNEED)
assert os.pread(reader, 8192, 0) == data[:10], "after an ftruncate through another descriptor"
assert os.pread(reader, 10, 10) == b""
os.close(other)
os.close(reader)

# An O_DIRECT reader at 0 while the file is cut to 1,000 bytes and extended
# to 2,000,000: what one order of the two gives, never EIO.
data = os.urandom(2000000)
valid = (data[:4096], data[:1000], data[:1000] + b"\0" * 3096)
buf = mmap.mmap(-1, 4096)
for r in range(30):
    with open(path, "wb") as f:
        f.write(data)
    fd = os.open(path, os.O_RDONLY | os.O_DIRECT)
    done = threading.Event()
    def change():
        os.truncate(path, 1000)
        os.truncate(path, 2000000)
        done.set()
    t = threading.Thread(target=change)
    t.start()
    last = False
    while not last:
        last = done.is_set()
        n = os.preadv(fd, [buf], 0)
        assert buf[:n] in valid, "round %d: %d bytes of no order" % (r, n)
    t.join()
    os.close(fd)
PY
keys=$(simout journal --code GSK1 | count_entries True)
[ "$keys" = 0 ] || fail "$keys key exchanges after the first round"
[ "$(simout journal --code R101 | count_entries True)" -ge 50 ] || fail "the reads did not reach the appliance"
[ "$(handles_held)" = 0 ] || fail "handles left open: $(simout raw '{"cmd": "handles"}')"
do_unmount
[ "$(handles_held)" = 0 ] || fail "handles left open at the unmount: $(simout raw '{"cmd": "handles"}')"
)SH",
     noCheck, e2e::Appliances::both},

    {"AListingIsWholeOrFails", "", e2e::kListingWholeOrFailed, noCheck, e2e::Appliances::both},

    {"FilesOfOddSizesFoldersAndMissingNames", "", R"SH(
sizes="1 3 4095 4097 131075 1048583"
mkdir "$B/empty" "$B/full"
for n in $sizes; do head -c "$n" /dev/urandom > "$B/full/f$n"; done
do_mount
for enc in false true; do
  if [ $enc = true ]; then
    simctl set login.encrypt_file_image_transfer=true
    do_unmount; do_mount
  fi
  for n in $sizes; do
    cat "$M/full/f$n" > /tmp/work/got 2> /tmp/work/err || fail "enciphered $enc: cat of $n bytes: $(cat /tmp/work/err)"
    cmp "$B/full/f$n" /tmp/work/got || fail "enciphered $enc: $n bytes read as $(stat -c %s /tmp/work/got)"
  done
  # Past the page cache, at the last byte and at the end itself.
  /usr/bin/python3 - "$M/full" "$B/full" $sizes <<'PY' || fail "enciphered $enc: reads at the end"
import os, sys
mnt, back = sys.argv[1], sys.argv[2]
for n in map(int, sys.argv[3:]):
    data = open("%s/f%d" % (back, n), "rb").read()
    fd = os.open("%s/f%d" % (mnt, n), os.O_RDONLY)
    os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
    for pos, size in ((n - 1, 10), (n, 10), (n + 5000, 10), (max(0, n - 5000), 70000)):
        got = os.pread(fd, size, pos)
        if got != data[pos:pos + size]:
            sys.exit("%d bytes: pread(%d, %d) gave %d bytes" % (n, size, pos, len(got)))
    os.close(fd)
PY
  out=$(ls -A "$M/empty" 2> /tmp/work/err) || fail "enciphered $enc: ls of an empty folder: $(cat /tmp/work/err)"
  [ -z "$out" ] || fail "enciphered $enc: the empty folder lists '$out'"
  ls -la "$M/empty" > /tmp/work/ls.txt 2> /tmp/work/err || fail "enciphered $enc: ls -la of an empty folder: $(cat /tmp/work/err)"
  out=$(ls "$M/full" 2> /tmp/work/err) || fail "enciphered $enc: ls: $(cat /tmp/work/err)"
  [ "$out" = "$(ls "$B/full")" ] || fail "enciphered $enc: ls gave '$out'"
  [ "$(ls "$M" | tr '\n' ' ')" = "empty full " ] || fail "enciphered $enc: ls of the root: $(ls "$M" 2>&1)"
  for name in missing full/missing empty/missing; do
    stat "$M/$name" > /dev/null 2> /tmp/work/err && fail "enciphered $enc: stat of $name succeeded"
    grep -q 'No such file or directory' /tmp/work/err || fail "enciphered $enc: stat of $name: $(cat /tmp/work/err)"
  done
  [ "$(cat "$M/full/f3")" = "$(cat "$B/full/f3")" ] || fail "enciphered $enc: the mount after the missing names"
done
do_unmount
)SH",
     noCheck, e2e::Appliances::both},

    // The appliance's own texts on the console: a refused login of the
    // mount and of an administration command, and a refused protect switch
    // (a wrong passcode), with texts of every length modulo the cipher
    // block (both answers are enciphered).
    {"RefusalsShowTheAppliancesText", "", R"SH(
# The requests of one code since the journal was last cleared.
sent() { simout journal --clear --code "$1" | count_entries True; }
do_mount
do_unmount
simctl set admin.protect=on
simctl clear_journal
"$VTWORM" -switch off -p 000000 > /tmp/work/out.bin 2>&1
printf 'Protect switch on/off has been failed. Invalid passcode\r\n' | cmp -s - /tmp/work/out.bin ||
  fail "wrong passcode: $(od -c /tmp/work/out.bin)"
[ "$(sent PTSW)" = 1 ] || fail "the switch with a wrong passcode went out more than once"
text=""
for n in $(seq 16); do
  text="${text}r"
  simctl fault PTSW refuse text="$text"
  "$VTWORM" -switch off -p 000000 > /tmp/work/out.bin 2>&1
  printf 'Protect switch on/off has been failed. %s\r\n' "$text" | cmp -s - /tmp/work/out.bin ||
    fail "a refused switch with a text of $n bytes: $(od -c /tmp/work/out.bin)"
  [ "$(sent PTSW)" = 1 ] || fail "a refused switch with a text of $n bytes went out more than once"

  simctl set login.accept=false login.refuse_text="$text"
  "$VTWORM" -mount "$M" -addr 127.0.0.1 -port "$PORT" > /tmp/work/out.bin 2>&1
  printf "Mounting the kesta storage 127.0.0.1:%s to the '%s'...\r\n%s\r\n" "$PORT" "$M" "$text" | cmp -s - /tmp/work/out.bin ||
    fail "a refused login of $n bytes: $(od -c /tmp/work/out.bin)"
  [ "$(top_type "$M")" != fuse.vtkesta ] || fail "mounted although the login was refused"
  [ "$(sent L100)" = 1 ] || fail "a refused login of $n bytes was tried more than once"
  "$VTWORM" -switch on > /tmp/work/out.bin 2>&1
  printf '%s\r\n' "$text" | cmp -s - /tmp/work/out.bin ||
    fail "a refused login of an administration command, $n bytes: $(od -c /tmp/work/out.bin)"
  [ "$(sent L100)" = 1 ] || fail "a refused login of an administration command was tried more than once"
  simctl set login.accept=true
done
)SH",
     noCheck, e2e::Appliances::both},

    {"CopyAndDdLargeFiles", "", R"SH(
head -c 20971520 /dev/urandom > /tmp/work/big
do_mount
simctl journal --clear
cp /tmp/work/big "$M/big" || fail "cp in"
simout journal --code W101 > "$OUT/cp-writes.json"
cmp /tmp/work/big "$B/big" || fail "the appliance's file differs"
[ "$(sha256sum < /tmp/work/big)" = "$(sha256sum < "$B/big")" ] || fail "checksum"
cp "$M/big" /tmp/work/back || fail "cp out"
cmp /tmp/work/big /tmp/work/back || fail "the copy out differs"
dd if=/tmp/work/big of="$M/dd.bin" bs=4M count=3 status=none || fail "dd in"
dd if=/tmp/work/big of="$M/dd.bin" bs=4M seek=4 skip=1 count=1 conv=notrunc status=none || fail "dd at an offset"
dd if="$M/dd.bin" of=/tmp/work/dd.back bs=1M status=none || fail "dd out"
[ "$(stat -c %s "$B/dd.bin")" = 20971520 ] || fail "dd size $(stat -c %s "$B/dd.bin")"
cmp -n 12582912 /tmp/work/big /tmp/work/dd.back || fail "dd head"
cmp -i 4194304:16777216 -n 4194304 /tmp/work/big /tmp/work/dd.back || fail "dd at an offset"
cmp /tmp/work/dd.back "$B/dd.bin" || fail "dd out differs from the appliance's file"
do_unmount
)SH",
     checkLargeWrites, e2e::Appliances::both},

    {"TreeOperationsAndTarRoundTrip", "", R"SH(
do_mount
mkdir -p "$M/a/b/c" || fail "mkdir -p"
[ -d "$B/a/b/c" ] || fail "mkdir -p did not reach the appliance"
touch "$M/a/b/c/t" || fail "touch"
[ -f "$B/a/b/c/t" ] || fail "touch did not create"
touch -d '2020-01-02 03:04:05' "$M/a/b/c/t" || fail "touch -d"
[ "$(stat -c %Y "$B/a/b/c/t")" = "$(date -d '2020-01-02 03:04:05' +%s)" ] || fail "mtime"
atime=$(stat -c %X "$B/a/b/c/t")
touch -m -d '2021-05-06 07:08:09' "$M/a/b/c/t" || fail "touch -m"
[ "$(stat -c %Y "$B/a/b/c/t")" = "$(date -d '2021-05-06 07:08:09' +%s)" ] || fail "touch -m left the mtime"
[ "$(stat -c %X "$B/a/b/c/t")" = "$atime" ] || fail "touch -m changed the atime"
# Beyond the 32-bit time fields: refused, the file keeps its times.
touch -d '2040-06-01 12:00' "$M/a/b/c/t" 2> /tmp/work/touch.err && fail "touch -d 2040 succeeded"
grep -q "Value too large" /tmp/work/touch.err || fail "touch -d 2040: $(cat /tmp/work/touch.err)"
[ "$(stat -c %Y "$B/a/b/c/t")" = "$(date -d '2021-05-06 07:08:09' +%s)" ] || fail "touch -d 2040 changed the mtime"
[ "$(stat -c %Y "$M/a/b/c/t")" = "$(date -d '2021-05-06 07:08:09' +%s)" ] || fail "touch -d 2040 seen through the mount"
chmod 0640 "$M/a/b/c/t" || fail "chmod"
[ "$(stat -c %a "$B/a/b/c/t")" = 640 ] || fail "chmod on the appliance: $(stat -c %a "$B/a/b/c/t")"
[ "$(stat -c %a "$M/a/b/c/t")" = 640 ] || fail "chmod seen through the mount"
mv "$M/a/b" "$M/moved" || fail "mv of a folder"
[ -d "$B/moved/c" ] && [ ! -e "$B/a/b" ] || fail "mv of a folder on the appliance"
echo data > "$M/moved/c/file" || fail "write"
mv "$M/moved/c/file" "$M/renamed" || fail "mv of a file"
[ "$(cat "$M/renamed")" = data ] || fail "renamed file"
rm -r "$M/moved" || fail "rm -r"
[ ! -e "$B/moved" ] || fail "rm -r left $(find "$B/moved")"
ls "$M/moved" 2> /dev/null && fail "removed folder still listed"

mkdir -p /tmp/work/src/d1/d2 "/tmp/work/src/with space"
head -c 1500000 /dev/urandom > /tmp/work/src/d1/random.bin
: > /tmp/work/src/d1/d2/empty
echo "small text" > "/tmp/work/src/with space/note.txt"
for i in $(seq 1 40); do echo "line $i" > "/tmp/work/src/d1/d2/f$i"; done
tar -C /tmp/work -cf "$M/t.tar" src || fail "tar into the mount"
tar --no-same-owner -C "$M" -xf "$M/t.tar" || fail "tar extracting in the mount"
diff -r /tmp/work/src "$M/src" || fail "diff -r after extracting"
diff -r /tmp/work/src "$B/src" || fail "diff -r on the appliance"
tar -C "$M" -cf /tmp/work/back.tar src || fail "tar out of the mount"
mkdir /tmp/work/x && tar -C /tmp/work/x -xf /tmp/work/back.tar || fail "tar extracting the copy"
diff -r /tmp/work/src /tmp/work/x/src || fail "diff -r of the round trip"
do_unmount
)SH",
     noCheck, e2e::Appliances::both},

    {"SavingByRenamingOverTheOriginal", "", R"SH(
printf 'v1\n' > "$B/doc.txt"; mkdir -p "$B/full" "$B/other"; echo keep > "$B/full/inner"; echo o > "$B/other/o"
do_mount
# An editor's save: a temporary file, fsync, rename over the original.
/usr/bin/python3 - "$M" <<'PY' || fail "temporary file renamed over the original"
import os, sys
m = sys.argv[1]
fd = os.open(m + "/.doc.txt.swp", os.O_CREAT | os.O_WRONLY, 0o644)
os.write(fd, b"v2\n"); os.fsync(fd); os.close(fd)
os.rename(m + "/.doc.txt.swp", m + "/doc.txt")
PY
[ "$(cat "$B/doc.txt")" = v2 ] && [ ! -e "$B/.doc.txt.swp" ] || fail "after the save: $(ls -a "$B")"
sed -i 's/v2/v3/' "$M/doc.txt" || fail "sed -i"
[ "$(cat "$B/doc.txt")" = v3 ] || fail "sed -i: $(cat "$B/doc.txt")"
echo v4 > /tmp/work/doc.new && cp /tmp/work/doc.new "$M/doc.new" && mv -f "$M/doc.new" "$M/doc.txt" || fail "mv over a file"
[ "$(cat "$M/doc.txt")" = v4 ] || fail "mv over a file: $(cat "$M/doc.txt")"
# A folder still never replaces one that holds files.
mv -T "$M/other" "$M/full" 2> /dev/null && fail "a folder replaced a folder that is not empty"
[ "$(cat "$B/full/inner")" = keep ] && [ "$(cat "$B/other/o")" = o ] || fail "the folders changed"
do_unmount
)SH",
     noCheck, e2e::Appliances::both},

    {"FiveThousandFilesAreListedCompletely", "", R"SH(
mkdir "$B/many"
(cd "$B/many" && for i in $(seq -w 1 5000); do : > "file-$i"; done)
do_mount
ls -1 "$M/many" > "$OUT/many.txt" || fail "ls"
[ "$(wc -l < "$OUT/many.txt")" = 5000 ] || fail "listed $(wc -l < "$OUT/many.txt") names"
ls -1 "$B/many" | diff - "$OUT/many.txt" > /dev/null || fail "listing differs"
do_unmount
)SH",
     noCheck, e2e::Appliances::both},

    {"ADroppedConnectionFailsTheReaderNeverShortensTheFile", "", R"SH(
head -c 8388608 /dev/urandom > "$B/f.bin"
do_mount
simctl fault R101 delay seconds=0.3
simctl fault R101 close_mid count=10000
if cat "$M/f.bin" > /tmp/work/got 2> /tmp/work/cat.err; then
  fail "cat succeeded although the connection dropped ($(stat -c %s /tmp/work/got) bytes)"
fi
[ "$(stat -c %s /tmp/work/got)" -lt 8388608 ] || fail "cat failed after reading everything"
simctl clear_faults
cat "$M/f.bin" > /tmp/work/again || fail "cat after the appliance came back"
cmp "$B/f.bin" /tmp/work/again || fail "the second read is not whole"
do_unmount
)SH",
     noCheck, e2e::Appliances::both},

    {"WritesIntoAFrozenFolderFail", R"({"admin": {"frozen": ["/frozen"]}})", R"SH(
mkdir -p "$B/frozen" "$B/open"; echo old > "$B/frozen/existing"
do_mount
echo new > "$M/open/ok" || fail "a write outside the frozen folder"
[ "$(cat "$B/open/ok")" = new ] || fail "the write outside did not arrive"
(echo x > "$M/frozen/new") 2> /dev/null && fail "created a file in the frozen folder"
(echo y >> "$M/frozen/existing") 2> /dev/null && fail "appended to a frozen file"
cp /tmp/backing/open/ok "$M/frozen/" 2> /dev/null && fail "cp into the frozen folder"
dd if=/dev/zero of="$M/frozen/existing" bs=1M count=1 conv=notrunc status=none 2> /dev/null && fail "dd over a frozen file"
mkdir "$M/frozen/sub" 2> /dev/null && fail "mkdir in the frozen folder"
rm "$M/frozen/existing" 2> /dev/null && fail "rm in the frozen folder"
mv "$M/frozen/existing" "$M/open/" 2> /dev/null && fail "mv out of the frozen folder"
truncate -s 0 "$M/frozen/existing" 2> /dev/null && fail "truncate in the frozen folder"
[ "$(cat "$B/frozen/existing")" = old ] || fail "the frozen file changed: $(od -c "$B/frozen/existing" | head)"
[ "$(ls "$B/frozen")" = existing ] || fail "the frozen folder changed: $(ls "$B/frozen")"
[ "$(cat "$M/frozen/existing")" = old ] || fail "reading the frozen file"
do_unmount
)SH",
     noCheck, e2e::Appliances::both},

    {"CallbacksDuringADelayedSessionRegistration", "", R"SH(
head -c 3000000 /dev/urandom > "$B/r.bin"
simctl fault L901 delay seconds=3
do_mount
stat "$M/r.bin" > /tmp/work/stat.txt 2>&1 & s=$!
cat "$M/r.bin" > /tmp/work/r.got 2> /tmp/work/cat.err & c=$!
wait $s || fail "stat failed: $(cat /tmp/work/stat.txt)"
wait $c || fail "cat failed: $(cat /tmp/work/cat.err)"
cmp "$B/r.bin" /tmp/work/r.got || fail "the file did not read whole"
[ -n "$(daemons)" ] || fail "the daemon is gone"
ls "$M" > /dev/null || fail "the mount is no longer served"
simout journal > "$OUT/race-journal.json"
do_unmount
)SH",
     checkSessionUse},

    {"UnmountedWhileTheSessionIsStillBeingRegistered", "", R"SH(
simctl fault L901 delay seconds=2
do_mount
do_unmount
simout journal > "$OUT/late-journal.json"
)SH",
     checkReportCompleted},

    // The drive's revision fetch against the real mount: the probe (a
    // helper program, helpers/revision_probe.cpp) logs in without mounting,
    // makes a revision, changes the file through the mount and fetches the
    // revision, whose copy the appliance places beside the file and the
    // client reads through the mount into /tmp/Veltra.
    {"RevisionFetchedThroughTheMount", "", R"SH(
mkdir -p "$B/docs" && printf before > "$B/docs/a.txt"
do_mount
"$REVISION_PROBE" "$M" "$PORT" > "$OUT/probe.txt" 2> "$OUT/probe.log" || fail "probe: $(cat "$OUT/probe.log")"
copy=$(cat "$OUT/probe.txt")
case "$copy" in /tmp/Veltra/?*) ;; *) fail "the copy is at '$copy'" ;; esac
[ "$(cat "$copy")" = before ] || fail "the copy holds '$(cat "$copy")'"
[ "$(cat "$M/docs/a.txt")" = after ] || fail "the file holds '$(cat "$M/docs/a.txt")'"
[ "$(stat -c %a /tmp/Veltra)" = 700 ] || fail "/tmp/Veltra has mode $(stat -c %a /tmp/Veltra)"
[ "$(stat -c %a "$copy")" = 600 ] || fail "the copy has mode $(stat -c %a "$copy")"
[ "$(ls -A "$B/docs")" = a.txt ] || fail "the appliance's copy is left: $(ls -A "$B/docs")"
simout journal --code O101 > "$OUT/opens.json"
do_unmount
)SH",
     checkRevisionReadThroughTheMount},

    {"TheApplianceKilledMidCopy", "", R"SH(
head -c 16777216 /dev/urandom > /tmp/work/src
do_mount
# Slow writes, so that the appliance dies in the middle of the copy.
simctl fault W101 delay seconds=0.02 count=100000
cp /tmp/work/src "$M/big" 2> /tmp/work/cp.err & cp_pid=$!
for i in $(seq 1500); do [ "$(stat -c %s "$B/big" 2> /dev/null || echo 0)" -ge 1048576 ] && break; sleep 0.02; done
kill -KILL "$SIM_PID"
wait $cp_pid && fail "cp succeeded although the appliance was killed"
size=$(stat -c %s "$B/big")
[ "$size" -lt 16777216 ] || fail "the whole file arrived"
cmp -n "$size" /tmp/work/src "$B/big" || fail "the stored part is not a prefix of the source"
# Back on its port, and of the same kind: the same mount works again.
sim_start
kind=$(simout get | /usr/bin/python3 -c 'import json, sys; print(json.load(sys.stdin)["settings"]["terse"])')
[ "$kind" = "$([ -n "${SIM_TERSE:-}" ] && echo True || echo False)" ] || fail "the appliance came back with terse $kind"
cp /tmp/work/src "$M/again" || fail "cp after the appliance came back: $(cat /tmp/work/cp.err)"
cmp /tmp/work/src "$B/again" || fail "the copy after the restart differs"
cmp /tmp/work/src "$M/again" || fail "reading the copy back differs"
do_unmount
simctl stop
)SH",
     noCheck, e2e::Appliances::both},

    {"AShortReadAnswerStillGivesTheWholeFile", "", R"SH(
head -c 8388608 /dev/urandom > "$B/f.bin"
do_mount
# The 21st read is answered with 1,000 bytes only.
simctl fault R101 delay seconds=0 count=20
simctl fault R101 fields 'fields={"vBuffer": {"size": 1000}}'
cat "$M/f.bin" > /tmp/work/got || fail "cat"
cmp "$B/f.bin" /tmp/work/got || fail "the reader got $(stat -c %s /tmp/work/got) bytes, not the whole file"
simout journal --code R101 > "$OUT/short-reads.json"
do_unmount
)SH",
     checkShortAnswerFollowedUp, e2e::Appliances::both},

    {"ARestartUnderAnOpenFile", "", R"SH(
head -c 8388608 /dev/urandom > "$B/f.bin"
cp "$B/f.bin" /tmp/work/orig
do_mount
export -f sim_restart sim_start simctl fail
export B
/usr/bin/python3 - "$M/f.bin" /tmp/work/orig <<'PY' || fail "read or write after a restart"
import os, subprocess, sys
path, orig = sys.argv[1], open(sys.argv[2], "rb").read()
fd = os.open(path, os.O_RDWR)
assert os.pread(fd, 4096, 0) == orig[:4096]
assert os.pwrite(fd, b"A" * 4096, 0) == 4096
subprocess.run(["bash", "-c", "sim_restart"], check=True)
# Far from what the kernel read ahead: this read reaches the appliance.
assert os.pread(fd, 65536, 6 << 20) == orig[6 << 20:(6 << 20) + 65536], "read after the restart"
subprocess.run(["bash", "-c", "sim_restart"], check=True)
assert os.pwrite(fd, b"B" * 65536, 7 << 20) == 65536, "write after the restart"
os.close(fd)
PY
/usr/bin/python3 - "$B/f.bin" /tmp/work/orig <<'PY' || fail "the stored file is not as written"
import sys
got, orig = open(sys.argv[1], "rb").read(), bytearray(open(sys.argv[2], "rb").read())
orig[:4096] = b"A" * 4096
orig[7 << 20:(7 << 20) + 65536] = b"B" * 65536
assert got == bytes(orig)
PY
do_unmount
simctl stop
)SH",
     noCheck, e2e::Appliances::both},

    // Restarts one right after the other: each answers on the ports at
    // once and leaves exactly one appliance of this namespace running.
    {"RestartsInARowLeaveOneApplianceServing", "", R"SH(
appliances() { pgrep -c --ns $$ --nslist mnt -f "appliance.py --root $B "; }
for round in 1 2 3 4; do
  sim_restart
  simctl ping
  # The one stopped may still be on its way out.
  for i in $(seq 1500); do [ "$(appliances)" = 1 ] && break; sleep 0.02; done
  [ "$(appliances)" = 1 ] || fail "round $round: $(appliances) appliances serve $B"
done
simctl stop
)SH",
     noCheck},

    {"ASignalWithFilesOpenClosesEachHandleAtTheAppliance", "", R"SH(
printf 'aaaaa' > "$B/a"; printf 'bbbbb' > "$B/b"
for sig in TERM INT HUP; do
  do_mount
  exec 3< "$M/a" 4<> "$M/b"
  head -c 2 <&3 > /dev/null || fail "read"
  printf 'xy' >&4 || fail "write"
  [ "$(handles_held)" = 2 ] || fail "the appliance does not hold both files open"
  simctl clear_journal
  kill -"$sig" $(daemons)
  for i in $(seq 3000); do [ -z "$(daemons)" ] && break; sleep 0.02; done
  [ -z "$(daemons)" ] || fail "vtworm still runs after SIG$sig"
  exec 3<&- 4>&-
  [ "$(handles_held)" = 0 ] || fail "SIG$sig left handles open at the appliance: $(simout raw '{"cmd": "handles"}')"
  j=$(simout journal --code C201)
  [ "$(echo "$j" | count_entries 'e["result"]')" = 2 ] || fail "SIG$sig: closes $j"
  [ "$(echo "$j" | count_entries 'e["fields"]["vReadAmount"] == 5')" = 1 ] || fail "SIG$sig: read total $j"
  [ "$(echo "$j" | count_entries 'e["fields"]["vWriteAmount"] == 2')" = 1 ] || fail "SIG$sig: write total $j"
  [ "$(top_type "$M")" != fuse.vtkesta ] || umount -l "$M"
done
[ "$(cat "$B/b")" = xybbb ] || fail "the write: $(cat "$B/b")"
)SH",
     noCheck},

    // An R101 answer is the header, the result "1" (3 bytes), an empty text
    // (2), the data block's length word (4), the data and the byte count
    // (4). Each length word below leaves the rest of the real answer, file
    // data, in the stream. Three reads are garbled, and each garbled one is
    // sent once more on a fresh connection: the file comes out whole.
    // With every read garbled, the reader gets an error and never a byte
    // that is not the file's.
    {"GarbledReadAnswersGiveTheRightBytesOrAnError", "", R"SH(
head -c 4194304 /dev/urandom > "$B/f.bin"
do_mount
for enc in false true; do
  simctl set login.encrypt_file_image_transfer=$enc
  # A fresh login takes the setting.
  do_unmount; do_mount
  # Plain: 13 ends right before the data block, 15 inside its length word,
  # 17 inside the data. Enciphered: 24 is one whole cipher block, ending
  # inside the data; 17 is not whole blocks.
  if [ $enc = true ]; then lengths="24 17"; else lengths="13 15 17"; fi
  for v in $lengths; do
    simctl clear_faults
    for i in 1 2 3; do
      simctl fault R101 delay seconds=0 count=2
      simctl fault R101 bad_length value=$v
    done
    cat "$M/f.bin" > /tmp/work/got 2> /tmp/work/cat.err || fail "enciphered $enc, length $v: cat failed: $(cat /tmp/work/cat.err)"
    cmp "$B/f.bin" /tmp/work/got || fail "enciphered $enc, length $v: the reader got other bytes ($(stat -c %s /tmp/work/got) bytes)"
    [ "$(simout faults | /usr/bin/python3 -c 'import json, sys; print(len(json.load(sys.stdin)["faults"]))')" = 0 ] ||
      fail "enciphered $enc, length $v: not every garbled answer was met"

    simctl clear_faults
    simctl fault R101 bad_length value=$v count=100000
    if cat "$M/f.bin" > /tmp/work/got 2> /tmp/work/cat.err; then
      fail "enciphered $enc, length $v: cat succeeded with every answer garbled ($(stat -c %s /tmp/work/got) bytes)"
    fi
    grep -q 'Input/output error' /tmp/work/cat.err || fail "cat said: $(cat /tmp/work/cat.err)"
    n=$(stat -c %s /tmp/work/got)
    cmp -n "$n" "$B/f.bin" /tmp/work/got || fail "enciphered $enc, length $v: the bytes read before the error are not the file's"
    simctl clear_faults
  done
done
cat "$M/f.bin" | cmp - "$B/f.bin" || fail "the file after the faults"
do_unmount
)SH",
     noCheck},

    // One F102 of an eight-entry listing goes wrong: ls fails rather than
    // show part of the folder. An F102 that went out is never sent again:
    // the appliance moved its cursor.
    {"AListingWithAFailedPageFails", "", R"SH(
mkdir "$B/d"
for n in a b c d e f g h; do echo $n > "$B/d/$n"; done
do_mount
[ "$(ls "$M/d" | wc -l)" = 8 ] || fail "ls before the faults"
for fault in "refuse" "bad_length value=4" "bad_length value=12" "close_mid bytes=9" "close_before run=true"; do
  simctl clear_faults
  simctl clear_journal
  simctl fault F102 delay seconds=0 count=3
  simctl fault F102 $fault
  if out=$(ls -1 "$M/d" 2> /tmp/work/ls.err); then
    fail "$fault: ls succeeded with $(echo "$out" | wc -l) names"
  fi
  grep -q 'Input/output error' /tmp/work/ls.err || fail "$fault: ls said: $(cat /tmp/work/ls.err)"
  n=$(simout journal --code F102 | count_entries 'True')
  [ "$n" = 4 ] || fail "$fault: $n F102 requests, not 4"
  simctl clear_faults
  [ "$(ls "$M/d" | wc -l)" = 8 ] || fail "$fault: ls after the fault"
done
do_unmount
)SH",
     noCheck},

    {"ARefusedListingFailsWithPermissionDenied", "", R"SH(
mkdir "$B/d"; echo x > "$B/d/x"
do_mount
[ "$(ls "$M/d")" = x ] || fail "ls before the refusal"
simctl fault F101 refuse
if out=$(ls "$M/d" 2>&1); then fail "ls succeeded on a refused listing: '$out'"; fi
case "$out" in *"Permission denied"*) ;; *) fail "ls said: $out" ;; esac
[ "$(ls "$M/d")" = x ] || fail "ls after the refusal"
do_unmount
)SH",
     noCheck, e2e::Appliances::both},

    {"ASilentApplianceFailsTheCallAfterTheExchangeLimitOnce", "", R"SH(
echo data > "$B/s.txt"
export VT_EXCHANGE_LIMIT_MS=3000
do_mount
unset VT_EXCHANGE_LIMIT_MS
[ "$(cat "$M/s.txt")" = data ] || fail "cat before the appliance fell silent"
simctl clear_journal
kill -STOP "$SIM_PID"
# The signal stops the appliance's threads one by one: wait until none runs.
for i in $(seq 3000); do
  running=0
  for t in /proc/"$SIM_PID"/task/*/stat; do [ "$(cut -d' ' -f3 "$t")" = T ] || running=1; done
  [ $running = 0 ] && break
  sleep 0.01
done
[ $running = 0 ] || { kill -CONT "$SIM_PID"; fail "the appliance did not stop"; }
start=$(date +%s%N)
stat "$M/never-looked-up" > /dev/null 2> /tmp/work/stat.err && { kill -CONT "$SIM_PID"; fail "stat succeeded"; }
elapsed=$(( ($(date +%s%N) - start) / 1000000 ))
kill -CONT "$SIM_PID"
grep -q 'Input/output error' /tmp/work/stat.err || fail "stat said: $(cat /tmp/work/stat.err)"
[ "$elapsed" -ge 2900 ] || fail "the call failed after $elapsed ms, before the exchange limit"
# What the appliance received while it was stopped: the request once.
for i in $(seq 1500); do
  [ "$(simout journal --code MAC5 | count_entries 'e["fields"]["vPath"] == "/never-looked-up"')" -ge 1 ] && break
  sleep 0.02
done
sleep 0.5
n=$(simout journal --code MAC5 | count_entries 'e["fields"]["vPath"] == "/never-looked-up"')
[ "$n" = 1 ] || fail "the request went out $n times"
[ "$(cat "$M/s.txt")" = data ] || fail "the mount does not serve once the appliance answers again"
do_unmount
)SH",
     noCheck},

    {"NewFilesAndFoldersGetTheModeAskedFor", "", R"SH(
umask 022
do_mount
simctl journal --clear
/usr/bin/python3 - "$M" <<'PY' || fail "open with O_CREAT and mode 0600"
import os, sys
fd = os.open(sys.argv[1] + "/key", os.O_CREAT | os.O_WRONLY, 0o600)
os.write(fd, b"secret\n"); os.close(fd)
PY
[ "$(stat -c %a "$B/key")" = 600 ] || fail "key on the appliance: $(stat -c %a "$B/key")"
[ "$(stat -c %a "$M/key")" = 600 ] || fail "key through the mount: $(stat -c %a "$M/key")"
[ "$(cat "$B/key")" = secret ] || fail "key content"
mkdir -m 0700 "$M/private" || fail "mkdir -m 0700"
[ "$(stat -c %a "$B/private")" = 700 ] || fail "private on the appliance: $(stat -c %a "$B/private")"
[ "$(stat -c %a "$M/private")" = 700 ] || fail "private through the mount"
[ "$(simout journal --code CHMD | count_entries True)" = 2 ] || fail "CHMD: $(simout journal --code CHMD)"
# The umask is taken off before the mode reaches the drive.
(umask 077 && echo x > "$M/masked") || fail "a file under umask 077"
[ "$(stat -c %a "$B/masked")" = 600 ] || fail "masked: $(stat -c %a "$B/masked")"
simctl journal --clear
echo plain > "$M/plain" || fail "a file with the usual mode"
mkdir "$M/folder" || fail "a folder with the usual mode"
[ "$(stat -c %a "$B/plain")" = 644 ] && [ "$(stat -c %a "$B/folder")" = 755 ] || fail "usual modes"
[ "$(simout journal --code CHMD | count_entries True)" = 0 ] || fail "CHMD for the usual modes: $(simout journal --code CHMD)"
do_unmount
)SH",
     noCheck},

    {"AMountPointThatIsAFileIsRefused", "", R"SH(
echo "not a folder" > /tmp/work/f
ln -s /tmp/work/f /tmp/work/l
for mp in /tmp/work/f /tmp/work/l; do
  "$VTWORM" -mount "$mp" -addr 127.0.0.1 -port "$PORT" > "$OUT/console.bin" 2>&1 || fail "exit status"
  printf "Can't mount the mountpoint. '/tmp/work/f' is not a folder.\r\n" > "$OUT/console.want"
  cmp -s "$OUT/console.bin" "$OUT/console.want" || fail "console bytes: $(od -c "$OUT/console.bin")"
done
grep -q fuse.vtkesta /proc/self/mountinfo && fail "something was mounted"
[ -z "$(daemons)" ] || fail "a daemon runs"
[ "$(cat /tmp/work/f)" = "not a folder" ] || fail "the file changed"
[ ! -e /var/log/vtworm/worm.conf ] || fail "the configuration was written"
[ "$(simout journal | count_entries True)" = 0 ] || fail "requests went out: $(simout journal)"
)SH",
     noCheck},

    {"AStaleMountOfVtwormIsClearedAndNothingElse", "", R"SH(
echo one > "$B/one"
do_mount
first=$(daemons)
[ -n "$first" ] || fail "no daemon"
do_mount
[ "$(count_mounts "$M" fuse.vtkesta)" = 1 ] || fail "mounts at $M: $(grep " $M " /proc/self/mountinfo)"
for i in $(seq 3000); do [ "$(daemons)" != "$first" ] && [ -n "$(daemons)" ] && ! kill -0 "$first" 2> /dev/null && break; sleep 0.02; done
kill -0 "$first" 2> /dev/null && [ -e "/proc/$first/exe" ] && fail "the old instance still runs"
[ "$(cat "$M/one")" = one ] || fail "the new mount does not serve"
do_unmount

# An empty tmpfs at the mount point (the library mounts only on an empty
# folder) is neither detached nor changed.
T=/tmp/work/t
mkdir -p "$T" && mount -t tmpfs tmpfs "$T" || fail "tmpfs"
tmpfs_id=$(awk -v m="$T" '$5 == m { print $1 }' /proc/self/mountinfo)
do_mount "$T"
[ "$(count_mounts "$T" tmpfs)" = 1 ] || fail "the tmpfs under the mount point was detached"
[ "$(cat "$T/one")" = one ] || fail "the mount over the tmpfs does not serve"
do_unmount "$T"
[ "$(top_type "$T")" = tmpfs ] && [ "$(awk -v m="$T" '$5 == m { print $1 }' /proc/self/mountinfo)" = "$tmpfs_id" ] || fail "the tmpfs is gone"
echo marker > "$T/marker" && [ ! -e "$B/marker" ] || fail "the folder is not the tmpfs again"
umount "$T" || fail "umount of the tmpfs"
)SH",
     noCheck},
};

// Test names instead of byte dumps in the listing.
void PrintTo(const e2e::Against<Case>& a, std::ostream* os) { *os << a.c.name; }

// The script also finds the revision case's helper program in
// REVISION_PROBE.
class EndToEnd : public e2e::MountFixture<Case> {
protected:
    // The second text is the name under which the scripts start the program: do_mount calls
    // "$VTWORM". Renaming one means renaming the other, in kPrelude as well as in the rows that
    // run the program directly.
    EndToEnd() : MountFixture("vtworm", "VTWORM") {}

    // What this returns is the whole environment of the script: runInNamespace passes it to
    // execve, and nothing of the test program's own environment is added. A variable that a script
    // needs must therefore be put in here, in the fixture's map or in the script itself.
    std::map<std::string, std::string> environment() const {
        // Starts from the fixture's variables, since a map with the probe alone would leave the
        // script without the rest of them.
        std::map<std::string, std::string> env = MountFixture::environment();
        // The path has to be valid inside the namespace too. There a fresh tmpfs covers /tmp, and
        // of what lay below it just the source and build trees are bound back at their own paths,
        // so a helper kept elsewhere under /tmp could not be found by the script.
        env["REVISION_PROBE"] = VT_REVISION_PROBE;
        return env;
    }
};

// Runs one row against one kind of appliance. The order is fixed: the settings come before the
// script because its do_mount already talks to the appliance, and the row's check comes last
// because it reads files that the script writes.
TEST_P(EndToEnd, Runs) {
    // The parameter wraps the row; the row itself is its member c, the one PrintTo takes the name
    // from as well.
    const Case& c = GetParam().c;
    // A row with no settings skips the call and runs with the simulator as the fixture left it.
    // WritesIntoAFrozenFolderFail is one that depends on it: its folder has to count as frozen
    // before the first request of the script.
    if (*c.settings != 0)
        sim->set(c.settings);
    // The common prelude comes first and kPrelude second, so a function defined in both would be
    // taken from kPrelude. The std::string around the first text makes the plus signs join texts,
    // as two plain char pointers cannot be added. After 180 seconds the script is killed and the
    // status becomes 124. runInNamespace itself waits 30 seconds longer for the clean-up, then
    // asks the process to stop and gives it another 30, so a stuck case can take about 240
    // seconds.
    e2e::RunResult run = e2e::runInNamespace(std::string(e2e::kCommonPrelude) + kPrelude + c.script, sim->root(), outDir, environment(), 180);
    // Besides the script's own failures this catches 124 for a timeout, 125 for a namespace that
    // could not be set up, 143 for a run that was stopped, and 126 for a script that succeeded but
    // left a mount or a process that the clean-up could not remove. The message is the whole of
    // script.log. Not being fatal, it lets the next check add what it knows.
    EXPECT_EQ(0, run.status) << run.output;
    // The daemon goes on in the background after "vtworm -mount" has returned, so its own end does
    // not show in the script's status and its reports need a check of their own. It is made after
    // a failed script as well, where a report may well be the explanation.
    EXPECT_EQ("", sanitizerReports());
    // A script that stopped early may not have written its files, and the check would then add
    // failures that hide the first one. outDir is the folder that the script saw as /tmp/out. The
    // harness is passed along, but some scripts kill or stop the appliance and end without one, so
    // a check for such a row should rely on the saved files.
    if (run.status == 0)
        c.check(outDir, *sim);
}

INSTANTIATE_TEST_SUITE_P(Vtworm, EndToEnd, ::testing::ValuesIn(e2e::against(kCases, e2e::Appliance::full)),
                         e2e::caseName<Case>);
// The same scripts with the terse kind of appliance. A script that starts a new appliance in the
// middle has to keep to that kind: TheApplianceKilledMidCopy compares the terse setting after
// sim_start with SIM_TERSE, since a switch to the other kind would let the rest of the case pass
// without testing what this suite is for.
INSTANTIATE_TEST_SUITE_P(VtwormTerse, EndToEnd, ::testing::ValuesIn(e2e::against(kCases, e2e::Appliance::terse)),
                         e2e::caseName<Case>);

} // namespace
