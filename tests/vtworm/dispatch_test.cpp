// Option dispatch of vtworm: what reaches standard output and which command
// starts with which arguments.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Dispatch.h"
#include "Catalogue.h"
#include "WormEdition.h"
#include "ConsoleCapture.h"
#include "usage_text.h"

namespace {

using consoletest::captureStdout;


// ------------------------------------------------------ recording commands

std::vector<std::string> g_calls;
// What fakeMount() reports back. The table runs one mount followed by -switch with both values, to
// show that the switch is started whether or not the mount succeeded.
bool g_mountResult = false;

// Keeps a null pointer apart from an empty string in the recorded calls: an unresolved mount point
// shows as "(null)", a passcode not given as nothing, as in "protectSwitch(on,)".
std::string textOf(const char* s) { return s != nullptr ? s : "(null)"; }

bool fakeMount(const char* serverAddress, unsigned int servicePort, const char* mountpoint) {
    g_calls.push_back("mount(" + textOf(serverAddress) + "," + std::to_string(servicePort) + "," +
                      textOf(mountpoint) + ")");
    return g_mountResult;
}

// The text arguments come last and may be empty, so a setup without account and QR code file ends
// in two commas, as in "setup(on,50,0,20,,)".
void fakeSetup(bool enableAutoMelting, int detect, int interval, int goal, const char* account,
               const char* qrcodeFile) {
    g_calls.push_back("setup(" + std::string(enableAutoMelting ? "on" : "off") + "," + std::to_string(detect) +
                      "," + std::to_string(interval) + "," + std::to_string(goal) + "," + textOf(account) + "," +
                      textOf(qrcodeFile) + ")");
}

void fakeSetupFinish() { g_calls.push_back("setupFinish()"); }

// Hour and minute are recorded as numbers, which shows how the batch time was read: "02:00" gives
// 2 and 0, and "7:5" gives 7 and 5.
void fakeSetPreserveDays(int days, int hour, int minute, const char* passcode) {
    g_calls.push_back("setPreserveDays(" + std::to_string(days) + "," + std::to_string(hour) + "," +
                      std::to_string(minute) + "," + textOf(passcode) + ")");
}

void fakeResetWorm(const char* passcode) { g_calls.push_back("resetWorm(" + textOf(passcode) + ")"); }

// The on/off word is recorded as it arrives, not turned into a flag, so a change in its spelling
// would show.
void fakeProtectSwitch(const char* onoff, const char* passcode) {
    g_calls.push_back("protectSwitch(" + textOf(onoff) + "," + textOf(passcode) + ")");
}

// The entries are matched to the members of CommandSet by position, so their order must follow its
// declaration.
const CommandSet kFakes = {
    &fakeMount, &fakeSetup, &fakeSetupFinish, &fakeSetPreserveDays, &fakeResetWorm, &fakeProtectSwitch,
};

// ------------------------------------------------------------ fixed texts

using vtwormText::kBanner;
using consoletest::replaceAll;
using vtwormText::usageFor;

const char* const kDaysMsg = "-preserve must be greater than 0.\r\n";
const char* const kDaysFormMsg = "-preserve must be a whole number.\r\n";
const char* const kDaysHighMsg = "-preserve must not be greater than 32767.\r\n";
const char* const kPortFormMsg = "-port must be a whole number.\r\n";
const char* const kPortRangeMsg = "-port must be between 1 and 65535.\r\n";
const char* const kBatchFormMsg = "-b must be the batch time like 'HH:MM'.\r\n";
const char* const kBatchBadMsg = "-b with the batch time is invalid.\r\n";
const char* const kPasscodeMsg = "-p must be provided as the TOTP passcode.\r\n";

// Takes the version text from the program's own function, so the table need not repeat it. Its
// form is checked separately in VersionTest.
std::string versionText() {
    return captureStdout([] { showVersion(); });
}

// -------------------------------------------------------------- the table

// In args and calls, "@" stands for the test's temporary folder (resolved).
// In out, "{V}" stands for the version text and "{U}" for the usage text.
struct DispatchCase {
    std::vector<std::string> args; // after the program name
    std::string out;
    // Calls in the order they must start; an empty list means that no command may start.
    std::vector<std::string> calls;
    // Only matters in rows that reach the mount command.
    bool mountResult;
};

const std::vector<DispatchCase> kDispatchCases = {
    // Nothing asked for.
    {{}, "", {}, false},
    {{"hello", "world"}, "", {}, false},
    {{"-Mount", "/", "-addr", "a", "-Switch", "on"}, "", {}, false},
    {{"-finish", "-a", "on"}, "", {}, false},

    // Help and version come first and stop everything.
    {{"-help", "-mount", "@/real", "-addr", "a", "-switch", "on"}, "{V}\r\n{U}", {}, false},
    {{"--help"}, "{V}\r\n{U}", {}, false},
    {{"-version", "-help"}, "{V}\r\n{U}", {}, false},
    {{"-version", "-mount", "@/real", "-addr", "a"}, "{V}", {}, false},
    {{"-version", "-reset", "-p", "1"}, "{V}", {}, false},

    // Mount checks.
    {{"-mount"}, "The mountpoint required.", {}, false},
    {{"-mount", "-addr", "10.0.0.5", "-switch", "on"}, "The mountpoint required.", {}, false},
    {{"-mount", "@/real"}, "The server address required.", {}, false},
    {{"-mount", "@/real", "-addr", "-switch", "on"}, "The server address required.", {}, false},
    {{"-mount", "@/real", "-reset", "-p", "1"}, "The server address required.", {}, false},

    // Mount: port, path resolution and the command that follows.
    {{"-mount", "@/real", "-addr", "10.0.0.5"}, "", {"mount(10.0.0.5,10080,@/real)"}, false},
    {{"-mount", "@/real", "-addr", "10.0.0.5", "-port", "20000"}, "", {"mount(10.0.0.5,20000,@/real)"}, false},
    {{"-mount", "@/real", "-addr", "h", "-port", "1"}, "", {"mount(h,1,@/real)"}, false},
    {{"-mount", "@/real", "-addr", "h", "-port", "65535"}, "", {"mount(h,65535,@/real)"}, false},
    // A port that is no whole number, or none the appliance can listen on,
    // stops everything: nothing is mounted, recorded or sent.
    {{"-mount", "@/real", "-addr", "10.0.0.5", "-port"}, kPortFormMsg, {}, false},
    {{"-mount", "@/real", "-addr", "h", "-port", "80x"}, kPortFormMsg, {}, false},
    {{"-mount", "@/real", "-addr", "h", "-port", "abc"}, kPortFormMsg, {}, false},
    {{"-mount", "@/real", "-addr", "h", "-port", "80.5"}, kPortFormMsg, {}, false},
    {{"-mount", "@/real", "-addr", "h", "-port", "+80"}, kPortFormMsg, {}, false},
    {{"-mount", "@/real", "-addr", "h", "-port", "80", "81"}, kPortFormMsg, {}, false},
    {{"-mount", "@/real", "-addr", "h", "-port", "x", "-switch", "on"}, kPortFormMsg, {}, false},
    {{"-mount", "@/real", "-addr", "h", "-port", "0"}, kPortRangeMsg, {}, false},
    {{"-mount", "@/real", "-addr", "h", "-port", "-1"}, kPortRangeMsg, {}, false},
    {{"-mount", "@/real", "-addr", "h", "-port", "65536"}, kPortRangeMsg, {}, false},
    {{"-mount", "@/real", "-addr", "h", "-port", "4294967376"}, kPortRangeMsg, {}, false},
    {{"-mount", "@/link", "-addr", "h"}, "", {"mount(h,10080,@/real)"}, false},
    {{"-mount", "@/real/./sub/..", "-addr", "h"}, "", {"mount(h,10080,@/real)"}, false},
    {{"-mount", "@/missing", "-addr", "h"}, "", {"mount(h,10080,(null))"}, false},
    {{"-addr", "storage.local", "-mount", "@/real"}, "", {"mount(storage.local,10080,@/real)"}, false},
    {{"-mount", "@/real", "-addr", "10.0.0.5", "-switch", "on"},
     "",
     {"mount(10.0.0.5,10080,@/real)", "protectSwitch(on,)"},
     false},
    {{"-mount", "@/real", "-addr", "10.0.0.5", "-switch", "on"},
     "",
     {"mount(10.0.0.5,10080,@/real)", "protectSwitch(on,)"},
     true},
    {{"-mount", "@/real", "-addr", "a", "-reset"}, kPasscodeMsg, {"mount(a,10080,@/real)"}, false},

    // Setup.
    {{"-setup", "-finish", "-a", "on", "-t", "acct"}, "", {"setupFinish()"}, false},
    {{"-setup", "-a", "ON", "-d", "50", "-g", "20"}, "", {"setup(on,50,0,20,,)"}, false},
    {{"-setup", "-a", "On", "-d", "5", "-i", "12", "-g", "7", "-t", "my", "acct", "-q", "/tmp/qr.png"},
     "",
     {"setup(on,5,12,7,my acct,/tmp/qr.png)"},
     false},
    {{"-setup", "-d", "50", "-g", "20", "-i", "3"}, "", {"setup(off,0,0,0,,)"}, false},
    {{"-setup", "-a", "-d", "50"}, "", {"setup(off,0,0,0,,)"}, false},
    // Without automatic melting the numbers are not read.
    {{"-setup", "-a", "off", "-d", "500", "-i", "7", "-g", "x"}, "", {"setup(off,0,0,0,,)"}, false},
    {{"-setup", "-a", "yes", "-d", "-g", "20"}, "", {"setup(off,0,0,0,,)"}, false},
    // With it, each number given must be a whole one; the ranges are the
    // command's to check, and a negative number reaches it as such.
    {{"-setup", "-a", "on", "-d", "abc", "-g", "20"}, "-d must be a whole number.\r\n", {}, false},
    {{"-setup", "-a", "on", "-d", "10.5", "-g", "20"}, "-d must be a whole number.\r\n", {}, false},
    {{"-setup", "-a", "on", "-d", "-g", "20"}, "-d must be a whole number.\r\n", {}, false},
    {{"-setup", "-a", "on", "-d", "5", "6"}, "-d must be a whole number.\r\n", {}, false},
    {{"-setup", "-a", "on", "-d", "50", "-i", "2x", "-g", "20"}, "-i must be a whole number.\r\n", {}, false},
    {{"-setup", "-a", "on", "-d", "50", "-i", "+2"}, "-i must be a whole number.\r\n", {}, false},
    {{"-setup", "-a", "on", "-d", "50", "-g", "20%"}, "-g must be a whole number.\r\n", {}, false},
    {{"-setup", "-a", "on", "-d", "50", "-g"}, "-g must be a whole number.\r\n", {}, false},
    {{"-setup", "-a", "on", "-d", "50", "-g", "-1"}, "", {"setup(on,50,0,-1,,)"}, false},
    {{"-setup", "-a", "on", "-g", "-1", "-d", "-5", "-i", "-0"}, "", {"setup(on,-5,0,-1,,)"}, false},
    {{"-setup", "-a", "on", "-d", "99999999999"}, "", {"setup(on,2147483647,0,0,,)"}, false},
    {{"-setup", "-a", "on", "-d", "-99999999999"}, "", {"setup(on,-2147483648,0,0,,)"}, false},
    {{"-setup", "-t", "acct"}, "", {"setup(off,0,0,0,acct,)"}, false},
    {{"-setup", "-preserve", "30", "-b", "02:00", "-p", "123456"}, "", {"setup(off,0,0,0,,)"}, false},

    // Preserve period.
    {{"-preserve", "0", "-b", "02:00", "-p", "123456"}, kDaysMsg, {}, false},
    {{"-preserve", "-5", "-b", "02:00", "-p", "123456"}, kDaysMsg, {}, false},
    {{"-preserve", "abc", "-b", "02:00", "-p", "123456"}, kDaysFormMsg, {}, false},
    {{"-preserve", "-b", "02:00", "-p", "123456"}, kDaysFormMsg, {}, false},
    {{"-preserve", "10days", "-b", "02:00", "-p", "123456"}, kDaysFormMsg, {}, false},
    {{"-preserve", "10.5", "-b", "02:00", "-p", "123456"}, kDaysFormMsg, {}, false},
    {{"-preserve", "32768", "-b", "02:00", "-p", "123456"}, kDaysHighMsg, {}, false},
    {{"-preserve", "99999999999", "-b", "02:00", "-p", "123456"}, kDaysHighMsg, {}, false},
    {{"-preserve", "32767", "-b", "02:00", "-p", "1"}, "", {"setPreserveDays(32767,2,0,1)"}, false},
    {{"-preserve", "30", "-b", "0200", "-p", "123456"}, kBatchFormMsg, {}, false},
    {{"-preserve", "30", "-p", "123456"}, kBatchFormMsg, {}, false},
    {{"-preserve", "30", "-b", "-1:00", "-p", "123456"}, kBatchFormMsg, {}, false},
    {{"-preserve", "30", "-b", "24:00", "-p", "123456"}, kBatchBadMsg, {}, false},
    {{"-preserve", "30", "-b", "12:60", "-p", "123456"}, kBatchBadMsg, {}, false},
    {{"-preserve", "30", "-b", "x:-1", "-p", "123456"}, kBatchBadMsg, {}, false},
    {{"-preserve", "30", "-b", ":30", "-p", "123456"}, kBatchBadMsg, {}, false},
    {{"-preserve", "30", "-b", "1:2:3", "-p", "123456"}, kBatchBadMsg, {}, false},
    {{"-preserve", "30", "-b", "24:00"}, kBatchBadMsg, {}, false},
    {{"-preserve", "30", "-b", "xx:yy", "-p", "123456"}, kBatchBadMsg, {}, false},
    {{"-preserve", "30", "-b", "7:5x", "-p", "123456"}, kBatchBadMsg, {}, false},
    {{"-preserve", "30", "-b", "+7:05", "-p", "123456"}, kBatchBadMsg, {}, false},
    {{"-preserve", "30", "-b", "7.5:00", "-p", "123456"}, kBatchBadMsg, {}, false},
    {{"-preserve", "30", "-b", "07:05", "-p", "123456"}, "", {"setPreserveDays(30,7,5,123456)"}, false},
    {{"-preserve", "30", "-b", "7:5", "-p", "123456"}, "", {"setPreserveDays(30,7,5,123456)"}, false},
    {{"-preserve", "30", "-b", "12:", "-p", "123456"}, "", {"setPreserveDays(30,12,0,123456)"}, false},
    {{"-preserve", "365", "-b", "23:59", "-p", "9"}, "", {"setPreserveDays(365,23,59,9)"}, false},
    {{"-preserve", "1", "-b", "00:00", "-p", "9"}, "", {"setPreserveDays(1,0,0,9)"}, false},
    {{"-preserve", "30", "-b", "02:00"}, kPasscodeMsg, {}, false},
    {{"-preserve", "30", "-b", "02:00", "-p", "1", "-reset", "-switch", "on"}, "", {"setPreserveDays(30,2,0,1)"}, false},

    // Factory reset.
    {{"-reset"}, kPasscodeMsg, {}, false},
    {{"-reset", "-p"}, kPasscodeMsg, {}, false},
    {{"-reset", "-p", "654321"}, "", {"resetWorm(654321)"}, false},
    {{"-reset", "-p", "1", "-switch", "on"}, "", {"resetWorm(1)"}, false},

    // Protect switch.
    {{"-switch"}, "-switch with the 'on' or 'off' are required.\r\n", {}, false},
    {{"-switch", "ON"}, "-switch must be 'on' or 'off'.\r\n", {}, false},
    {{"-switch", "on", "off"}, "-switch must be 'on' or 'off'.\r\n", {}, false},
    {{"-switch", "off"}, "-p with the passcode required to let the switch off.\r\n", {}, false},
    {{"-switch", "off", "-p"}, "-p with the passcode required to let the switch off.\r\n", {}, false},
    {{"-switch", "on"}, "", {"protectSwitch(on,)"}, false},
    {{"-switch", "on", "-p", "42"}, "", {"protectSwitch(on,42)"}, false},
    {{"-switch", "off", "-p", "111"}, "", {"protectSwitch(off,111)"}, false},
};

// Gives each test a small folder tree, real/sub and a link to real, for resolving mount points.
// run() turns a list of words into an argument vector, calls the dispatcher with the fakes and
// returns what it printed; the started commands are left in g_calls.
class DispatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp() writes the final name over the X characters, so this has to be a writable
        // array and not a pointer to a literal.
        char tmpl[] = "/tmp/dispatch_test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        made = tmpl;
        char resolved[PATH_MAX];
        // The dispatcher hands on resolved paths. The expected ones must start from a resolved
        // base too, or they would differ wherever /tmp is a symbolic link.
        ASSERT_NE(realpath(tmpl, resolved), nullptr);
        base = resolved;
        ASSERT_EQ(mkdir((base + "/real").c_str(), 0700), 0);
        ASSERT_EQ(mkdir((base + "/real/sub").c_str(), 0700), 0);
        ASSERT_EQ(symlink((base + "/real").c_str(), (base + "/link").c_str()), 0);
    }

    void TearDown() override {
        // TearDown() runs even after SetUp() has failed. With an empty base the paths below would
        // start at the root folder, as in "/real".
        if (base.empty())
            return;
        // rmdir() removes only empty folders, so the link and the inner folders have to go before
        // the base.
        unlink((base + "/link").c_str());
        rmdir((base + "/real/sub").c_str());
        rmdir((base + "/real").c_str());
        rmdir(base.c_str());
    }

    // Runs the dispatcher on the words (after the program name prog).
    std::string run(const std::string& prog, const std::vector<std::string>& words) {
        // All strings are stored before the first pointer is taken, because a growing vector moves
        // its strings and would leave earlier pointers dangling.
        std::vector<std::string> store;
        store.push_back(prog);
        for (const std::string& w : words)
            store.push_back(replaceAll(w, "@", base));
        std::vector<char*> argv;
        for (std::string& s : store)
            argv.push_back(&s[0]);
        // Closes the list as in main(), where argv[argc] is null; argc below does not count this
        // entry.
        argv.push_back(nullptr);
        int argc = static_cast<int>(store.size());
        return captureStdout([&] { optionProcess(argc, argv.data(), kFakes); });
    }

    std::string made;
    // Resolved path of the temporary folder, put in wherever a table says "@". Stays empty until
    // SetUp() has resolved it.
    std::string base;
};

