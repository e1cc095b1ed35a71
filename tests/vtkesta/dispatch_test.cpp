// Option dispatch of vtkesta: what reaches standard output and which one
// command starts with which arguments.

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ConsoleCapture.h"
#include "Dispatch.h"
#include "KestaEdition.h"

namespace {

using consoletest::captureStdout;
using consoletest::replaceAll;

// ------------------------------------------------------ recording commands

std::vector<std::string> g_calls;

// A null pointer must stay distinguishable from an empty string: freezing a missing path is
// recorded as freezeFolder((null)), while "-l" without a path is recorded as showDir().
std::string textOf(const char* s) { return s != nullptr ? s : "(null)"; }

// Joins name and arguments into one comparable text, such as mount(h,20000,@/real). One empty
// argument and no arguments at all both end up as "name()", so the setAntiFreezeFolder() expected
// for a bare "-anti" stands for an empty path.
void record(const std::string& name, const std::vector<std::string>& args) {
    std::string call = name + "(";
    // The comma goes in front of every argument but the first, so empty ones still show: two empty
    // texts at the end give setup(on,50,2,20,,).
    for (size_t i = 0; i < args.size(); ++i)
        call += (i > 0 ? "," : "") + args[i];
    g_calls.push_back(call + ")");
}

// Entries are matched to CommandSet by position. Many share the same signature, so swapping two of
// them would still compile and only record the wrong name. The lambdas capture nothing and report
// through g_calls.
const CommandSet kFakes = {
    [](const char* a, unsigned int p, const char* m) { record("mount", {textOf(a), std::to_string(p), textOf(m)}); },
    [](bool on, int d, int i, int g, const char* t, const char* q) {
        // The numbers are recorded in the order -d, -i, -g, whatever their order on the command
        // line; then come the account name and the image file.
        record("setup", {on ? "on" : "off", std::to_string(d), std::to_string(i), std::to_string(g), textOf(t),
                         textOf(q)});
    },
    [] { record("setupFinish", {}); },
    [](const char* onoff, const char* p) { record("protectSwitch", {textOf(onoff), textOf(p)}); },
    [](const char* p) { record("setAntiFreezeFolder", {textOf(p)}); },
    [](const char* p) { record("resetAntiFreezeFolder", {textOf(p)}); },
    [] { record("showAntiFreezeFolders", {}); },
    [](const char* p) { record("freezeFolder", {textOf(p)}); },
    [](const char* p) { record("meltFolder", {textOf(p)}); },
    [](const char* p) { record("showDir", {textOf(p)}); },
};

// ------------------------------------------------------------ fixed texts

const char* const kVersionFirstLine = "Veltra Kesta Version 2.0\r\n";

// PROG stands for the program name. Byte for byte, the one line without CR
// included.
const char* const kUsageTemplate =
    "Usage:\r\n"
    "PROG -mount [mount point] -addr [kesta address] -port [kesta port]\r\n"
    "\tMount the kesta storage where the kesta address\r\n"
    "\twith service by the kesta port that to the mount point.\r\n"
    "PROG -f [path]\r\n"
    "\tFreezing the path.\r\n"
    "PROG -m [path]\r\n"
    "\tMelting the path.\r\n"
    "PROG -l <path>\r\n"
    "\tShow a directory's information.\r\n"
    "\tIf the path omitted, show the current directory's information.\r\n"
    "PROG -setup -t <account name> [-q] [QR-code image file]\r\n"
    "\tSetup Veltra Kesta.\r\n"
    "\t-t : Register TOTP by the account name.\r\n"
    "\t\tThe TOTP secret key will be displayed\r\n"
    "\t\twhen the setup succeed\r\n"
    "\t-q : The file name of QR-code image that will be created when the setup succeed\r\n"
    "PROG -setup -finish\r\n"
    "\tSettle the setup Veltra Kesta. Once the setup settled,\r\n"
    "\tyou can't setup again unless turn off the protect switch\r\n"
    "\tsurface on the kesta storage device.\r\n"
    "PROG -switch <'on' or 'off'> [-p] [passcode]\r\n"
    "\tTurn on or off to the protect switch logically.\r\n"
    "\tIt working only if the TOTP has been registered.\r\n"
    "\t-p : Passcode of TOTP. Only required when 'off' the switch.\r\n"
    "PROG -anti <path>\r\n"
    "\tSet the path as the anti freeze folder.\r\n"
    "PROG -anti -reset <path>\r\n"
    "\tReset the path as normal folder from the anti freeze folder.\n"
    "PROG -anti -show\r\n"
    "\tShow the anti-freeze folders up.\r\n"
    "PROG -version\r\n"
    "\tShow the version information.\r\n";

// In args and calls "@" stands for the test's folder (resolved); in out
// "{V}" for the version text and "{U}" for the usage text.
struct DispatchCase {
    // The words after the program name; run() puts that name in front.
    std::vector<std::string> args;
    // Compared in full once the placeholders are filled, so an empty text requires that nothing is
    // printed.
    std::string out;
    // An empty list requires that no command starts.
    std::vector<std::string> calls;
};

const std::vector<DispatchCase> kCases = {
    // Nothing asked for, or options of the other edition.
    {{}, "", {}},
    {{"-preserve", "30", "-b", "02:00", "-p", "123456"}, "", {}},
    {{"-reset", "@/real", "-p", "1"}, "", {}},
    {{"-show"}, "", {}},

    // Help and version.
    {{"-help", "-f", "@/real"}, "{V}\r\n{U}", {}},
    {{"--help"}, "{V}\r\n{U}", {}},
    {{"-version", "-mount", "@/real", "-addr", "a"}, "{V}", {}},

    // Mount: its checks, and nothing after it.
    {{"-mount"}, "The mountpoint required.", {}},
    {{"-mount", "@/real", "-switch", "on"}, "The server address required.", {}},
    {{"-mount", "@/real", "-addr", "10.0.0.5", "-switch", "on"}, "", {"mount(10.0.0.5,10080,@/real)"}},
    {{"-mount", "@/link", "-addr", "h", "-port", "20000", "-f", "@/real"}, "", {"mount(h,20000,@/real)"}},
    {{"-mount", "@/missing", "-addr", "h"}, "", {"mount(h,10080,(null))"}},
    {{"-mount", "@/real", "-addr", "h", "-port", "20000x"}, "-port must be a whole number.\r\n", {}},
    {{"-mount", "@/real", "-addr", "h", "-port"}, "-port must be a whole number.\r\n", {}},
    {{"-mount", "@/real", "-addr", "h", "-port", "-80"}, "-port must be between 1 and 65535.\r\n", {}},
    {{"-mount", "@/real", "-addr", "h", "-port", "0"}, "-port must be between 1 and 65535.\r\n", {}},

    // Setup comes before the folder commands.
    {{"-setup", "-finish", "-anti", "@/real"}, "", {"setupFinish()"}},
    {{"-setup", "-a", "on", "-d", "50", "-i", "2", "-g", "20"}, "", {"setup(on,50,2,20,,)"}},
    {{"-setup", "-a", "on", "-d", "abc"}, "-d must be a whole number.\r\n", {}},
    {{"-setup", "-a", "on", "-d", "50", "-i", "2x"}, "-i must be a whole number.\r\n", {}},
    {{"-setup", "-a", "on", "-d", "50", "-g", "-1"}, "", {"setup(on,50,0,-1,,)"}},
    {{"-setup", "-a", "off", "-d", "abc", "-i", "2x"}, "", {"setup(off,0,0,0,,)"}},
    {{"-setup", "-t", "acct"}, "", {"setup(off,0,0,0,acct,)"}},

    // Anti-freeze: reset before show, the mark's path as typed.
    {{"-anti", "-reset", "@/link", "-show"}, "", {"resetAntiFreezeFolder(@/real)"}},
    {{"-anti", "-reset", "@/missing"}, "", {"resetAntiFreezeFolder((null))"}},
    {{"-anti", "-show"}, "", {"showAntiFreezeFolders()"}},
    {{"-anti", "sub/dir", "-f", "@/real"}, "", {"setAntiFreezeFolder(sub/dir)"}},
    {{"-anti"}, "", {"setAntiFreezeFolder()"}},

    // Freeze, melt, listing.
    {{"-f", "@/link", "-m", "@/real"}, "", {"freezeFolder(@/real)"}},
    {{"-f", "@/missing"}, "", {"freezeFolder((null))"}},
    {{"-m", "@/real/./sub/..", "-l"}, "", {"meltFolder(@/real)"}},
    {{"-l"}, "", {"showDir()"}},
    {{"-l", "@/missing"}, "", {"showDir()"}},
    {{"-l", "@/link", "-switch", "on"}, "", {"showDir(@/real)"}},

    // Protect switch.
    {{"-switch"}, "-switch with the 'on' or 'off' are required.\r\n", {}},
    {{"-switch", "off"}, "-p with the passcode required to let the switch off.\r\n", {}},
    {{"-switch", "off", "-p", "111"}, "", {"protectSwitch(off,111)"}},
};

// Gives each test its own folder tree and the kesta edition, and puts the bare edition back
// afterwards so that other tests in the process don't inherit this one.
class KestaDispatch : public ::testing::Test {
protected:
    void SetUp() override {
        installEdition(&kKestaEdition);
        // mkdtemp writes the generated name over the X's, so this has to be a writable array and
        // not a pointer to a literal.
        char tmpl[] = "/tmp/kesta_dispatch.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        char resolved[PATH_MAX];
        // The expected calls hold resolved paths. If /tmp were itself a symbolic link, an
        // unresolved base would never match them.
        ASSERT_NE(realpath(tmpl, resolved), nullptr);
        // Set only once the folder exists; TearDown takes an empty base to mean that there is
        // nothing to remove.
        base = resolved;
        ASSERT_EQ(mkdir((base + "/real").c_str(), 0700), 0);
        ASSERT_EQ(mkdir((base + "/real/sub").c_str(), 0700), 0);
        ASSERT_EQ(symlink((base + "/real").c_str(), (base + "/link").c_str()), 0);
    }
    // GoogleTest calls this even after a failed assertion in SetUp, so the edition is restored
    // before the early return. rmdir removes empty folders only, hence the order from the inside
    // out.
    void TearDown() override {
        installEdition(&kBareEdition);
        if (base.empty())
            return;
        unlink((base + "/link").c_str());
        rmdir((base + "/real/sub").c_str());
        rmdir((base + "/real").c_str());
        rmdir(base.c_str());
    }

