// The façade's administration and folder requests: each reaches the
// appliance as its own request over the mount's connection, folder paths
// arrive as appliance paths, and the answer comes back unchanged.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Bridge.h"
#include "LockHandler.h"
#include "MountHandler.h"
#include "Network.h"
#include "NetworkPackage.h"
#include "SimFixture.h"
#include "fuseless_mount.h"
#include "SimHarness.h"
#include "olvo/log.h"

namespace {

using drelTransfer::LockHandler;
using drelTransfer::MountHandler;

// Calls the Bridge functions one after another against a simulated appliance and compares the JSON
// they return with the requests the simulator recorded. The fixture starts the simulator, mounts
// without FUSE and seeds a folder and a passcode. One test then walks a table whose rows change
// the appliance's state for later rows; the other makes the simulator hang up and checks the error
// texts. The mount handler outlives a single test, so a test that finds it already bound skips
// itself.
std::string text(const char* s) { return s != nullptr ? s : ""; }

// The process log goes to the fixture's private folder, removed when the
// test program ends.
void privateLog() { simtest::logFolder(); }

class AdminForwarding : public ::testing::Test {
protected:
    static constexpr const char* mountPoint = "/mnt/vt-admin";

    // Default timings are set before the mount. A connection pool has timings of its own as well,
    // which is why the second test changes both.
    void SetUp() override {
        privateLog();
        drelTransfer::NetworkTimings t;
        t.connectTimeoutSecs = 3;
        t.exchangeLimitMs = 20000;
        drelTransfer::Network::setDefaultTimings(t);
        sim.reset(new simtest::SimHarness());
        // The handler is shared by the whole process and may still hold the package bound for an
        // earlier simulator. Skipping here leaves out the test body, while TearDown still runs.
        if (MountHandler::instance()->drelFile.getNetworkPackage() != nullptr)
            GTEST_SKIP() << "the handler's remote file is bound from an earlier test; run this test on its own";
        ASSERT_TRUE(mounttest::mountWithoutFuse(*sim, mountPoint, "adm-host"));
        // Writing this file also provides the folders docs and docs/keep, which the freeze and
        // anti-freeze rows name.
        sim->writeFile("docs/keep/a.txt", "a");
        // The preserve and factory reset rows send this passcode; the row with 000000 counts on it
        // being different.
        sim->set(R"({"admin": {"test_passcode": "246810"}})");
    }
    // Ends the simulator only. What the mount handler has bound stays, and SetUp looks for it.
    void TearDown() override { sim.reset(); }