TEST_F(DispatchTest, OutputAndStartedCommandPerArgumentList) {
    // Only a text here: nothing is started from this path, but the usage text repeats it.
    const std::string prog = "/usr/local/sbin/vtworm";
    const std::string version = versionText();
    const std::string usage = usageFor(prog);
    for (const DispatchCase& c : kDispatchCases) {
        // The brackets show where each argument begins and ends, so one holding a blank can be
        // told from two arguments.
        std::string words;
        for (const std::string& w : c.args)
            words += " [" + w + "]";
        SCOPED_TRACE("arguments:" + words);

        // The recorder is shared by all rows, so calls left by the previous row would count as
        // calls of this one.
        g_calls.clear();
        g_mountResult = c.mountResult;
        std::string out = run(prog, c.args);

        // Help prints both texts: "{V}\r\n{U}" becomes the version text, an empty line and the
        // usage text.
        std::string expectedOut = replaceAll(replaceAll(c.out, "{V}", version), "{U}", usage);
        EXPECT_EQ(out, expectedOut);
        std::vector<std::string> expectedCalls;
        for (const std::string& call : c.calls)
            expectedCalls.push_back(replaceAll(call, "@", base));
        // Comparing whole lists also catches an additional call, a missing one or a wrong order.
        EXPECT_EQ(g_calls, expectedCalls);
    }
}