    // Runs the dispatcher inside this process with the recording commands and returns what it
    // printed; the commands it started are left in g_calls for the caller.
    std::string run(const std::string& prog, const std::vector<std::string>& words) {
        std::vector<std::string> store = {prog};
        for (const std::string& w : words)
            store.push_back(replaceAll(w, "@", base));
        // The pointers lead into the strings of store, so store must be complete before the first
        // one is taken: a later push_back could move the strings and leave the pointers dangling.
        std::vector<char*> argv;
        for (std::string& s : store)
            argv.push_back(&s[0]);
        // Ends the array as argv in main does; the count passed on comes from store and leaves
        // this null out.
        argv.push_back(nullptr);
        return captureStdout([&] { optionProcess(static_cast<int>(store.size()), argv.data(), kFakes); });
    }

    std::string base;
};

TEST_F(KestaDispatch, OutputAndTheOneCommandPerArgumentList) {
    const std::string prog = "/usr/bin/vtkesta";
    // Taken from the program itself, so the table checks only where the version text appears. Its
    // content is checked by the next test.
    const std::string version = captureStdout([] { showVersion(); });
    const std::string usage = replaceAll(kUsageTemplate, "PROG", prog);
    for (const DispatchCase& c : kCases) {
        std::string words;
        for (const std::string& w : c.args)
            words += " [" + w + "]";
        SCOPED_TRACE("arguments:" + words);
        // The list is global and would otherwise still hold the calls of the row before.
        g_calls.clear();
        std::string out = run(prog, c.args);
        EXPECT_EQ(out, replaceAll(replaceAll(c.out, "{V}", version), "{U}", usage));
        std::vector<std::string> expected;
        for (const std::string& call : c.calls)
            expected.push_back(replaceAll(call, "@", base));
        // Comparing whole lists also catches an extra command, a missing one or a wrong order.
        EXPECT_EQ(g_calls, expected);
    }
}

TEST_F(KestaDispatch, VersionIsTheBannerAndTwoMoreLines) {
    std::string v = captureStdout([] { showVersion(); });
    // This has to be an assertion that ends the test: it proves that the text starts with a
    // letter, so v[p - 1] below is never reached with p at 0.
    ASSERT_EQ(v.compare(0, std::strlen(kVersionFirstLine), kVersionFirstLine), 0) << v;
    size_t lines = 0;
    for (size_t p = 0; p < v.size(); ++p)
        if (v[p] == '\n') {
            ++lines;
            EXPECT_EQ(v[p - 1], '\r');
        }
    // The banner counts as one of the three, and each must end in CR LF.
    EXPECT_EQ(lines, 3u);
}

} // namespace
