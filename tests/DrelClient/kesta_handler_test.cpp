// The administration handler against the simulated appliance: what each
// operation puts on the wire, the exact JSON text it answers with when the
// appliance accepts, refuses or cannot be reached, and the QR-code file of a
// TOTP registration.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "KestaHandler.h"
#include "LockHandler.h"
#include "Network.h"
#include "SimFixture.h"
#include "SimHarness.h"
#include "olvo/log.h"

namespace kestatest {
namespace {

using drelTransfer::KestaHandler;
using drelTransfer::LockHandler;
using drelTransfer::Network;
using drelTransfer::NetworkTimings;
using simtest::Json;

// A std::function rather than a plain function pointer, because some rows use lambdas that capture
// a passcode or a file path.
typedef std::function<char*(KestaHandler*, Network*)> Operation;

const unsigned char* up(const char* path) { return reinterpret_cast<const unsigned char*>(path); }
// A null answer becomes an empty string, so a comparison with the expected JSON fails normally
// instead of crashing.
std::string text(const char* s) { return s != nullptr ? s : ""; }

// A file that cannot be opened reads as empty. Tests that care about absence therefore check for
// the file itself rather than for empty content.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Turns pairs of hex digits into bytes: "0a0b" gives the two bytes 10 and 11. A single digit left
// at the end is dropped, and text that is not hex makes std::stoi throw, which fails the test.
std::string fromHex(const std::string& hex) {
    std::string out;
    // Written as i + 1 < size() because size() - 1 would wrap around to a huge value for an empty
    // string.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

using simtest::closedPort;

// Compared as part of whole answers, and searched for in the log, where it must not appear.
const char* const kSecret = "JBFHX9CSUMMI2IFV"; // the simulator's TOTP secret
// SetUp gives this value to the appliance. A row that needs a refusal can use a different one,
// such as "000000".
const char* const kPasscode = "402913";        // the simulator's fixed test passcode

// Gives each test an appliance, a scratch folder and a log folder of its own. KestaHandler and
// LockHandler are singletons, however, so what they hold carries over between tests that run in
// one process.
class KestaHandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, so this has to be a writable array. The
        // folder it creates is open to its owner alone.
        char tmpl[] = "/tmp/vt-kesta-XXXXXX";
        const char* made = mkdtemp(tmpl);
        ASSERT_NE(nullptr, made);
        scratch = made;
        std::filesystem::create_directories(scratch + "/log");
        // Copied into a string before the path is changed, so that TearDown can put the old one
        // back.
        savedLogPath = text(olvo::_log::getPath());
        olvo::_log::setPath((scratch + "/log").c_str());
        sim.reset(new simtest::SimHarness());
        sim->set(std::string(R"({"admin": {"test_passcode": ")") + kPasscode + "\"}}");
    }

    // The appliance goes first, then the log is pointed back to its old place, and then the folder
    // that held it is removed. The error_code form keeps a failed clean-up from throwing out of
    // TearDown.
    void TearDown() override {
        sim.reset();
        olvo::_log::setPath(savedLogPath.c_str());
        std::error_code ec;
        std::filesystem::remove_all(scratch, ec);
    }

    // The pauses after a failed set-up and between retries are zero, so the tests against a closed
    // port do not spend their time waiting. The limits on connecting and on an exchange stay in
    // place, so a stuck connection still ends.
    static NetworkTimings quickTimings() {
        NetworkTimings t;
        t.connectTimeoutSecs = 2;
        t.exchangeLimitMs = 20000;
        t.failedSetupPauseMs = 0;
        t.retryPauseMs = 0;
        return t;
    }

    // Takes the port as a parameter so that a test can also aim at one where nothing listens. The
    // timings are set before the caller can send anything. The caller owns the connection and
    // usually keeps it for a whole table of rows.
    std::unique_ptr<Network> connection(unsigned int port) {
        std::unique_ptr<Network> net(
            new Network("127.0.0.1", port, "admin-host", "", "", "", "1.3", nullptr));
        net->setTimings(quickTimings());
        return net;
    }
    std::unique_ptr<Network> connection() { return connection(static_cast<unsigned int>(sim->port())); }

    // The journal's entries of everything but the key exchange and login.
    std::vector<Json> messages() {
        std::vector<Json> out;
        for (const Json& e : sim->journal()) {
            std::string code = e["code"].str();
            // Set-up traffic is left out so that a count of one message holds for the first
            // request on a connection as well as for later ones. Entries whose code is not text
            // are dropped too.
            if (e["code"].isString() && code != "GSK1" && code != "L100" && code != "RCID")
                out.push_back(e);
        }
        return out;
    }

