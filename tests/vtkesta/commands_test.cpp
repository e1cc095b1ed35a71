// The commands of vtkesta against the simulated appliance: each command
// line, run through the dispatcher in a fresh process, gives exact console
// bytes (the echoed log lines included, their time stamps as [T]) and an
// exact sequence of requests on the wire.

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Dispatch.h"
#include "KestaEdition.h"
#include "ProgramChild.h"
#include "SimHarness.h"
#include "olvo/log.h"

namespace {

using cmdtest::readAll;
using cmdtest::runInChild;
using cmdtest::writeAll;
using simtest::Json;
using simtest::SimHarness;

// Ties the shared program folder to the kesta edition and its configuration file name. The tests
// make a new one for each run, so no configuration or log carries over.
class KestaFolder : public cmdtest::ProgramFolder {
public:
    KestaFolder() : ProgramFolder(kKestaEdition, "kesta.conf") {}
};

// The codes a successful login leaves in the journal, in order. Rows whose login is refused spell
// out their shorter sequence themselves, so a change in the login has to be made in both places.
const std::vector<std::string> kLogin = {"GSK1", "L100", "L100", "KGSS", "L901"};

// Appends the command's own codes to a copy of the login: loginThen({"KFF1"}) expects six
// requests, the five of the login and then KFF1.
std::vector<std::string> loginThen(std::vector<std::string> codes) {
    std::vector<std::string> v = kLogin;
    v.insert(v.end(), codes.begin(), codes.end());
    return v;
}

// Expected where no configuration file was written. In the setup row it follows the announcement,
// which is printed even though nothing can be sent.
const char* const kMountFirst =
    "Mounting the kesta storage first.\r\n"
    "To setup the kesta storage you should mounting the kesta storage at least once successfully.\r\n";
// One text serves two causes, a port where nothing listens and an appliance that refuses the
// login. The journal tells them apart: no codes in the first case, GSK1 and L100 in the second.
const char* const kCantLogin =
    "Can't login into the kesta storage. "
    "Make sure the kesta storage running at the right place with right service port.\r\n";
// Rows that expect this text also expect an empty list of codes, which proves its second half.
const char* const kNoFolder = "The folder is missing or can't be found; nothing was sent.\r\n";

// atSimulator writes a configuration with the simulator's port, nothingListening writes the same
// one with a closed port, and none leaves the file out.
enum class Config { atSimulator, none, nothingListening };

// The rows fill this by position, so a new or moved field affects every row. An empty codes list
// demands that no request was made, whereas an empty fields map merely skips the field check.
struct Row {
    const char* what;
    std::vector<std::string> args;  // after the program name; "@" is the test's folder
    Config config;
    // Runs after the default storage content is in place and before the command starts, so a row
    // can add to the simulator's state or inject a fault.
    std::function<void(SimHarness&)> arrange;
    std::string console;            // "@" is the test's folder
    std::vector<std::string> codes; // the journal's request codes
    // Fields of the last request: name -> its JSON text; "{S}" is the
    // session id that the login's L901 handed out.
    std::map<std::string, std::string> fields;
};

// The search resumes behind the inserted value, so a value that contains the key isn't expanded
// again and the loop ends. The key must not be empty.
std::string fill(std::string text, const std::string& key, const std::string& value) {
    for (size_t p = text.find(key); p != std::string::npos; p = text.find(key, p + value.size()))
        text.replace(p, key.size(), value);
    return text;
}

// The time differs from run to run, so "[12:34:56] c text" becomes "[T] c text". The blank after
// the bracket is part of the match and is put back.
std::string stampsOut(const std::string& text) {
    return std::regex_replace(text, std::regex("\\[[0-9]{2}:[0-9]{2}:[0-9]{2}\\] "), "[T] ");
}

// Takes the words by value because the dispatcher gets writable pointers into them. The strings
// must not be resized while argv is in use.
void runCommandLine(std::vector<std::string> words) {
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(&w[0]);
    // argv ends in a null pointer as it does for main(), and the count passed below leaves it out.
    argv.push_back(nullptr);
    optionProcess(static_cast<int>(words.size()), argv.data());
}

// The arrange step for rows that need none. The loop calls arrange unconditionally, and an empty
// std::function would throw there.
void none(SimHarness&) {}

// The storage has /docs, /b and /sub/dir; the local mount point @/mnt has
// docs; @/outside is a local folder outside the mount point.
TEST(KestaCommands, ConsoleAndWire) {
    const std::vector<Row> rows = {
        // ---- freeze and melt
        {"freeze a folder of the mount", {"-f", "@/mnt/docs"}, Config::atSimulator, none,
         "The folder '@/mnt/docs' has freezed.\r\n", loginThen({"KFF1"}),
         {{"vDir", "\"/docs\""}, {"vSessionID", "\"{S}\""}}},
        {"a folder outside the mount point goes as a path below the drive's root", {"-f", "@/outside"},
         Config::atSimulator, none, "Requested freezing the folder '@/outside' has failed. No such folder\r\n",
         loginThen({"KFF1"}), {{"vDir", "\"@/outside\""}}},
        {"a folder that does not resolve is never the storage root", {"-f", "@/missing"}, Config::atSimulator, none,
         kNoFolder, {}, {}},
        {"melt", {"-m", "@/mnt/docs/"}, Config::atSimulator,
         [](SimHarness& s) { s.set(R"({"admin": {"frozen": ["/docs"]}})"); },
         "The folder '@/mnt/docs' has melted.\r\n", loginThen({"KMF1"}),
         {{"vDir", "\"/docs\""}, {"vSessionID", "\"{S}\""}}},
        {"melt refused", {"-m", "@/mnt/docs"}, Config::atSimulator, none,
         "Requested melting the folder '@/mnt/docs' has failed. The folder is not frozen\r\n",
         loginThen({"KMF1"}), {}},
        {"melt without a value", {"-m"}, Config::atSimulator, none, kNoFolder, {}, {}},
        {"freeze that never reaches the appliance: the drive's own text", {"-f", "@/mnt/docs"},
         Config::atSimulator, [](SimHarness& s) { s.fault("KFF1", "close_before", 3); },
         "Requested freezing the folder '@/mnt/docs' has failed. Can't communication with the server\r\n",
         loginThen({"KFF1", "GSK1", "L100", "RCID", "KFF1", "GSK1", "L100", "RCID", "KFF1"}), {}},

        // ---- anti-freeze folders
        {"mark as typed", {"-anti", "@/mnt/docs"}, Config::atSimulator, none,
         "Set the folder '@/mnt/docs' as the anti-freeze folder.\r\n", loginThen({"KSFF"}),
         {{"vPath", "\"/docs\""}}},
        {"a relative folder is handed on unchanged", {"-anti", "sub/dir"}, Config::atSimulator, none,
         "Set the folder 'sub/dir' as the anti-freeze folder.\r\n", loginThen({"KSFF"}),
         {{"vPath", "\"/sub/dir\""}}},
        {"a folder as typed is resolved before the mount point is stripped", {"-anti", "@/mnt/../mnt//docs/."},
         Config::atSimulator, none, "Set the folder '@/mnt/../mnt//docs/.' as the anti-freeze folder.\r\n",
         loginThen({"KSFF"}), {{"vPath", "\"/docs\""}}},
        {"a relative folder is resolved as well", {"-anti", "sub/x/../dir"}, Config::atSimulator, none,
         "Set the folder 'sub/x/../dir' as the anti-freeze folder.\r\n", loginThen({"KSFF"}),
         {{"vPath", "\"/sub/dir\""}}},
        {"mark refused", {"-anti", "@/mnt/nothing"}, Config::atSimulator, none,
         "Set anti-freeze folder for the path '@/mnt/nothing' has failed. No such folder\r\n", loginThen({"KSFF"}),
         {{"vPath", "\"/nothing\""}}},
        {"mark without a folder", {"-anti"}, Config::atSimulator, none, kNoFolder, {}, {}},
        {"take the mark away", {"-anti", "-reset", "@/mnt/docs", "-show"}, Config::atSimulator,
         [](SimHarness& s) { s.set(R"({"admin": {"anti_freeze": ["/docs"]}})"); },
         "Reset the folder '@/mnt/docs' as the normal folder from the anti-freezed folder.\r\n",
         loginThen({"KRFF"}), {{"vPath", "\"/docs\""}}},
        {"take the mark away, refused", {"-anti", "-reset", "@/mnt/docs"}, Config::atSimulator, none,
         "Reset anti-freeze folder for the path '@/mnt/docs' has failed. The folder is not an anti-freeze "
         "folder\r\n",
         loginThen({"KRFF"}), {}},
        {"reset of a folder that does not resolve", {"-anti", "-reset", "@/missing"}, Config::atSimulator, none,
         kNoFolder, {}, {}},
        {"the list, under the mount point", {"-anti", "-show"}, Config::atSimulator,
         [](SimHarness& s) { s.set(R"({"admin": {"anti_freeze": ["/docs", "/b"]}})"); },
         "The Anti-Freeze Folders:\r\n\t@/mnt/docs\r\n\t@/mnt/b\r\n", loginThen({"KAFF"}), {}},
        {"an empty list", {"-anti", "-show"}, Config::atSimulator, none, "The Anti-Freeze Folders:\r\n",
         loginThen({"KAFF"}), {}},

        // ---- setup: the announcement comes before the login
        {"setup with automatic melting", {"-setup", "-a", "on", "-d", "50", "-i", "2", "-g", "20"},
         Config::atSimulator, none,
         "Setting the Veltra Kesta up as enables the auto melting, detects the condition is the storage space "
         "below 50%, interval 2 hour(s), the goal is to obtain 20% extra space.\r\n"
         "Set the Veltra Kesta up has been succeed.\r\n",
         loginThen({"KSMM"}),
         {{"vEnableAutoMelting", "true"}, {"vAutoMeltingDetectCondition", "50"}, {"vAutoMeltingGoal", "20"}}},
        {"setup with automatic melting and TOTP", {"-setup", "-a", "on", "-t", "acct"}, Config::atSimulator, none,
         "Setting the Veltra Kesta up as enables the auto melting, detects the condition is the storage space "
         "below 0%, interval 0 hour(s), the goal is to obtain 0% extra space, TOTP will be registered by the "
         "acount name 'acct'.\r\n"
         "Set the Veltra Kesta up has been succeed.\r\nThe TOTP secret key is 'JBSWY3DPEHPK3PXP'.\r\n",
         loginThen({"KSMM"}), {{"vTOTPAccountName", "\"acct\""}}},
        {"setup without automatic melting", {"-setup", "-d", "50"}, Config::atSimulator, none,
         "Setting the Veltra Kesta up as disables the auto melting.\r\n"
         "Set the Veltra Kesta up has been succeed.\r\n",
         loginThen({"KSMM"}), {{"vEnableAutoMelting", "false"}, {"vAutoMeltingDetectCondition", "0"}}},
        {"setup registering TOTP", {"-setup", "-t", "acct"}, Config::atSimulator, none,
         "Setting the Veltra Kesta up as disables the auto melting and the TOTP will be registered by the account "
         "name 'acct'.\r\n"
         "Set the Veltra Kesta up has been succeed.\r\nThe TOTP secret key is 'JBSWY3DPEHPK3PXP'.\r\n",
         loginThen({"KSMM"}), {{"vEnableAutoMelting", "false"}, {"vTOTPAccountName", "\"acct\""}}},
        {"setup out of range: no announcement, nothing sent", {"-setup", "-a", "on", "-d", "150"},
         Config::atSimulator, none, "The auto melting detect condition should be number range between 0 to 100.\r\n",
         {}, {}},
        {"an interval beyond its 16-bit field: no announcement, nothing sent",
         {"-setup", "-a", "on", "-d", "50", "-i", "32768", "-g", "20"}, Config::atSimulator, none,
         "The auto melting interval should be number range between 0 to 32767.\r\n", {}, {}},
        {"a negative interval: no announcement, nothing sent", {"-setup", "-a", "on", "-d", "50", "-i", "-1"},
         Config::atSimulator, none, "The auto melting interval should be number range between 0 to 32767.\r\n",
         {}, {}},
        {"a negative goal the tokenizer takes for an option: nothing sent",
         {"-setup", "-a", "on", "-d", "50", "-g", "-1"}, Config::atSimulator, none,
         "The auto melting goal should be number range between 0 to 100.\r\n", {}, {}},
        {"a detect condition that is no number: nothing sent", {"-setup", "-a", "on", "-d", "abc"},
         Config::atSimulator, none, "-d must be a whole number.\r\n", {}, {}},
        {"a detect condition with a fraction: nothing sent", {"-setup", "-a", "on", "-d", "10.5"},
         Config::atSimulator, none, "-d must be a whole number.\r\n", {}, {}},
        {"an interval with letters after it: nothing sent", {"-setup", "-a", "on", "-d", "5", "-i", "2x"},
         Config::atSimulator, none, "-i must be a whole number.\r\n", {}, {}},
        {"a port that is no number: nothing recorded or sent", {"-mount", "@/mnt", "-addr", "127.0.0.1", "-port", "2x"},
         Config::none, none, "-port must be a whole number.\r\n", {}, {}},
        {"an interval at the top of its field goes out as it is",
         {"-setup", "-a", "on", "-d", "50", "-i", "32767", "-g", "20"}, Config::atSimulator, none,
         "Setting the Veltra Kesta up as enables the auto melting, detects the condition is the storage space "
         "below 50%, interval 32767 hour(s), the goal is to obtain 20% extra space.\r\n"
         "Set the Veltra Kesta up has been succeed.\r\n",
         loginThen({"KSMM"}), {{"vAutoMeltingInterval", "32767"}}},
        {"an account name too long for its field: no announcement, nothing sent",
         {"-setup", "-t", std::string(32768, 'a')}, Config::atSimulator, none,
         "-t must not be longer than 32767 bytes.\r\n", {}, {}},
        {"setup before any mount", {"-setup"}, Config::none, none,
         std::string("Setting the Veltra Kesta up as disables the auto melting.\r\n") + kMountFirst, {}, {}},

        // ---- login and the protect switch
        {"switch on", {"-switch", "on"}, Config::atSimulator, none, "The protect switch has been on.\r\n",
         loginThen({"PTSW"}), {}},
        {"nothing listening", {"-f", "@/mnt/docs"}, Config::nothingListening, none, kCantLogin, {}, {}},
        {"login refused: the fixed line, whatever the appliance said", {"-anti", "-show"}, Config::atSimulator,
         [](SimHarness& s) { s.set(R"({"login": {"accept": false, "refuse_text": "Who are you?"}})"); },
         kCantLogin, {"GSK1", "L100"}, {}},

        // ---- mount: failures reach the console as echoed log lines
        {"a mount point that does not resolve: nothing is mounted", {"-mount", "@/missing", "-addr", "127.0.0.1"},
         Config::none, none, "[T] c Can't mount without the valid mountpoint\r\n", {}, {}},
        {"a mount point that is a file: nothing is mounted", {"-mount", "@/afile", "-addr", "127.0.0.1"},
         Config::none, none, "[T] c Can't mount the mountpoint. '@/afile' is not a folder.\r\n", {}, {}},
        {"a link to a file: refused by the file's name", {"-mount", "@/alink", "-addr", "127.0.0.1"},
         Config::none, none, "[T] c Can't mount the mountpoint. '@/afile' is not a folder.\r\n", {}, {}},
        {"a device: nothing is mounted", {"-mount", "/dev/null", "-addr", "127.0.0.1"}, Config::none, none,
         "[T] c Can't mount the mountpoint. '/dev/null' is not a folder.\r\n", {}, {}},
    };

    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        KestaFolder folder;
        ASSERT_TRUE(folder.ok());
        const std::string base = std::filesystem::canonical(folder.dir()).string();
        std::filesystem::create_directories(base + "/mnt/docs");
        std::filesystem::create_directories(base + "/outside");
        writeAll(base + "/afile", "x");
        std::filesystem::create_symlink(base + "/afile", base + "/alink");
        SimHarness sim;
        sim.set(R"({"journal_secrets": true})");
        sim.writeFile("docs/.keep", "");
        sim.writeFile("b/.keep", "");
        sim.writeFile("sub/dir/.keep", "");
        row.arrange(sim);
        if (row.config == Config::atSimulator || row.config == Config::nothingListening) {
            int port = row.config == Config::atSimulator ? sim.port() : cmdtest::closedPort();
            writeAll(folder.configPath(), "[storage]\nmountpoint=" + base + "/mnt\nserver_address=127.0.0.1\n"
                                          "service_port=" + std::to_string(port) + "\n");
        }

        std::vector<std::string> words = {"vtkesta"};
        for (const std::string& a : row.args)
            words.push_back(fill(a, "@", base));
        std::string out = runInChild(folder, [&] { runCommandLine(words); });
        EXPECT_EQ(stampsOut(out), fill(row.console, "@", base));

        std::vector<Json> journal = sim.journal();
        std::vector<std::string> codes;
        std::string session;
        for (const Json& e : journal) {
            if (!e["code"].isString())
                continue;
            codes.push_back(e["code"].str());
            if (e["code"].str() == "L901")
                session = e["reply"]["vSessionId"].str();
        }
        EXPECT_EQ(codes, row.codes);
        if (!row.fields.empty() && !journal.empty()) {
            const Json& last = journal.back()["fields"];
            for (const auto& f : row.fields)
                EXPECT_EQ(last[f.first].dump(), fill(fill(f.second, "{S}", session), "@", base)) << f.first;
        }
        // A mount that had no mount point recorded nothing.
        if (row.args[0] == "-mount") {
            EXPECT_FALSE(std::filesystem::exists(folder.configPath()));
        }
    }
}

