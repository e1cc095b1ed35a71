// vtkesta end to end, the way a user runs it: mount the (simulated)
// appliance, copy files in, freeze, mark anti-freeze, list the marks, list
// the folder with its marks and colours, melt, unmount; each case as root
// in a private mount namespace (see NamespaceRun.h).
#include <gtest/gtest.h>

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "MountFixture.h"
#include "NamespaceRun.h"
#include "SharedCases.h"
#include "SimHarness.h"

namespace {

// Shell functions shared by the scripts below. Runs puts this text after kCommonPrelude and before
// the case's script, and fail, top_type and daemons must be defined by the time a function here is
// called. kesta overwrites /tmp/work/out.bin with both output streams at each run, so console_is
// or a grep has to follow the run it judges. console_is takes its argument as a printf format:
// \r\n and \t become bytes, and a literal percent sign must be doubled. do_unmount gives the
// daemon 3000 waits of 0.02 s, about 60 s, to go after fusermount returns.
const char* const kPrelude = R"SH(
ESC=$(printf '\033')

# vtkesta with the arguments: exit status 0, its console in /tmp/work/out.bin.
kesta() {
  "$VTKESTA" "$@" > /tmp/work/out.bin 2>&1
  local rc=$?
  [ $rc = 0 ] || fail "vtkesta $* exited with $rc: $(cat /tmp/work/out.bin)"
}
# The console of the last run, byte for byte (printf escapes allowed).
console_is() {
  printf "$1" > /tmp/work/want.bin
  cmp -s /tmp/work/out.bin /tmp/work/want.bin || fail "console: $(od -c /tmp/work/out.bin | head -20)"
}
do_mount() {
  kesta -mount "$M" -addr 127.0.0.1 -port "$PORT"
  console_is "Mounting the kesta storage 127.0.0.1:$PORT to the '$M'...\r\n"
  [ "$(top_type "$M")" = fuse.vtkesta ] || fail "no fuse.vtkesta mount at $M: $(cat /proc/self/mountinfo)"
}
do_unmount() {
  local i
  fusermount -u "$M" || fail "fusermount -u $M"
  for i in $(seq 3000); do [ -z "$(daemons)" ] && break; sleep 0.02; done
  [ -z "$(daemons)" ] || fail "vtkesta still running after fusermount -u: $(daemons)"
  [ "$(top_type "$M")" != fuse.vtkesta ] || fail "$M is still mounted"
}
)SH";

// One end-to-end case. The script runs inside the namespace and judges what can be seen there;
// check runs afterwards in the test process, on files the script left in $OUT. The table below
// fills the members by position, so their order has to stay.
struct Case {
    const char* name;
    // Its last command sets the exit status unless it exits before, so a line such as "grep -q ...
    // && fail" can't come last: when grep finds nothing, that line leaves status 1 and the case
    // fails.
    const char* script;
    // Runs calls this without testing for an empty function, which would throw
    // std::bad_function_call; a case with nothing left to check passes noCheck.
    std::function<void(const std::string& outDir)> check;
    // The default applies when an entry leaves the member out, as the two cases with an unusable
    // mount point do.
    e2e::Appliances appliances = e2e::Appliances::fullOnly;
};

void noCheck(const std::string&) {}

// The pieces in which a copy reaches the appliance when the FUSE start
// sets no write size: all of one size (the last one may be shorter), and
// that size well below the 1 MiB of the WORM edition. The size is noted.
void checkWritePieces(const std::string& outDir) {
    // The script clears the journal after the mount and saves the W101 entries right after cp, so
    // this file holds the writes of the copy and none from the mount.
    simtest::Json reply = simtest::Json::parse(e2e::readWhole(outDir + "/cp-writes.json"));
    const std::vector<simtest::Json>& writes = reply["entries"].array();
    // ASSERT leaves this function at once, with a reason that is easier to read than a wrong total
    // of 0 further down.
    ASSERT_FALSE(writes.empty()) << "no W101 recorded during the copy";
    long long total = 0;
    long long largest = 0;
    for (const simtest::Json& w : writes) {
        long long size = w["fields"]["vBuffer"]["size"].integer();
        total += size;
        // Taken over all pieces, the last included, so that a last piece longer than the others
        // makes the comparison below fail as well.
        largest = std::max(largest, size);
    }
    // The last piece is left out because it may be shorter: with pieces of 100000 bytes, 4 MiB
    // would arrive as 41 full ones and a last one of 94304. Written as i + 1 < size(), the test
    // can't wrap around for an empty list, as size() - 1 would.
    for (size_t i = 0; i + 1 < writes.size(); ++i)
        EXPECT_EQ(largest, writes[i]["fields"]["vBuffer"]["size"].integer()) << "write " << i;
    // 4 << 20 is 4194304, the count the script gives to head -c. A piece lost or sent twice would
    // change the sum, so the two numbers have to be changed together.
    EXPECT_EQ(4LL << 20, total);
    // The limit is strict: a largest piece of exactly 1048576 bytes fails.
    EXPECT_LT(largest, 1LL << 20);
    ::testing::Test::RecordProperty("write_request_bytes", std::to_string(largest));
    ::testing::Test::RecordProperty("write_requests_for_4MiB", std::to_string(writes.size()));
    // The properties above go into the report file of the test run; this line shows the same
    // figures on the console.
    std::cout << "vtkesta write requests: " << writes.size() << " of at most " << largest << " bytes for 4 MiB\n";
}