    // Everything the process log holds so far.
    std::string logText() {
        // Searches the log folder at any depth. An error while opening or advancing ends the walk
        // instead of throwing. The order of the files is unspecified, so callers should look for
        // text in the result and not rely on its sequence.
        std::string all;
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(scratch + "/log", ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            if (it->is_regular_file())
                all += readAll(it->path().string());
        return all;
    }

    // Creates the folder as a by-product of writing a file into it. The name has no leading slash
    // here: "warm" becomes the folder that the operations address as "/warm".
    void makeFolder(const std::string& relative) { sim->writeFile(relative + "/.keep", ""); }

    KestaHandler* handler() { return KestaHandler::instance(); }

    std::unique_ptr<simtest::SimHarness> sim;
    std::string scratch;
    std::string savedLogPath;
};

// ---------------------------------------------------------------- the wire

TEST_F(KestaHandlerTest, EachOperationSendsOneMessageWithItsFields) {
    // Freeze and melt carry the session of the first registered appliance;
    // register one with this appliance unless the process already has one.
    LockHandler* registry = LockHandler::instance();
    // Remembers who made the record. One left by an earlier test in the same process belongs to
    // another appliance, so the form of its id is not checked.
    bool registeredHere = false;
    if (registry->getFirstServerInfo() == nullptr) {
        registry->reportMount("127.0.0.1", static_cast<unsigned int>(sim->port()), "/", 'A', "admin-host", "",
                              "0", "0", "1.3");
        registeredHere = true;
    }
    ASSERT_NE(nullptr, registry->getFirstServerInfo());
    // The copy of the id is a temporary that lives until the end of this statement; text() takes
    // its content into a string before that.
    const std::string session = text(registry->getFirstServerInfo()->copySessionId().get());
    if (registeredHere) {
        // An empty id is turned into 0, so it fails the comparison as well.
        EXPECT_EQ('S', session.empty() ? 0 : session[0]) << "the appliance's session id";
    }
    // Quoted once here, because the freeze and melt rows below insert it into their expected JSON.
    const std::string sid = simtest::jsonQuote(session);

    struct Row {
        const char* name;
        Operation call;
        const char* code;
        // True for the four codes KSMM, KSNW, KSRW and PTSW. Those are the set-up request and the
        // three that carry a passcode field; the folder operations and the status queries go out
        // unencrypted.
        bool encrypted;
        // Every request field as the appliance decoded it. Its journal hides
        // passcodes; that they arrive intact shows in the answers below (the
        // appliance's passcode accepted, another one refused).
        std::string fields;
    };
    // Two rules are easy to miss in these rows. The registration flag follows the account name
    // alone, so a file name without an account still sends false. And the mount point given to
    // antiFreezeFolders stays on the client: its request has no fields.
    const std::vector<Row> rows = {
        {"setup with automatic melting and a TOTP account",
         [](KestaHandler* h, Network* n) { return h->setupKestaMode(n, true, 80, 24, 30, "ops@site", ""); },
         "KSMM", true,
         R"({"vEnableAutoMelting": true, "vAutoMeltingDetectCondition": 80, "vAutoMeltingInterval": 24,
             "vAutoMeltingGoal": 30, "vTOTPRegistration": true, "vTOTPAccountName": "ops@site"})"},
        {"setup without an account registers nothing, even with a file name",
         [](KestaHandler* h, Network* n) { return h->setupKestaMode(n, false, 0, 0, 0, "", "/tmp/unused.png"); },
         "KSMM", true,
         R"({"vEnableAutoMelting": false, "vAutoMeltingDetectCondition": 0, "vAutoMeltingInterval": 0,
             "vAutoMeltingGoal": 0, "vTOTPRegistration": false, "vTOTPAccountName": ""})"},
        {"the 16-bit limits go out exactly",
         [](KestaHandler* h, Network* n) { return h->setupKestaMode(n, true, -32768, 32767, 100, "", ""); },
         "KSMM", true,
         R"({"vEnableAutoMelting": true, "vAutoMeltingDetectCondition": -32768, "vAutoMeltingInterval": 32767,
             "vAutoMeltingGoal": 100, "vTOTPRegistration": false, "vTOTPAccountName": ""})"},
        {"settle", [](KestaHandler* h, Network* n) { return h->settleSetupKestaMode(n); }, "KSSM", false, "{}"},
        {"preserve days and batch time",
         [](KestaHandler* h, Network* n) { return h->setPreserveDays(n, 32767, 23, 59, "111222"); }, "KSNW",
         true,
         R"({"vPreserveDays": 32767, "vAutoRemoveBatchHour": 23, "vAutoRemoveBatchMinute": 59,
             "vPasscode": "<hidden>"})"},
        {"factory reset", [](KestaHandler* h, Network* n) { return h->resetWorm(n, "333444"); }, "KSRW", true,
         R"({"vPasscode": "<hidden>"})"},
        {"switch off", [](KestaHandler* h, Network* n) { return h->protectSwitch(n, "off", "555666"); }, "PTSW",
         true, R"({"vPasscode": "<hidden>", "vOnoff": "off"})"},
        {"switch on without a passcode",
         [](KestaHandler* h, Network* n) { return h->protectSwitch(n, "on", ""); }, "PTSW", true,
         R"({"vPasscode": "", "vOnoff": "on"})"},
        {"mark anti-freeze", [](KestaHandler* h, Network* n) { return h->setAntiFreezeFolder(n, up("/a b")); },
         "KSFF", false, R"({"vPath": "/a b"})"},
        {"unmark anti-freeze",
         [](KestaHandler* h, Network* n) { return h->resetAntiFreezeFolder(n, up("/a b")); }, "KRFF", false,
         R"({"vPath": "/a b"})"},
        {"freeze", [](KestaHandler* h, Network* n) { return h->freezeFolder(n, up("/cold")); }, "KFF1", false,
         R"({"vDir": "/cold", "vSessionID": )" + sid + "}"},
        {"melt", [](KestaHandler* h, Network* n) { return h->meltFolder(n, up("/cold")); }, "KMF1", false,
         R"({"vDir": "/cold", "vSessionID": )" + sid + "}"},
        {"is frozen", [](KestaHandler* h, Network* n) { return h->isFreezeFolder(n, up("/cold/x")); }, "KIFF",
         false, R"({"vPath": "/cold/x"})"},
        {"is anti-freeze", [](KestaHandler* h, Network* n) { return h->isAntiFreezeFolder(n, up("/warm")); },
         "KIAF", false, R"({"vPath": "/warm"})"},
        {"anti-freeze list", [](KestaHandler* h, Network* n) { return h->antiFreezeFolders(n, up("/mnt/k")); },
         "KAFF", false, "{}"},
        {"switch status", [](KestaHandler* h, Network* n) { return h->protectSwitchStatus(n); }, "KPSS", false,
         "{}"},
        {"storage size", [](KestaHandler* h, Network* n) { return h->getStorageSize(n); }, "KGSS", false, "{}"},
    };

    // Shared by all rows, so each operation must also leave the connection usable for the next
    // one.
    std::unique_ptr<Network> net = connection();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        sim->clearJournal();
        // The content of the answer does not matter here. A row such as preserve days with
        // "111222" is refused for its passcode, and its request must be on the wire all the same.
        ASSERT_NE(nullptr, row.call(handler(), net.get()));
        std::vector<Json> sent = messages();
        ASSERT_EQ(1u, sent.size());
        EXPECT_EQ(row.code, sent[0]["code"].str());
        EXPECT_EQ(row.encrypted, sent[0]["encrypted"].truth());
        EXPECT_FALSE(sent[0].has("short")) << "a request field was missing";
        EXPECT_FALSE(sent[0].has("extra_bytes")) << "bytes after the last field";
        EXPECT_FALSE(sent[0].has("bool_text")) << "a flag that is neither 1 nor 2";
        // Parsing and dumping the expected text removes the line breaks and indentation of the raw
        // strings, so both sides are compared in the same format.
        EXPECT_EQ(Json::parse(row.fields).dump(), sent[0]["fields"].dump());
    }
}