// A port outside 1-65535, or a text that is no number, connects nowhere,
// neither through "-port" (refused) nor through the configuration file's
// "service_port" (the login fails as when nothing listens).
TEST(KestaCommands, PortOutsideTheRangeConnectsNowhere) {
    cmdtest::ListeningPort listener;
    ASSERT_TRUE(listener.ok());
    const unsigned int p = listener.port();
    KestaFolder folder;
    ASSERT_TRUE(folder.ok());
    const std::string base = std::filesystem::canonical(folder.dir()).string();
    std::filesystem::create_directories(base + "/mnt");
    auto run = [&](const std::vector<std::string>& words) {
        return stampsOut(runInChild(folder, [&] {
            // The listener never answers: the one case that reaches it
            // need not wait long for a reply.
            drelTransfer::NetworkTimings t = drelTransfer::Network::getDefaultTimings();
            t.exchangeLimitMs = 300;
            drelTransfer::Network::setDefaultTimings(t);
            runCommandLine(words);
        }));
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
        {std::to_string(p + 65536), outside},
        {"abc", notWhole},
        {std::to_string(p) + "x", notWhole},
        {std::to_string(4294967296ULL + p), outside},
    };
    for (const PortCase& c : ports) {
        SCOPED_TRACE("-port " + c.port);
        std::remove(folder.configPath().c_str());
        EXPECT_EQ(run({"vtkesta", "-mount", base + "/mnt", "-addr", "127.0.0.1", "-port", c.port}), c.console);
        EXPECT_FALSE(std::filesystem::exists(folder.configPath()));
        EXPECT_FALSE(listener.connectionArrived());
    }

    struct ConfigCase {
        std::string servicePort; // as the configuration file holds it
        std::string console;
    };
    const std::vector<ConfigCase> configs = {
        {std::to_string(p + 65536), kCantLogin},
        {std::to_string(p) + "x", kMountFirst},
        {std::to_string(4294967296ULL + p), kMountFirst},
    };
    for (const ConfigCase& c : configs) {
        SCOPED_TRACE("service_port=" + c.servicePort);
        writeAll(folder.configPath(), "[storage]\nmountpoint=" + base +
                                          "/mnt\nserver_address=127.0.0.1\nservice_port=" + c.servicePort + "\n");
        EXPECT_EQ(run({"vtkesta", "-switch", "on"}), c.console);
        EXPECT_FALSE(listener.connectionArrived());
    }
    // A connection to the listener's own port does show.
    writeAll(folder.configPath(), "[storage]\nmountpoint=" + base + "/mnt\nserver_address=127.0.0.1\nservice_port=" +
                                      std::to_string(p) + "\n");
    run({"vtkesta", "-switch", "on"});
    EXPECT_TRUE(listener.connectionArrived());
}

