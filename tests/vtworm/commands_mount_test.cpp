// The mount command up to the FUSE start: the configuration file it writes
// and what it prints and logs when the appliance cannot be used. And the
// passcode taken out of the process's arguments by the dispatcher.

#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Commands.h"
#include "Dispatch.h"
#include "SimHarness.h"
#include "commands_child.h"

namespace {

using ProgramFolder = cmdtest::WormFolder;
using cmdtest::readAll;
using cmdtest::runInChild;
using cmdtest::writeAll;

std::string mountingLine(const std::string& address, int port, const std::string& mountpoint) {
    return "Mounting the kesta storage " + address + ":" + std::to_string(port) + " to the '" + mountpoint +
           "'...\r\n";
}

// Lines end in a bare LF here, unlike the CR LF of the console texts. The tests compare the whole
// file, so the order of the three keys matters too.
std::string storageSection(const std::string& mountpoint, const std::string& address, int port) {
    return "[storage]\nmountpoint=" + mountpoint + "\nserver_address=" + address +
           "\nservice_port=" + std::to_string(port) + "\n";
}

// GoogleTest builds a new fixture object for each test, so every test starts with its own folder.
// Cases looped over inside one test share that folder and have to reset it themselves.
class MountCommandTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp() keeps the test body from running, so no test works with a folder
    // that could not be made.
    void SetUp() override { ASSERT_TRUE(folder.ok()); }
    ProgramFolder folder;
};

// Every path on which the mount fails before the FUSE start: the settings
// are recorded first all the same (where they cannot be, the failed save is
// logged), and the reason reaches console and log.
TEST_F(MountCommandTest, FailuresRecordTheSettingsAndReportTheReason) {
    simtest::SimHarness sim;
    const int closed = cmdtest::closedPort();
    const std::string mp = "/mnt/kesta";

    // As the configuration "file" before and after: a folder stands at its
    // path.
    const std::string aFolder = "<a folder>";
    struct Case {
        const char* what;
        int port;
        std::function<void()> arrange;
        std::string before;   // configuration file before the mount ("" : none; aFolder)
        std::string console;  // after the "Mounting ..." line
        std::string logged;   // a text the log must hold
        std::string after;    // the configuration file afterwards (aFolder)
    };
    const std::vector<Case> cases = {
        {"nothing listening", closed, [] {}, "",
         "Can't mount the mountpoint. System error occurred\r\n", "Can't mount the drive",
         storageSection(mp, "127.0.0.1", closed)},
        {"login refused, a text with percent signs", sim.port(),
         [&] { sim.set(R"({"login": {"accept": false, "refuse_text": "No entry 100% %s%n%d"}})"); }, "",
         "No entry 100% %s%n%d\r\n", "No entry 100% %s%n%d", storageSection(mp, "127.0.0.1", sim.port())},
        {"storage size refused; other sections and keys survive, old values go", sim.port(),
         [&] { sim.fault("KGSS", "refuse", 1, R"({"text": "No size for you"})"); },
         "[other]\nkey=1\n[storage]\nmountpoint=/old\nextra=x\nserver_address=10.0.0.9\nservice_port=1\n",
         "No size for you\r\n", "No size for you",
         "[other]\nkey=1\n[storage]\nextra=x\n" + std::string("mountpoint=") + mp +
             "\nserver_address=127.0.0.1\nservice_port=" + std::to_string(sim.port()) + "\n"},
        {"a folder at the configuration's path: nothing is recorded, the failed save is logged", closed, [] {},
         aFolder, "Can't mount the mountpoint. System error occurred\r\n",
         "e Can't save " + folder.configPath() + ": can't read it: Is a directory\n", aFolder},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim.set(R"({"login": {"accept": true}})");
        sim.clearFaults();
        c.arrange();
        std::remove(folder.configPath().c_str());
        if (c.before == aFolder)
            std::filesystem::create_directory(folder.configPath());
        else if (!c.before.empty())
            writeAll(folder.configPath(), c.before);

        std::string out = runInChild(folder, [&] { mount("127.0.0.1", static_cast<unsigned int>(c.port), mp.c_str()); });
        EXPECT_EQ(out, mountingLine("127.0.0.1", c.port, mp) + c.console);
        if (c.after == aFolder)
            EXPECT_TRUE(std::filesystem::is_directory(folder.configPath()) &&
                        std::filesystem::is_empty(folder.configPath()));
        else
            EXPECT_EQ(readAll(folder.configPath()), c.after);
        EXPECT_NE(folder.logText().find(c.logged), std::string::npos) << folder.logText();
    }
}