// ---------------------------------------------------------------- answers

TEST_F(KestaHandlerTest, AcceptedRequestsAnswerWithTheirJson) {
    // The rows are steps of one sequence against one appliance and depend on their order. A folder
    // is marked, marked again, queried, unmarked and queried once more; another goes through
    // freezing and melting in the same way. A new row must not be placed inside such a run without
    // checking what state it leaves behind.
    struct Row {
        const char* name;
        std::string settings;              // applied first ("" for none)
        std::vector<std::string> folders;  // made below the appliance's root first
        Operation call;
        std::string json;
    };
    // Captured by value in the lambdas, so the pointer each passes on refers to the lambda's own
    // copy and stays valid during the call.
    const std::string pass = kPasscode;
    // The list row shows that "/a" and "b" both join to the mount point with a single slash. The
    // storage sizes are 2^33 + 4096 and 2^32 + 1; cut to 32 bits they would come out as 4096 and
    // 1. The freeze flag is passed on as the text "1" or "2" and not as a JSON boolean, and key
    // order differs between operations.
    const std::vector<Row> rows = {
        {"setup without an account", "", {},
         [](KestaHandler* h, Network* n) { return h->setupKestaMode(n, false, 0, 0, 0, "", ""); },
         R"({"result":true,"message":""})"},
        {"setup with an account and no file: the key only", "", {},
         [](KestaHandler* h, Network* n) { return h->setupKestaMode(n, true, 50, 12, 20, "ops@site", ""); },
         std::string(R"({"result":true,"message":"","totp_key":")") + kSecret + "\"}"},
        {"settle", "", {}, [](KestaHandler* h, Network* n) { return h->settleSetupKestaMode(n); },
         R"({"result":true,"message":""})"},
        {"preserve days", "", {},
         [pass](KestaHandler* h, Network* n) { return h->setPreserveDays(n, 3650, 2, 30, pass.c_str()); },
         R"({"result":true,"message":""})"},
        {"switch on", "", {}, [](KestaHandler* h, Network* n) { return h->protectSwitch(n, "on", ""); },
         R"({"result":true,"result_onoff":"on","message":""})"},
        {"switch off with a good passcode", "", {},
         [pass](KestaHandler* h, Network* n) { return h->protectSwitch(n, "off", pass.c_str()); },
         R"({"result":true,"result_onoff":"off","message":""})"},
        {"factory reset", "", {}, [pass](KestaHandler* h, Network* n) { return h->resetWorm(n, pass.c_str()); },
         R"({"result":true,"message":""})"},
        {"mark anti-freeze", "", {"warm"},
         [](KestaHandler* h, Network* n) { return h->setAntiFreezeFolder(n, up("/warm")); },
         R"({"result":true,"message":""})"},
        {"mark again: the appliance's text is passed on with success", "", {},
         [](KestaHandler* h, Network* n) { return h->setAntiFreezeFolder(n, up("/warm")); },
         R"({"result":true,"message":"The folder is already an anti-freeze folder"})"},
        {"is anti-freeze", "", {}, [](KestaHandler* h, Network* n) { return h->isAntiFreezeFolder(n, up("/warm")); },
         R"({"result":true,"message":"success","anti_freeze":true})"},
        {"unmark anti-freeze", "", {},
         [](KestaHandler* h, Network* n) { return h->resetAntiFreezeFolder(n, up("/warm")); },
         R"({"result":true,"message":""})"},
        {"is no longer anti-freeze", "", {},
         [](KestaHandler* h, Network* n) { return h->isAntiFreezeFolder(n, up("/warm")); },
         R"({"result":true,"message":"success","anti_freeze":false})"},
        {"freeze: the flag's wire text 1", "", {"cold"},
         [](KestaHandler* h, Network* n) { return h->freezeFolder(n, up("/cold")); },
         R"({"owner":"admin","freeze_result":"1","result":true,"message":"success"})"},
        {"freeze again: the flag's wire text 2", R"({"admin": {"freeze_owner": "Mr \"Ice\" 100%"}})", {},
         [](KestaHandler* h, Network* n) { return h->freezeFolder(n, up("/cold")); },
         R"({"owner":"Mr \"Ice\" 100%","freeze_result":"2","result":true,"message":"success"})"},
        {"a folder inside a frozen one is frozen", "", {},
         [](KestaHandler* h, Network* n) { return h->isFreezeFolder(n, up("/cold/inner")); },
         R"({"result":true,"message":"success","frozen":true})"},
        {"melt", "", {}, [](KestaHandler* h, Network* n) { return h->meltFolder(n, up("/cold")); },
         R"({"result":true,"message":"success"})"},
        {"melted", "", {}, [](KestaHandler* h, Network* n) { return h->isFreezeFolder(n, up("/cold")); },
         R"({"result":true,"message":"success","frozen":false})"},
        {"anti-freeze list joined under the mount point", R"({"admin": {"anti_freeze": ["/a", "b"]}})", {},
         [](KestaHandler* h, Network* n) { return h->antiFreezeFolders(n, up("/mnt/k")); },
         R"({"result":true,"message":"success","folders":[{"path":"/mnt/k/a"},{"path":"/mnt/k/b"}]})"},
        {"empty anti-freeze list", R"({"admin": {"anti_freeze": []}})", {},
         [](KestaHandler* h, Network* n) { return h->antiFreezeFolders(n, up("/mnt/k")); },
         R"({"result":true,"message":"success","folders":[]})"},
        {"switch status on", R"({"admin": {"protect": "on"}})", {},
         [](KestaHandler* h, Network* n) { return h->protectSwitchStatus(n); },
         R"({"switch_off":false,"result":true,"message":"success"})"},
        {"switch status off", R"({"admin": {"protect": "off"}})", {},
         [](KestaHandler* h, Network* n) { return h->protectSwitchStatus(n); },
         R"({"switch_off":true,"result":true,"message":"success"})"},
        {"storage sizes above 2^32 exactly", R"({"storage": {"size": 8589938688, "used": 4294967297}})", {},
         [](KestaHandler* h, Network* n) { return h->getStorageSize(n); },
         R"({"size":8589938688,"used_size":4294967297,"result":true,"message":"success"})"},
    };

    std::unique_ptr<Network> net = connection();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // With no settings the row continues from whatever the rows before it left on the
        // appliance.
        if (!row.settings.empty())
            sim->set(row.settings);
        for (const std::string& f : row.folders)
            makeFolder(f);
        // Compares the whole text, so a change in key order, spacing or escaping counts as a
        // failure.
        EXPECT_EQ(row.json, text(row.call(handler(), net.get())));
    }
}