TEST_F(DispatchTest, UsageNamesTheProgramAsInvoked) {
    // The last name holds a blank and "%s". Both must be printed as they stand, which would fail
    // if the name became part of a printf format.
    for (const std::string prog : {"vtworm", "./bin/vtworm", "/opt/x y/vt%sworm"}) {
        SCOPED_TRACE(prog);
        EXPECT_EQ(captureStdout([&] { displayUsage(prog.c_str()); }), usageFor(prog));
    }
}

TEST(VersionTest, BannerFirstThenTwoMoreLines) {
    installEdition(&kWormEdition);
    std::string v = versionText();
    // Fatal, since checking the line ends makes little sense if the text does not start with the
    // banner.
    ASSERT_EQ(v.compare(0, std::string(kBanner).size(), kBanner), 0) << v;
    // Three lines, each ended by CR LF, no other line break.
    size_t lines = 0;
    // Checks both directions: each LF needs a CR before it and each CR an LF after it. Together
    // with the count of three and the LF at the very end, this leaves exactly three complete
    // lines.
    for (size_t p = 0; p < v.size(); ++p) {
        if (v[p] == '\n') {
            ++lines;
            // Keeps p - 1 from running below zero when the text starts with an LF.
            ASSERT_GT(p, 0u);
            EXPECT_EQ(v[p - 1], '\r') << v;
        } else if (v[p] == '\r') {
            // A CR as the last character has no successor to look at, so the test stops here.
            ASSERT_LT(p + 1, v.size());
            EXPECT_EQ(v[p + 1], '\n') << v;
        }
    }
    EXPECT_EQ(lines, 3u) << v;
    EXPECT_EQ(v.back(), '\n');
}