// A failed mount: the critical line goes to the day file and, unchanged,
// to the console with CR LF; the month folder leaves its owner every right.
// With logging off nothing is echoed.
TEST(KestaCommands, FailedMountIsEchoedFromTheLog) {
    for (bool logging : {true, false}) {
        SCOPED_TRACE(logging ? "logging on" : "logging off");
        KestaFolder folder;
        ASSERT_TRUE(folder.ok());
        const std::string base = std::filesystem::canonical(folder.dir()).string();
        // Here the mount point exists, so the command gets past the check that stops the mount row
        // above and fails on the closed port instead.
        std::filesystem::create_directories(base + "/mnt");
        const std::string port = std::to_string(cmdtest::closedPort());
        std::string out = runInChild(folder, [&] {
            // Runs inside the child, so the changed log setting ends with it and doesn't reach the
            // other pass.
            if (!logging)
                olvo::_log::setPath("");
            // A fixed mask makes the folder's mode independent of whoever runs the tests: 0777
            // without the bits of 022 is 0755, the value checked at the end.
            mode_t mask = umask(022);
            runCommandLine({"vtkesta", "-mount", base + "/mnt", "-addr", "127.0.0.1", "-port", port});
            umask(mask);
        });
        const std::string announced = "Mounting the kesta storage 127.0.0.1:" + port + " to the '" + base +
                                      "/mnt'...\r\n";
        std::string log = folder.logText();
        // The announcement isn't a log line, so it is still expected with logging off, while the
        // failure leaves no trace on the console or in the file.
        if (!logging) {
            EXPECT_EQ(out, announced);
            EXPECT_EQ(log, "");
            continue;
        }
        // This has to be an ASSERT: the substr() calls below count on the output being at least as
        // long as the announcement and ending in CR LF.
        ASSERT_EQ(stampsOut(out), announced + "[T] c Can't mount the drive\r\n");
        // The very line of the file, its line feed turned into CR LF.
        std::string echoed = out.substr(announced.size());
        // Takes off the two bytes of CR LF and adds a line feed. The raw output is used, not
        // stampsOut(), so the time stamps must agree as well, and the file may hold nothing but
        // this line.
        EXPECT_EQ(log, echoed.substr(0, echoed.size() - 2) + "\n");
        for (const auto& entry : std::filesystem::directory_iterator(base + "/log")) {
            if (!entry.is_directory())
                continue;
            struct stat st;
            // Without a successful stat() the mode below would be read from an uninitialised
            // structure.
            ASSERT_EQ(0, ::stat(entry.path().c_str(), &st));
            // The mask strips the file type bits, leaving the permissions alone.
            EXPECT_EQ(st.st_mode & 0777, 0755u) << entry.path();
        }
    }
}

} // namespace