// Runs in two parts: first each operation is refused through an injected fault that carries an
// awkward text, then the appliance refuses some requests because of its own state.
TEST_F(KestaHandlerTest, RefusalsCarryTheAppliancesText) {
    // A text that would break a format string or an unescaped JSON writer.
    const std::string odd = R"(Quota 100% "full" %s%n\end)";
    // Escaping changes the two quotes and the backslash; the percent signs must come through as
    // they are.
    const std::string oddJson = R"(Quota 100% \"full\" %s%n\\end)";
    const std::string refusal = R"({"result":false,"message":")" + oddJson + "\"}";
    // Handed to the refused registration. The check after the loop makes sure that no file
    // appeared there.
    const std::string qr = scratch + "/refused.png";

    struct Row {
        const char* name;
        const char* code; // refused by the appliance through a fault
        Operation call;
        std::string json;
    };
    // There are three patterns. Most operations pass the appliance's text on. The switch does so
    // too but keeps its result_onoff key, with an empty value. The list, the switch status and the
    // storage size drop the text and answer "failed".
    const std::vector<Row> rows = {
        {"setup with an account: no key, no file", "KSMM",
         [qr](KestaHandler* h, Network* n) { return h->setupKestaMode(n, true, 1, 2, 3, "ops@site", qr.c_str()); },
         refusal},
        {"settle", "KSSM", [](KestaHandler* h, Network* n) { return h->settleSetupKestaMode(n); }, refusal},
        {"preserve days", "KSNW", [](KestaHandler* h, Network* n) { return h->setPreserveDays(n, 7, 0, 0, "1"); },
         refusal},
        {"factory reset", "KSRW", [](KestaHandler* h, Network* n) { return h->resetWorm(n, "1"); }, refusal},
        {"switch: result_onoff stays, empty", "PTSW",
         [](KestaHandler* h, Network* n) { return h->protectSwitch(n, "on", ""); },
         R"({"result":false,"result_onoff":"","message":")" + oddJson + "\"}"},
        {"mark anti-freeze", "KSFF", [](KestaHandler* h, Network* n) { return h->setAntiFreezeFolder(n, up("/d")); },
         refusal},
        {"unmark anti-freeze", "KRFF",
         [](KestaHandler* h, Network* n) { return h->resetAntiFreezeFolder(n, up("/d")); }, refusal},
        {"freeze", "KFF1", [](KestaHandler* h, Network* n) { return h->freezeFolder(n, up("/d")); }, refusal},
        {"melt", "KMF1", [](KestaHandler* h, Network* n) { return h->meltFolder(n, up("/d")); }, refusal},
        {"is frozen", "KIFF", [](KestaHandler* h, Network* n) { return h->isFreezeFolder(n, up("/d")); }, refusal},
        {"is anti-freeze", "KIAF", [](KestaHandler* h, Network* n) { return h->isAntiFreezeFolder(n, up("/d")); },
         refusal},
        {"anti-freeze list: failed", "KAFF",
         [](KestaHandler* h, Network* n) { return h->antiFreezeFolders(n, up("/mnt/k")); },
         R"({"result":false,"message":"failed"})"},
        {"switch status: failed", "KPSS", [](KestaHandler* h, Network* n) { return h->protectSwitchStatus(n); },
         R"({"result":false,"message":"failed"})"},
        {"storage size: failed", "KGSS", [](KestaHandler* h, Network* n) { return h->getStorageSize(n); },
         R"({"result":false,"message":"failed"})"},
    };

    std::unique_ptr<Network> net = connection();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The text goes through jsonQuote because it becomes part of the fault's own JSON;
        // unquoted, its quotes and backslash would break that.
        sim->fault(row.code, "refuse", 1, "{\"text\": " + simtest::jsonQuote(odd) + "}");
        EXPECT_EQ(row.json, text(row.call(handler(), net.get())));
        // A fault that is still pending would mean that the answer was made up on the client and
        // that the next row could run into it.
        EXPECT_TRUE(sim->faults().empty()) << "the refused request was not sent";
    }
    // symlink_status does not follow links, so even a dangling link at this path would be noticed.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(qr)));

    // Refusals of the appliance's own making.
    const std::string pass = kPasscode;
    struct Natural {
        const char* name;
        std::string settings;
        Operation call;
        std::string json;
    };
    // Order matters here as well: the second row turns the protection on and fails to turn it off,
    // and the last one relies on it still being "on" in the answer to the unknown switch text.
    const std::vector<Natural> natural = {
        {"settle before any setup", R"({"admin": {"setup_done": false}})",
         [](KestaHandler* h, Network* n) { return h->settleSetupKestaMode(n); },
         R"({"result":false,"message":"The setup has not been done"})"},
        {"switch off with a bad passcode reports the state it stays in", R"({"admin": {"protect": "on"}})",
         [](KestaHandler* h, Network* n) { return h->protectSwitch(n, "off", "000000"); },
         R"({"result":false,"result_onoff":"on","message":"Invalid passcode"})"},
        {"melt a folder that is not frozen", "",
         [](KestaHandler* h, Network* n) { return h->meltFolder(n, up("/never")); },
         R"({"result":false,"message":"The folder is not frozen"})"},
        {"switch text the appliance does not know", "",
         [](KestaHandler* h, Network* n) { return h->protectSwitch(n, "maybe", ""); },
         R"({"result":false,"result_onoff":"on","message":"The switch is turned \"on\" or \"off\""})"},
    };
    for (const Natural& row : natural) {
        SCOPED_TRACE(row.name);
        if (!row.settings.empty())
            sim->set(row.settings);
        EXPECT_EQ(row.json, text(row.call(handler(), net.get())));
    }
}