TEST_F(DispatchTest, AbsPathResolvesOrGivesNull) {
    struct Case {
        std::string in;
        const char* out; // null: unresolved
    };
    // In "@/link/sub/../sub" the link leads to real, ".." goes back from sub to real, and the
    // result is "@/real/sub". "@/real/missing/.." stays unresolved although ".." would cancel the
    // missing part in the text, because every folder on the way has to exist.
    const std::vector<Case> cases = {
        {"@/real", "@/real"},
        {"@/link", "@/real"},
        {"@/link/sub/../sub", "@/real/sub"},
        {"@//real///sub/.", "@/real/sub"},
        {"@/missing", nullptr},
        {"@/real/missing/..", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        std::string in = replaceAll(c.in, "@", base);
        SCOPED_TRACE(in);
        char* got = absPath(in.c_str());
        if (c.out == nullptr) {
            EXPECT_EQ(got, nullptr);
        } else {
            // Fatal, because a std::string must not be built from a null pointer in the next step.
            ASSERT_NE(got, nullptr);
            EXPECT_EQ(std::string(got), replaceAll(c.out, "@", base));
        }
    }
    EXPECT_EQ(absPath(nullptr), nullptr);

    // A relative path is made absolute from the working folder.
    char cwd[PATH_MAX];
    // The working folder belongs to the whole process, so it is remembered here and restored
    // before the result is checked. A wrong result then cannot leave later tests in a folder that
    // TearDown() removes.
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(base.c_str()), 0);
    char* rel = absPath("link/sub");
    // Copies the result, with a readable text in place of null, so that the comparison below can
    // run in either case.
    std::string relText = rel != nullptr ? rel : "(null)";
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_EQ(relText, base + "/real/sub");
}

} // namespace

namespace {

// isPresent() answers for the edition installed at that moment, so installEdition() has to come
// before the queries.
TEST(WormEdition, CatalogueHasThePreservePeriodAndTheResetButNoMountInformation) {
    installEdition(&kWormEdition);
    for (const char* code : {"KSNW", "KSRW", "SXAT", "KSMM", "KFF1"})
        EXPECT_TRUE(drelTransfer::catalogue::isPresent(code)) << code;
    EXPECT_FALSE(drelTransfer::catalogue::isPresent("SMIF"));
    // Leaves kBareEdition installed, so that tests running later in the same process do not meet
    // the WORM catalogue.
    installEdition(&kBareEdition);
}

} // namespace