const std::vector<Case> kCases = {
    {"MountCopyFreezeMarkListMeltUnmount", R"SH(
head -c 3000000 /dev/urandom > /tmp/work/big
do_mount
mkdir "$M/docs" "$M/keep" || fail "mkdir"
printf hello > "$M/docs/a.txt" || fail "write a.txt"
cp /tmp/work/big "$M/keep/big" || fail "cp in"
cmp /tmp/work/big "$B/keep/big" || fail "the appliance's copy differs"

kesta -f "$M/docs"
console_is "The folder '$M/docs' has freezed.\r\n"
touch "$M/docs/b.txt" 2> /dev/null && fail "a file was created in the frozen folder"
[ ! -e "$B/docs/b.txt" ] || fail "the frozen folder changed on the appliance"

kesta -anti "$M/keep"
console_is "Set the folder '$M/keep' as the anti-freeze folder.\r\n"
kesta -anti -show
console_is "The Anti-Freeze Folders:\r\n\t$M/keep\r\n"

# The mount root: its own line, then one line per entry, ".." included.
kesta -l "$M"
cp /tmp/work/out.bin "$OUT/listing.bin"
head -n 1 /tmp/work/out.bin | cmp -s - <(printf '%s is not frozen folder.\r\n' "$M") || fail "first line: $(od -c /tmp/work/out.bin | head)"
[ "$(wc -l < /tmp/work/out.bin)" = 5 ] || fail "listing: $(cat -A /tmp/work/out.bin)"
grep -aq "^d.* F ${ESC}\[1;34mdocs${ESC}\[0m"$'\r'"\$" /tmp/work/out.bin || fail "docs line: $(cat -A /tmp/work/out.bin)"
grep -aq "^d.* AF ${ESC}\[1;32mkeep${ESC}\[0m"$'\r'"\$" /tmp/work/out.bin || fail "keep line: $(cat -A /tmp/work/out.bin)"
grep -aq "^d.*    \.\."$'\r'"\$" /tmp/work/out.bin || fail "the parent line: $(cat -A /tmp/work/out.bin)"
grep -aq "^d.*    \."$'\r'"\$" /tmp/work/out.bin || fail "the root line: $(cat -A /tmp/work/out.bin)"

# A frozen folder: named so, its entries marked.
(cd "$M/docs" && kesta -l)
head -n 1 /tmp/work/out.bin | cmp -s - <(printf '%s is frozen folder.\r\n' "$M/docs") || fail "frozen first line: $(cat -A /tmp/work/out.bin)"
grep -aq "^-.*  5 .* F ${ESC}\[1;34ma.txt${ESC}\[0m"$'\r'"\$" /tmp/work/out.bin || fail "a.txt line: $(cat -A /tmp/work/out.bin)"

# An anti-freeze folder is not listed.
kesta -l "$M/keep"
console_is "$M/keep is the anti-freeze folder.\r\n"

kesta -m "$M/docs"
console_is "The folder '$M/docs' has melted.\r\n"
touch "$M/docs/b.txt" || fail "the melted folder still refuses a new file"
kesta -anti -reset "$M/keep"
console_is "Reset the folder '$M/keep' as the normal folder from the anti-freezed folder.\r\n"
kesta -anti -show
console_is "The Anti-Freeze Folders:\r\n"

printf '[storage]\nmountpoint=%s\nserver_address=127.0.0.1\nservice_port=%s\n' "$M" "$PORT" > /tmp/work/conf.want
cmp -s /var/log/vtkesta/kesta.conf /tmp/work/conf.want || fail "kesta.conf: $(od -c /var/log/vtkesta/kesta.conf)"
do_unmount
)SH",
     noCheck, e2e::Appliances::both},

    // A folder outside the mount point goes to the appliance as a path
    // below its root; the listing of its parent asks about the entry the
    // same way and shows the freeze that -f made.
    {"AFolderOutsideTheMountListedAsItsCommandSendsIt", R"SH(
mkdir -p /tmp/work/outside/sub "$B/tmp/work/outside/sub"
do_mount
kesta -f /tmp/work/outside/sub
console_is "The folder '/tmp/work/outside/sub' has freezed.\r\n"
simctl journal --clear
kesta -l /tmp/work/outside
head -n 1 /tmp/work/out.bin | cmp -s - <(printf '/tmp/work/outside is not frozen folder.\r\n') || fail "first line: $(cat -A /tmp/work/out.bin)"
grep -aq "^d.* F ${ESC}\[1;34msub${ESC}\[0m"$'\r'"\$" /tmp/work/out.bin || fail "sub line: $(cat -A /tmp/work/out.bin)"
# The folder, its "." and "..", and the entry: every one asked.
simout journal --code KIFF | /usr/bin/python3 -c '
import json, sys
print(" ".join(e["fields"]["vPath"] for e in json.load(sys.stdin)["entries"]))' > /tmp/work/asked
[ "$(tr ' ' '\n' < /tmp/work/asked | sort -u | tr '\n' ' ')" = "/tmp/work /tmp/work/outside /tmp/work/outside/sub " ] \
  || fail "freeze checks of: $(cat /tmp/work/asked)"
do_unmount
)SH",
     noCheck, e2e::Appliances::both},

    {"WritesWithoutAWriteSize", R"SH(
head -c 4194304 /dev/urandom > /tmp/work/big
do_mount
simctl journal --clear
cp /tmp/work/big "$M/big" || fail "cp in"
simout journal --code W101 > "$OUT/cp-writes.json"
cmp /tmp/work/big "$B/big" || fail "the appliance's file differs"
do_unmount
)SH",
     checkWritePieces, e2e::Appliances::both},

    // The appliance's own texts on the console: a refused protect switch
    // (a wrong passcode) with texts of every length modulo the cipher block
    // (the answer is enciphered), and a refused login of the mount.
    {"RefusalsShowTheAppliancesText", R"SH(
do_mount
do_unmount
simctl set admin.protect=on
"$VTKESTA" -switch off -p 000000 > /tmp/work/out.bin 2>&1
console_is 'Protect switch on/off has been failed. Invalid passcode\r\n'
text=""
for n in $(seq 16); do
  text="${text}r"
  simctl fault PTSW refuse text="$text"
  "$VTKESTA" -switch off -p 000000 > /tmp/work/out.bin 2>&1
  console_is "Protect switch on/off has been failed. $text\r\n"
done
# A refused login: this edition's own lines, after one login that was
# answered, never tried again as if the answer had not come.
simctl set login.accept=false login.refuse_text=Nobody-of-that-name
codes() { simout journal | /usr/bin/python3 -c 'import json, sys; print(" ".join(e["code"] for e in json.load(sys.stdin)["entries"]))'; }
simctl clear_journal
"$VTKESTA" -mount "$M" -addr 127.0.0.1 -port "$PORT" > /tmp/work/out.bin 2>&1
printf "Mounting the kesta storage 127.0.0.1:%s to the '%s'...\r\n" "$PORT" "$M" > /tmp/work/want.bin
head -n 1 /tmp/work/out.bin | cmp -s - /tmp/work/want.bin || fail "a refused mount: $(cat -A /tmp/work/out.bin)"
tail -n +2 /tmp/work/out.bin | grep -aqx "\[[0-9][0-9]:[0-9][0-9]:[0-9][0-9]\] c Can't mount the drive"$'\r' ||
  fail "a refused mount: $(cat -A /tmp/work/out.bin)"
[ "$(wc -l < /tmp/work/out.bin)" = 2 ] || fail "a refused mount: $(cat -A /tmp/work/out.bin)"
[ "$(top_type "$M")" != fuse.vtkesta ] || fail "mounted although the login was refused"
[ "$(codes)" = "GSK1 L100" ] || fail "a refused mount: the appliance saw $(codes)"
simctl clear_journal
"$VTKESTA" -switch on > /tmp/work/out.bin 2>&1
console_is "Can't login into the kesta storage. Make sure the kesta storage running at the right place with right service port.\r\n"
[ "$(codes)" = "GSK1 L100" ] || fail "a refused login: the appliance saw $(codes)"
)SH",
     noCheck, e2e::Appliances::both},

    {"AListingIsWholeOrFails", e2e::kListingWholeOrFailed, noCheck, e2e::Appliances::both},

    {"AMountPointThatIsAFileIsRefused", R"SH(
echo "not a folder" > /tmp/work/f
kesta -mount /tmp/work/f -addr 127.0.0.1 -port "$PORT"
grep -aq "^\[[0-9][0-9]:[0-9][0-9]:[0-9][0-9]\] c Can't mount the mountpoint. '/tmp/work/f' is not a folder."$'\r'"\$" /tmp/work/out.bin || fail "console: $(cat -A /tmp/work/out.bin)"
[ "$(wc -l < /tmp/work/out.bin)" = 1 ] || fail "console: $(cat -A /tmp/work/out.bin)"
[ -z "$(daemons)" ] || fail "a daemon runs"
grep -q fuse.vtkesta /proc/self/mountinfo && fail "something was mounted"
[ "$(cat /tmp/work/f)" = "not a folder" ] || fail "the file changed"
[ ! -e /var/log/vtkesta/kesta.conf ] || fail "the configuration was written"
)SH",
     noCheck},

    {"AMountPointThatDoesNotResolve", R"SH(
kesta -mount /tmp/work/missing/deeper -addr 127.0.0.1 -port "$PORT"
grep -aq "^\[[0-9][0-9]:[0-9][0-9]:[0-9][0-9]\] c Can't mount without the valid mountpoint"$'\r'"\$" /tmp/work/out.bin || fail "console: $(cat -A /tmp/work/out.bin)"
[ "$(wc -l < /tmp/work/out.bin)" = 1 ] || fail "console: $(cat -A /tmp/work/out.bin)"
[ -z "$(daemons)" ] || fail "a daemon runs"
grep -q fuse.vtkesta /proc/self/mountinfo && fail "something was mounted"
[ ! -e /tmp/work/missing ] || fail "the mount point was made"
[ ! -e /var/log/vtkesta/kesta.conf ] || fail "the configuration was written"
)SH",
     noCheck},
};