// When no connection can be made there is no text from the appliance, so the client supplies one
// of its own. Which one depends on the group of the operation: settings, folders or status
// queries.
TEST_F(KestaHandlerTest, NothingListeningGivesTheFixedMessages) {
    // The settings text and the folders text differ in wording and in the closing full stop. They
    // are compared exactly, so they have to stay two constants.
    const std::string settings = R"({"result":false,"message":"Can't communicate with the server"})";
    const std::string folders = R"({"result":false,"message":"Can't communication with the server."})";
    const std::string failed = R"({"result":false,"message":"failed"})";
    struct Row {
        const char* name;
        Operation call;
        std::string json;
    };
    // Unlike its refusal by the appliance, the switch has no result_onoff key here. A caller has
    // to cope with both shapes.
    const std::vector<Row> rows = {
        {"setup", [](KestaHandler* h, Network* n) { return h->setupKestaMode(n, true, 1, 2, 3, "ops", "q.png"); },
         settings},
        {"settle", [](KestaHandler* h, Network* n) { return h->settleSetupKestaMode(n); }, settings},
        {"preserve days", [](KestaHandler* h, Network* n) { return h->setPreserveDays(n, 7, 1, 2, "1"); },
         settings},
        {"factory reset", [](KestaHandler* h, Network* n) { return h->resetWorm(n, "1"); }, settings},
        {"switch: no result_onoff", [](KestaHandler* h, Network* n) { return h->protectSwitch(n, "on", ""); },
         settings},
        {"mark anti-freeze", [](KestaHandler* h, Network* n) { return h->setAntiFreezeFolder(n, up("/d")); },
         folders},
        {"unmark anti-freeze", [](KestaHandler* h, Network* n) { return h->resetAntiFreezeFolder(n, up("/d")); },
         folders},
        {"freeze", [](KestaHandler* h, Network* n) { return h->freezeFolder(n, up("/d")); }, folders},
        {"melt", [](KestaHandler* h, Network* n) { return h->meltFolder(n, up("/d")); }, folders},
        {"is frozen", [](KestaHandler* h, Network* n) { return h->isFreezeFolder(n, up("/d")); }, folders},
        {"is anti-freeze", [](KestaHandler* h, Network* n) { return h->isAntiFreezeFolder(n, up("/d")); },
         folders},
        {"anti-freeze list", [](KestaHandler* h, Network* n) { return h->antiFreezeFolders(n, up("/mnt/k")); },
         failed},
        {"switch status", [](KestaHandler* h, Network* n) { return h->protectSwitchStatus(n); }, failed},
        {"storage size", [](KestaHandler* h, Network* n) { return h->getStorageSize(n); }, failed},
    };
    // The simulated appliance from SetUp is still running but is not contacted; the connection
    // goes to a port without a listener.
    std::unique_ptr<Network> net = connection(closedPort());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.json, text(row.call(handler(), net.get())));
    }
}