    std::unique_ptr<simtest::SimHarness> sim;
};

// One row per forwarder, in an order whose state each row builds on.
TEST_F(AdminForwarding, EachRequestGoesOutOnceAndItsAnswerComesBack) {
    Bridge* b = Bridge::getInstance();
    struct Row {
        const char* name;
        std::function<char*()> call;
        const char* code; // "" : nothing may be sent
        std::function<void(const simtest::Json& fields)> checkFields;
        std::function<void(const simtest::Json& answer)> checkAnswer;
    };
    // For rows that check the request code but not its fields.
    auto none = [](const simtest::Json&) {};
    auto accepted = [](const simtest::Json& a) { EXPECT_TRUE(a["result"].truth()) << a["message"].str(); };
    // Compared word for word, so the odd grammar is part of the expected answer.
    const std::string outside = "The path doesn't inside of the Kesta Storage.";
    const Row rows[] = {
        {"setup with an account", [&] { return b->SetupKestaMode(true, 40, 7, 60, "ops", ""); }, "KSMM",
         [](const simtest::Json& f) {
             // The three numbers differ from one another, so swapped arguments would show. The
             // call passes a single true, yet two flags arrive set: vTOTPRegistration goes out
             // true along with the account name.
             EXPECT_TRUE(f["vEnableAutoMelting"].truth());
             EXPECT_EQ(40, f["vAutoMeltingDetectCondition"].integer());
             EXPECT_EQ(7, f["vAutoMeltingInterval"].integer());
             EXPECT_EQ(60, f["vAutoMeltingGoal"].integer());
             EXPECT_TRUE(f["vTOTPRegistration"].truth());
             EXPECT_EQ("ops", f["vTOTPAccountName"].str());
         },
         [](const simtest::Json& a) {
             EXPECT_TRUE(a["result"].truth());
             EXPECT_EQ("JBSWY3DPEHPK3PXP", a["totp_key"].str());
             EXPECT_FALSE(a.has("totp_qrcode"));
         }},
        {"settle", [&] { return b->SettleSetupKestaMode(); }, "KSSM", none, accepted},
        {"preserve", [&] { return b->SetPreserveDays(30, 2, 15, "246810"); }, "KSNW",
         [](const simtest::Json& f) {
             EXPECT_EQ(30, f["vPreserveDays"].integer());
             EXPECT_EQ(2, f["vAutoRemoveBatchHour"].integer());
             EXPECT_EQ(15, f["vAutoRemoveBatchMinute"].integer());
         },
         accepted},
        {"preserve with a wrong passcode", [&] { return b->SetPreserveDays(30, 2, 15, "000000"); }, "KSNW", none,
         [](const simtest::Json& a) {
             // The row still expects KSNW to be sent, so the refusal comes back from the appliance
             // and is not decided before sending.
             EXPECT_FALSE(a["result"].truth());
             EXPECT_EQ("Invalid passcode", a["message"].str());
         }},
        {"switch on", [&] { return b->ProtectSwitch("on", ""); }, "PTSW",
         [](const simtest::Json& f) { EXPECT_EQ("on", f["vOnoff"].str()); },
         [](const simtest::Json& a) {
             EXPECT_TRUE(a["result"].truth());
             EXPECT_EQ("on", a["result_onoff"].str());
         }},
        {"switch status", [&] { return b->ProtectSwitchStatus(); }, "KPSS", none,
         [](const simtest::Json& a) {
             // Depends on the row before, which turned the switch on; the answer reports the
             // opposite sense, so it must be false.
             EXPECT_TRUE(a["result"].truth());
             EXPECT_FALSE(a["switch_off"].truth());
         }},
        {"storage size", [&] { return b->GetStorageSize(); }, "KGSS", none,
         [](const simtest::Json& a) {
             EXPECT_TRUE(a["result"].truth());
             // 8589938688 doesn't fit in 32 bits. Cut to that width it would read 4096, so the row
             // shows that the size keeps its full range.
             EXPECT_EQ((8LL << 30) + 4096, a["size"].integer());
         }},
        {"anti-freeze mark", [&] { return b->SetAntiFreezeFolder("/mnt/vt-admin/docs/keep"); }, "KSFF",
         [](const simtest::Json& f) { EXPECT_EQ("/docs/keep", f["vPath"].str()); }, accepted},
        {"anti-freeze query", [&] { return b->IsAntiFreezeFolder("/mnt/vt-admin/docs/keep/"); }, "KIAF",
         none, [](const simtest::Json& a) { EXPECT_TRUE(a["anti_freeze"].truth()); }},
        {"anti-freeze list", [&] { return b->AntiFreezeFolders(); }, "KAFF", none,
         [](const simtest::Json& a) {
             // Holds the folder marked two rows earlier. The mark was sent as /docs/keep, but the
             // list gives the path with the mount point in front. The ASSERT keeps the index below
             // from reaching into an empty list.
             ASSERT_EQ(1u, a["folders"].size());
             EXPECT_EQ("/mnt/vt-admin/docs/keep", a["folders"][0]["path"].str());
         }},
        {"freeze", [&] { return b->FreezeFolder("/mnt/vt-admin/docs"); }, "KFF1",
         [](const simtest::Json& f) {
             // Freezing /docs sets up the next row, where /docs/keep counts as frozen though no
             // row froze it by name. The melt row must come after that query.
             EXPECT_EQ("/docs", f["vDir"].str());
             EXPECT_FALSE(f["vSessionID"].str().empty());
         },
         [](const simtest::Json& a) {
             EXPECT_TRUE(a["result"].truth());
             EXPECT_EQ("1", a["freeze_result"].str());
         }},
        {"freeze query below the folder", [&] { return b->IsFreezeFolder("/mnt/vt-admin/docs/keep"); }, "KIFF",
         [](const simtest::Json& f) { EXPECT_EQ("/docs/keep", f["vPath"].str()); },
         [](const simtest::Json& a) { EXPECT_TRUE(a["frozen"].truth()); }},
        {"melt", [&] { return b->MeltFolder("/mnt/vt-admin/docs"); }, "KMF1",
         [](const simtest::Json& f) { EXPECT_EQ("/docs", f["vDir"].str()); }, accepted},
        {"the mount point itself", [&] { return b->IsFreezeFolder("/mnt/vt-admin"); }, "KIFF",
         [](const simtest::Json& f) { EXPECT_EQ("/", f["vPath"].str()); },
         [](const simtest::Json& a) { EXPECT_FALSE(a["frozen"].truth()); }},
        {"anti-freeze reset", [&] { return b->ResetAntiFreezeFolder("/mnt/vt-admin/docs/keep"); }, "KRFF",
         [](const simtest::Json& f) { EXPECT_EQ("/docs/keep", f["vPath"].str()); }, accepted},
        {"a folder beside the mount point", [&] { return b->FreezeFolder("/mnt/vt-administration/docs"); }, "",
         none, [&](const simtest::Json& a) {
             // The path starts with the characters of the mount point but lies in another folder.
             // A bare prefix comparison would let it through and leave istration/docs as the
             // remainder.
             EXPECT_FALSE(a["result"].truth());
             EXPECT_EQ(outside, a["message"].str());
         }},
        {"a relative folder", [&] { return b->MeltFolder("docs"); }, "", none,
         [&](const simtest::Json& a) { EXPECT_EQ(outside, a["message"].str()); }},
        {"factory reset", [&] { return b->ResetWorm("246810"); }, "KSRW", none, accepted},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Clears what earlier rows sent, so the codes read below belong to this call alone.
        sim->clearJournal();
        std::string answer = text(r.call());
        simtest::Json parsed = simtest::Json::parse(answer);
        // Stops the whole table and not just this row, since later rows build on the state this
        // one should have left.
        ASSERT_TRUE(parsed.isObject()) << answer;
        EXPECT_TRUE(parsed.has("result") && parsed.has("message")) << answer;
        std::vector<std::string> codes = sim->codes();
        if (*r.code == 0) {
            // The streamed part is evaluated only when the check fails, so front() isn't called on
            // an empty list.
            EXPECT_TRUE(codes.empty()) << codes.front();
        } else {
            // Comparing the whole list catches a repeated or additional request as well as a wrong
            // code, and makes the index 0 below valid.
            ASSERT_EQ(std::vector<std::string>{r.code}, codes);
            r.checkFields(sim->journal(r.code)[0]["fields"]);
        }
        r.checkAnswer(parsed);
    }
}

// Without an appliance that answers every forwarder still answers, with its
// family's message. The simulator keeps its port (a port given up could be
// taken by a test running in parallel) and hangs up on every request.
TEST_F(AdminForwarding, AnUnreachableApplianceGivesTheFixedMessages) {
    Bridge* b = Bridge::getInstance();
    // Short limits and 10 ms pauses keep the failing calls brief; SetUp's limit for one exchange
    // is 20 seconds, this one 2.
    drelTransfer::NetworkTimings t;
    t.connectTimeoutSecs = 1;
    t.retryPauseMs = 10;
    t.failedSetupPauseMs = 10;
    t.exchangeLimitMs = 2000;
    drelTransfer::Network::setDefaultTimings(t);
    // Set after SetUp has mounted, because the mount itself needs a simulator that answers.
    sim->fault("*", "close_before", 100000);
    drelTransfer::NetworkPackage* pool = MountHandler::instance()->drelFile.getNetworkPackage();
    ASSERT_NE(nullptr, pool);
    // The pool already exists by now, so it gets the short timings directly in addition to the new
    // defaults.
    pool->setTimings(t);
    struct Row {
        const char* name;
        std::function<char*()> call;
        const char* message;
    };
    // The wording differs by family, down to the full stop, and is compared exactly. The freeze
    // row uses a folder inside the mount; one outside would get the path message without any
    // request.
    const Row rows[] = {
        {"settle", [&] { return b->SettleSetupKestaMode(); }, "Can't communicate with the server"},
        {"switch", [&] { return b->ProtectSwitch("off", "1"); }, "Can't communicate with the server"},
        {"freeze", [&] { return b->FreezeFolder("/mnt/vt-admin/docs"); }, "Can't communication with the server."},
        {"list", [&] { return b->AntiFreezeFolders(); }, "failed"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // A null answer becomes empty text here, so it shows up as a failed check and not as a
        // crash while building the string.
        simtest::Json a = simtest::Json::parse(text(r.call()));
        EXPECT_FALSE(a["result"].truth());
        EXPECT_EQ(r.message, a["message"].str());
    }
}

} // namespace