// GoogleTest finds this by argument-dependent lookup, which also searches the namespace of the
// template argument Case, so it must stay in the same namespace as Case. Failures then show the
// case's name and not the bytes of the object.
void PrintTo(const e2e::Against<Case>& a, std::ostream* os) { *os << a.c.name; }

// Supplies the simulated appliance (sim), the result folder and the environment to each case, with
// the table entry as the test's parameter.
class KestaEndToEnd : public e2e::MountFixture<Case> {
protected:
    // The second name is spelled like the variable through which the scripts start the program,
    // "$VTKESTA"; renaming one means renaming the other.
    KestaEndToEnd() : MountFixture("vtkesta", "VTKESTA") {}
};

// Runs one table entry against one appliance: the script first, then the sanitizer reports, then
// the case's own check.
TEST_P(KestaEndToEnd, Runs) {
    const Case& c = GetParam().c;
    // The preludes come first, so their functions exist when the script's first line runs. The
    // leading std::string makes + join text. The limit of 180 seconds covers the whole script and
    // has to stay above the 60 s that do_unmount alone may wait.
    e2e::RunResult run = e2e::runInNamespace(std::string(e2e::kCommonPrelude) + kPrelude + c.script, sim->root(), outDir, environment(), 180);
    // EXPECT and not ASSERT, so that the sanitizer reports are still looked at after a failed
    // script, where they may explain the failure.
    EXPECT_EQ(0, run.status) << run.output;
    EXPECT_EQ("", sanitizerReports());
    // A script that failed may have stopped before it wrote its files, and the check would then
    // add misleading failures of its own.
    if (run.status == 0)
        c.check(outDir);
}

// The same table is instantiated twice, and the prefix tells the two sets apart in the test names.
INSTANTIATE_TEST_SUITE_P(Vtkesta, KestaEndToEnd, ::testing::ValuesIn(e2e::against(kCases, e2e::Appliance::full)),
                         e2e::caseName<Case>);
INSTANTIATE_TEST_SUITE_P(VtkestaTerse, KestaEndToEnd,
                         ::testing::ValuesIn(e2e::against(kCases, e2e::Appliance::terse)), e2e::caseName<Case>);

} // namespace