// Covers checks made on the client before any traffic: a missing or empty path, and numbers that
// do not fit the 16-bit fields of the request.
TEST_F(KestaHandlerTest, RequestsThatCannotBeSentFaithfullyAreNotSent) {
    // Null and empty paths share this answer, and the rows mix the two across the folder
    // operations.
    const std::string noPath = R"({"result":false,"message":"The path doesn't inside of the Kesta Storage."})";
    struct Row {
        const char* name;
        Operation call;
        std::string json;
    };
    // Cut to 16 bits, these numbers would turn into plausible settings: 65586 into 50, 70000 into
    // 4464, 65536 into 0, and -40000 into 25536. The values next to the limits flip their sign:
    // 32768 would become -32768, and -32769 would become 32767. The messages name the field and
    // the rejected value, so each row also shows which argument was checked.
    const std::vector<Row> rows = {
        {"mark anti-freeze, no path", [](KestaHandler* h, Network* n) { return h->setAntiFreezeFolder(n, nullptr); },
         noPath},
        {"unmark anti-freeze, empty path",
         [](KestaHandler* h, Network* n) { return h->resetAntiFreezeFolder(n, up("")); }, noPath},
        {"freeze, no path", [](KestaHandler* h, Network* n) { return h->freezeFolder(n, nullptr); }, noPath},
        {"melt, empty path", [](KestaHandler* h, Network* n) { return h->meltFolder(n, up("")); }, noPath},
        {"is frozen, empty path", [](KestaHandler* h, Network* n) { return h->isFreezeFolder(n, up("")); }, noPath},
        {"is anti-freeze, no path", [](KestaHandler* h, Network* n) { return h->isAntiFreezeFolder(n, nullptr); },
         noPath},
        // 16-bit fields: a value that does not fit is refused, never cut.
        {"detect condition above 16 bits",
         [](KestaHandler* h, Network* n) { return h->setupKestaMode(n, true, 65586, 1, 1, "", ""); },
         R"({"result":false,"message":"The auto melting detect condition 65586 is out of range (-32768 to 32767)."})"},
        {"interval one above 16 bits",
         [](KestaHandler* h, Network* n) { return h->setupKestaMode(n, true, 1, 32768, 1, "", ""); },
         R"({"result":false,"message":"The auto melting interval 32768 is out of range (-32768 to 32767)."})"},
        {"goal one below 16 bits",
         [](KestaHandler* h, Network* n) { return h->setupKestaMode(n, true, 1, 1, -32769, "", ""); },
         R"({"result":false,"message":"The auto melting goal -32769 is out of range (-32768 to 32767)."})"},
        {"preserve days that would wrap to 4464",
         [](KestaHandler* h, Network* n) { return h->setPreserveDays(n, 70000, 1, 1, "1"); },
         R"({"result":false,"message":"The preserve days 70000 is out of range (-32768 to 32767)."})"},
        {"batch hour above 16 bits",
         [](KestaHandler* h, Network* n) { return h->setPreserveDays(n, 1, 65536, 1, "1"); },
         R"({"result":false,"message":"The batch hour 65536 is out of range (-32768 to 32767)."})"},
        {"batch minute below 16 bits",
         [](KestaHandler* h, Network* n) { return h->setPreserveDays(n, 1, 1, -40000, "1"); },
         R"({"result":false,"message":"The batch minute -40000 is out of range (-32768 to 32767)."})"},
    };
    // A reachable appliance is used on purpose: with a closed port, an empty journal would prove
    // nothing.
    std::unique_ptr<Network> net = connection();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        sim->clearJournal();
        EXPECT_EQ(row.json, text(row.call(handler(), net.get())));
        // Looks at the whole journal and not at messages(), so the refusal has to come even before
        // the key exchange and the login.
        EXPECT_TRUE(sim->journal().empty()) << "nothing goes on the wire";
    }
}