TEST_F(MountCommandTest, WithoutAMountPointNothingIsRecorded) {
    std::string out = runInChild(folder, [] { mount("127.0.0.1", 10080, nullptr); });
    // The exact comparison also proves that no "Mounting ..." line is printed before the mount
    // point is checked.
    EXPECT_EQ(out, "Can't mount without the valid mountpoint\r\n");
    EXPECT_FALSE(std::filesystem::exists(folder.configPath()));
    EXPECT_NE(folder.logText().find("c Can't mount without the valid mountpoint\r\n"), std::string::npos)
        << folder.logText();
}

// A mount point that exists but is no folder: the mount fails before
// anything is recorded or sent, and says why on the console and in the log.
TEST_F(MountCommandTest, AMountPointThatIsNoFolderIsRefused) {
    simtest::SimHarness sim;
    const std::string base = std::filesystem::canonical(folder.dir()).string();
    writeAll(base + "/file", "not a folder\n");
    ASSERT_EQ(symlink((base + "/file").c_str(), (base + "/link").c_str()), 0);
    struct Case {
        std::string given;    // on the command line
        std::string resolved; // as the text names it
    };
    const std::vector<Case> cases = {
        {base + "/file", base + "/file"},
        {base + "/link", base + "/file"},
        {"/dev/null", "/dev/null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        std::string port = std::to_string(sim.port());
        std::string out = runInChild(folder, [&] {
            std::vector<std::string> words = {"vtworm", "-mount", c.given, "-addr", "127.0.0.1", "-port", port};
            std::vector<char*> argv;
            for (std::string& w : words)
                argv.push_back(&w[0]);
            argv.push_back(nullptr);
            optionProcess(static_cast<int>(words.size()), argv.data());
        });
        const std::string text = "Can't mount the mountpoint. '" + c.resolved + "' is not a folder.";
        EXPECT_EQ(out, text + "\r\n");
        EXPECT_NE(folder.logText().find("c " + text + "\n"), std::string::npos) << folder.logText();
        EXPECT_FALSE(std::filesystem::exists(folder.configPath()));
        EXPECT_TRUE(sim.journal().empty());
        EXPECT_EQ(readAll(base + "/file"), "not a folder\n");
    }
    std::remove((base + "/link").c_str());
    std::remove((base + "/file").c_str());
}

// The dispatcher's "-mount" reaches the configuration file as the resolved
// absolute path, with the port as typed.
TEST_F(MountCommandTest, CommandLineMountRecordsTheResolvedPath) {
    const int closed = cmdtest::closedPort();
    std::string target = folder.dir() + "/m";
    std::filesystem::create_directories(target);
    // The expected path has to be resolved as well, because the temporary folder itself may be
    // reached through a symbolic link.
    target = std::filesystem::canonical(target).string();
    // Leads to the same folder by a detour: "/./m/../m" goes into m, back out and in again. The
    // folder must exist by now for the path to resolve.
    std::string dotted = folder.dir() + "/./m/../m";
    std::string port = std::to_string(closed);
    std::string out = runInChild(folder, [&] {
        // The strings own the characters that argv points to, so they have to outlive the
        // optionProcess() call and must not be changed in size after the pointers are taken.
        std::vector<std::string> words = {"vtworm", "-mount", dotted, "-addr", "127.0.0.1", "-port", port};
        std::vector<char*> argv;
        for (std::string& w : words)
            argv.push_back(&w[0]);
        argv.push_back(nullptr);
        // Without a CommandSet argument the dispatcher starts the real mount command, whose
        // messages and file are checked below. The count leaves out the closing null pointer.
        optionProcess(static_cast<int>(words.size()), argv.data());
    });
    EXPECT_EQ(out, mountingLine("127.0.0.1", closed, target) + "Can't mount the mountpoint. System error occurred\r\n");
    EXPECT_EQ(readAll(folder.configPath()), storageSection(target, "127.0.0.1", closed));
}

// A port outside 1-65535, or a text that is no number, connects nowhere:
// neither to the port its low 16 bits name nor to the number it starts
// with. On the command line it is refused; in the configuration file it
// makes the administration commands connect nowhere either.
TEST_F(MountCommandTest, PortOutsideTheRangeConnectsNowhere) {
    cmdtest::ListeningPort listener;
    ASSERT_TRUE(listener.ok());
    const unsigned int p = listener.port();
    const std::string target = std::filesystem::canonical(folder.dir()).string();
    auto run = [&](std::vector<std::string> words) {
        return runInChild(folder, [&] {
            // The listener never answers: the one case that reaches it
            // need not wait long for a reply.
            drelTransfer::NetworkTimings t = drelTransfer::Network::getDefaultTimings();
            t.exchangeLimitMs = 300;
            drelTransfer::Network::setDefaultTimings(t);
            std::vector<char*> argv;
            for (std::string& w : words)
                argv.push_back(&w[0]);
            argv.push_back(nullptr);
            optionProcess(static_cast<int>(words.size()), argv.data());
        });
    };

    // On the command line such a port is refused before anything is
    // recorded or sent.
    struct PortCase {
        std::string port; // the value of "-port"
        std::string console;
    };
    const std::string notWhole = "-port must be a whole number.\r\n";
    const std::string outside = "-port must be between 1 and 65535.\r\n";
    const std::vector<PortCase> ports = {
        {"0", outside},
        {"65536", outside},
        {std::to_string(p + 65536), outside},
        {"-1", outside},
        {"abc", notWhole},
        {std::to_string(p) + "x", notWhole},
        {std::to_string(4294967296ULL + p), outside},
    };
    for (const PortCase& c : ports) {
        SCOPED_TRACE("-port " + c.port);
        std::remove(folder.configPath().c_str());
        std::string out = run({"vtworm", "-mount", target, "-addr", "127.0.0.1", "-port", c.port, "-switch", "on"});
        EXPECT_EQ(out, c.console);
        EXPECT_FALSE(std::filesystem::exists(folder.configPath()));
        EXPECT_FALSE(listener.connectionArrived());
    }

    const std::string mountFirst =
        "Mounting the kesta storage first.\r\n"
        "To setup the kesta storage you should mounting the kesta storage at least once successfully.\r\n";
    const std::string cantLogin =
        "Can't login into the kesta storage. "
        "Make sure the kesta storage running at the right place with right service port.\r\n";
    struct ConfigCase {
        std::string servicePort; // as the configuration file holds it
        std::string console;
    };
    const std::vector<ConfigCase> configs = {
        {std::to_string(p + 65536), cantLogin},
        {"65536", cantLogin},
        {std::to_string(p) + "x", mountFirst},
        {std::to_string(4294967296ULL + p), mountFirst},
        {"-" + std::to_string(65536 - p), mountFirst},
    };
    for (const ConfigCase& c : configs) {
        SCOPED_TRACE("service_port=" + c.servicePort);
        writeAll(folder.configPath(), "[storage]\nmountpoint=" + target +
                                          "\nserver_address=127.0.0.1\nservice_port=" + c.servicePort + "\n");
        EXPECT_EQ(run({"vtworm", "-switch", "on"}), c.console);
        EXPECT_FALSE(listener.connectionArrived());
    }
    // A connection to the listener's own port does show (a line of a CRLF
    // file keeps its carriage return, which still reads as the number).
    writeAll(folder.configPath(), "[storage]\nmountpoint=" + target +
                                      "\nserver_address=127.0.0.1\nservice_port=" + std::to_string(p) + "\r\n");
    run({"vtworm", "-switch", "on"});
    EXPECT_TRUE(listener.connectionArrived());
}

// The program itself, in a private mount namespace with a tmpfs over
// /var/log: "-mount" writes the edition's own configuration file.
TEST_F(MountCommandTest, ProgramWritesItsConfigurationFile) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a tmpfs in a private mount namespace";
    // Tries the same namespace options as the real run, so a system that forbids them skips the
    // test instead of failing it.
    if (std::system("unshare -m --propagation private true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "unshare -m is not available here";
    const std::string program = VT_BINARY_DIR "/vtworm";
    ASSERT_EQ(access(program.c_str(), X_OK), 0) << program << " is not built";

    const int closed = cmdtest::closedPort();
    std::string target = std::filesystem::canonical(folder.dir()).string();
    // The tmpfs must be mounted first, so that the folder and the file are made in it and not in
    // the machine's own /var/log. As the steps are joined by &&, cat runs only if the program
    // exits with 0, which it must do even though the mount fails.
    std::string script = "mount -t tmpfs tmpfs /var/log && mkdir /var/log/vtworm && " + program + " -mount " +
                         target + " -addr 127.0.0.1 -port " + std::to_string(closed) +
                         " && cat /var/log/vtworm/worm.conf";
    std::string outPath = folder.dir() + "/program.out";
    // The script stands between single quotes, so no path in it may contain one. The output file
    // lies outside /var/log and can still be read after the namespace is gone.
    std::string cmd = "unshare -m --propagation private sh -c '" + script + "' >" + outPath + " 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(readAll(outPath), mountingLine("127.0.0.1", closed, target) +
                                    "Can't mount the mountpoint. System error occurred\r\n" +
                                    storageSection(target, "127.0.0.1", closed));
}

// ------------------------------------------------------------ passcode in argv

std::vector<std::string> g_passcodes;

bool noMount(const char*, unsigned int, const char*) { return false; }
void noSetup(bool, int, int, int, const char*, const char*) {}
void noFinish() {}
// Stores a copy of the text, which stays valid after the dispatcher returns. The pointer must not
// be null: a passcode that was not given has to arrive as an empty string.
void keepPreserve(int, int, int, const char* passcode) { g_passcodes.push_back(passcode); }
void keepReset(const char* passcode) { g_passcodes.push_back(passcode); }
void keepSwitch(const char*, const char* passcode) { g_passcodes.push_back(passcode); }

const CommandSet kKeepers = {&noMount, &noSetup, &noFinish, &keepPreserve, &keepReset, &keepSwitch};

TEST(PasscodeInArguments, IsOverwrittenOnceParsed) {
    struct Case {
        const char* what;
        std::vector<std::string> args;     // after the program name
        std::string passcode;              // what the command receives
        std::vector<std::string> after;    // the arguments afterwards
    };
    // Each character of a value becomes one x, so lengths stay the same. For "12" and "\"3 4\""
    // the command receives "12 3 4", joined by a blank and without quotes, while the arguments
    // become "xx" and "xxxxx", the quotes being covered too. In "-p 4711" only the four digits are
    // covered.
    const std::vector<Case> cases = {
        {"switch off", {"-switch", "off", "-p", "123456"}, "123456", {"-switch", "off", "-p", "xxxxxx"}},
        {"passcode first, command after", {"-p", "987654", "-reset"}, "987654", {"-p", "xxxxxx", "-reset"}},
        {"several words and a quoted blank", {"-preserve", "30", "-b", "02:00", "-p", "12", "\"3 4\""}, "12 3 4",
         {"-preserve", "30", "-b", "02:00", "-p", "xx", "xxxxx"}},
        {"option and value in one argument", {"-reset", "-p 4711"}, "4711", {"-reset", "-p xxxx"}},
        {"words before the first option lead its value", {"55", "-p", "66", "-switch", "off"}, "55 66",
         {"xx", "-p", "xx", "-switch", "off"}},
        {"words before another first option stay", {"55", "-reset", "-p", "66"}, "66",
         {"55", "-reset", "-p", "xx"}},
        {"a passcode given twice: both hidden, the last one used", {"-p", "111", "-reset", "-p", "222"}, "222",
         {"-p", "xxx", "-reset", "-p", "xxx"}},
        {"an unclosed quote takes the rest of the line", {"-reset", "-p", "\"12", "34"}, "12 34",
         {"-reset", "-p", "xxx", "xx"}},
        {"similar option names are left alone", {"-switch", "on", "-px", "1", "-P", "2"}, "",
         {"-switch", "on", "-px", "1", "-P", "2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> words = {"vtworm"};
        words.insert(words.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        for (std::string& w : words)
            argv.push_back(&w[0]);
        argv.push_back(nullptr);
        g_passcodes.clear();
        optionProcess(static_cast<int>(words.size()), argv.data(), kKeepers);

        // Exactly one command per case; the assertion also guards the access to element 0 below.
        ASSERT_EQ(g_passcodes.size(), 1u);
        EXPECT_EQ(g_passcodes[0], c.passcode);
        std::vector<std::string> after;
        // Reads through argv, as another reader of the process's arguments would, and leaves out
        // the program name, which is checked separately.
        for (size_t i = 1; i < words.size(); ++i)
            after.push_back(argv[i]);
        EXPECT_EQ(after, c.after);
        EXPECT_STREQ(argv[0], "vtworm");
    }
}

} // namespace