// ---------------------------------------------------------------- the QR-code file

TEST_F(KestaHandlerTest, RegistrationWritesTheImageToAPrivateFile) {
    // What already stands at the target path when the registration is made.
    enum Prepare { Nothing, OlderOpenFile, LinkToVictim, MissingFolder };
    struct Row {
        const char* name;
        std::string settings;   // the image the appliance sends
        const char* account;
        Prepare prepare;
        bool written;           // "totp_qrcode" names the file
    };
    // The first image contains zero bytes and line ends, which would be cut or altered if it were
    // handled as a C string or as text. The rows that write nothing still expect an accepted
    // registration: a problem with the file does not undo the set-up or withhold the key.
    const std::vector<Row> rows = {
        {"image with NUL and line-end bytes", R"({"admin": {"qr_code_hex": "89504e470d0a1a0a0000000d0a0dff00"}})",
         "ops@site", Nothing, true},
        {"the appliance's generated image", R"({"admin": {"qr_code_hex": null}})", "ops@site", Nothing, true},
        {"an older, longer, world-readable file is replaced and narrowed",
         R"({"admin": {"qr_code_hex": "0102030405"}})", "ops@site", OlderOpenFile, true},
        {"a symbolic link at the path is not followed", R"({"admin": {"qr_code_hex": "0a0b0c"}})", "ops@site",
         LinkToVictim, false},
        {"a folder that does not exist", R"({"admin": {"qr_code_hex": "0a0b0c"}})", "ops@site", MissingFolder,
         false},
        {"an answer without an image", R"({"admin": {"qr_code_hex": ""}})", "ops@site", Nothing, false},
    };

    std::unique_ptr<Network> net = connection();
    // Numbers the paths, so that a file left by one row cannot pass for the result of the next.
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        sim->set(row.settings);
        std::string path = scratch + "/qr" + std::to_string(++n) + ".png";
        const std::string victim = scratch + "/victim" + std::to_string(n);
        if (row.prepare == OlderOpenFile) {
            // A thousand old bytes against five new ones: without truncation the tail would remain
            // and the content check would fail. The temporary stream closes at the end of this
            // statement, so the file is complete before its mode is changed.
            std::ofstream(path, std::ios::binary) << std::string(1000, 'x');
            ASSERT_EQ(0, ::chmod(path.c_str(), 0644));
        } else if (row.prepare == LinkToVictim) {
            // The content of the link's target shows afterwards whether anything was written
            // through the link.
            std::ofstream(victim, std::ios::binary) << "keep me";
            ASSERT_EQ(0, ::symlink(victim.c_str(), path.c_str()));
        } else if (row.prepare == MissingFolder) {
            path = scratch + "/no/such/folder/qr.png";
        }
        sim->clearJournal();

        // A strict mask such as 077 would turn a file created with 0666 into 0600 and hide a
        // missing mode. The mask belongs to the whole process, so it is put back right after the
        // call.
        mode_t savedMask = ::umask(0); // the file's mode must not come from the umask
        std::string answer = text(handler()->setupKestaMode(net.get(), false, 0, 0, 0, row.account, path.c_str()));
        ::umask(savedMask);

        // With both an account and a file name given, the totp_qrcode key is expected in each row;
        // an empty value says that no file was written.
        const std::string expected = std::string(R"({"result":true,"message":"","totp_key":")") + kSecret +
                                     R"(","totp_qrcode":")" + (row.written ? path : "") + "\"}";
        EXPECT_EQ(expected, answer);

        std::vector<Json> sent = messages();
        ASSERT_EQ(1u, sent.size());
        // Taken from the reply that the journal recorded, so it also works for the image that the
        // appliance generates itself.
        const std::string image = fromHex(sent[0]["reply"]["vTOTPQRCode"]["hex"].str());
        if (row.written) {
            // Without this, an empty image would match a file that was not written, because
            // readAll returns an empty string for that too.
            ASSERT_FALSE(image.empty());
            EXPECT_EQ(image, readAll(path)) << "the file holds exactly the appliance's bytes";
            struct stat st;
            // lstat describes the path itself, so a link to a regular file would not pass the next
            // check.
            ASSERT_EQ(0, ::lstat(path.c_str(), &st));
            EXPECT_TRUE(S_ISREG(st.st_mode));
            // The mask keeps the special bits as well as the permission bits, so the mode has to
            // be exactly read and write for the owner.
            EXPECT_EQ(0600u, st.st_mode & 07777);
        } else if (row.prepare == LinkToVictim) {
            // The link must survive too: replacing it with a regular file would leave the target
            // intact but would still have written to the path.
            EXPECT_TRUE(std::filesystem::is_symlink(path));
            EXPECT_EQ("keep me", readAll(victim));
        } else {
            EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path)));
        }
    }
}

// Three calls name the same file and none may create it: one without an account, one refused
// through a fault, and one that comes after the set-up was settled. The single check at the end
// covers them together.
TEST_F(KestaHandlerTest, NoImageIsWrittenWithoutAnAcceptedRegistration) {
    std::unique_ptr<Network> net = connection();
    const std::string path = scratch + "/qr.png";
    EXPECT_EQ(R"({"result":true,"message":""})",
              text(handler()->setupKestaMode(net.get(), true, 10, 1, 10, "", path.c_str())));
    sim->fault("KSMM", "refuse", 1, R"({"text": "No"})");
    EXPECT_EQ(R"({"result":false,"message":"No"})",
              text(handler()->setupKestaMode(net.get(), true, 10, 1, 10, "ops@site", path.c_str())));
    // Done last, because a settled appliance refuses further set-ups and the first call has to be
    // accepted.
    sim->set(R"({"admin": {"settled": true}})");
    EXPECT_EQ(R"({"result":false,"message":"The setup has been settled"})",
              text(handler()->setupKestaMode(net.get(), true, 10, 1, 10, "ops@site", path.c_str())));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path)));
}

TEST_F(KestaHandlerTest, SecretFileReportsFailedWritesAndLeavesDevicesAlone) {
    const unsigned char bytes[4] = {1, 2, 3, 4};

    // A plain file that takes only part of the bytes: the short write is
    // followed by a failing one.
    const std::string plain = scratch + "/limited.png";
    struct rlimit saved;
    ASSERT_EQ(0, ::getrlimit(RLIMIT_FSIZE, &saved));
    // By default this signal ends the process when a write goes beyond the limit. Ignored, it lets
    // the write fail with an error that the function under test can report.
    void (*savedHandler)(int) = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // The limit of 2 lets the first write take two of the four bytes and makes the next one fail.
    // The hard limit is left alone, since without privileges a process cannot raise it again.
    small.rlim_cur = 2;
    ASSERT_EQ(0, ::setrlimit(RLIMIT_FSIZE, &small));
    // The result is stored and checked after the limit and the signal handler are restored. While
    // the limit holds, it applies to every file the process writes, including a report of a failed
    // check.
    bool limitedOk = KestaHandler::writeSecretFile(plain.c_str(), bytes, sizeof(bytes));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, savedHandler);
    EXPECT_FALSE(limitedOk) << "a short file is a failure";

    // A device that refuses every write; its mode is not touched.
    struct stat before, after;
    // On Linux this device can be opened but answers each write with "no space left". Narrowing
    // its mode, as is done for a regular file, would affect other programs on the machine, so the
    // mode is compared before and after.
    ASSERT_EQ(0, ::stat("/dev/full", &before));
    EXPECT_FALSE(KestaHandler::writeSecretFile("/dev/full", bytes, sizeof(bytes)));
    ASSERT_EQ(0, ::stat("/dev/full", &after));
    EXPECT_EQ(before.st_mode, after.st_mode);
    if (before.st_mode != after.st_mode)
        ::chmod("/dev/full", before.st_mode & 07777); // leave the machine as it was

    // Neither an empty name nor a folder can be opened for writing; both must be reported as a
    // failure.
    EXPECT_FALSE(KestaHandler::writeSecretFile("", bytes, sizeof(bytes)));
    EXPECT_FALSE(KestaHandler::writeSecretFile(scratch.c_str(), bytes, sizeof(bytes))) << "a folder";
}

// Runs operations that handle the TOTP key or a passcode, through accepted, refused and unsent
// requests, and then searches the log for what they carried.
TEST_F(KestaHandlerTest, SecretsAndAnswersStayOutOfTheLog) {
    std::unique_ptr<Network> net = connection();
    const std::string badPath = scratch + "/missing/qr.png"; // a failed write is logged
    // The registration itself succeeds, so the key is in the answer at the moment when the failed
    // file is logged.
    handler()->setupKestaMode(net.get(), false, 0, 0, 0, "ops@site", badPath.c_str());
    handler()->setPreserveDays(net.get(), 30, 1, 2, kPasscode);
    handler()->protectSwitch(net.get(), "off", "918273");
    handler()->resetWorm(net.get(), kPasscode);
    handler()->setPreserveDays(net.get(), 40000, 1, 2, "564738"); // refused before sending, logged

    const std::string log = logText();
    // This positive check gives the following ones their meaning: it shows that log output really
    // reaches the folder being read, whereas an empty log would pass all the searches for absent
    // text.
    EXPECT_NE(std::string::npos, log.find(badPath)) << "the failed QR-code file is reported";
    EXPECT_EQ(std::string::npos, log.find(kSecret));
    EXPECT_EQ(std::string::npos, log.find(kPasscode));
    EXPECT_EQ(std::string::npos, log.find("918273"));
    EXPECT_EQ(std::string::npos, log.find("564738"));
    // The key is part of each JSON answer, so finding it would mean that whole answers are written
    // to the log.
    EXPECT_EQ(std::string::npos, log.find("\"result\""));
}

} // namespace
} // namespace kestatest
