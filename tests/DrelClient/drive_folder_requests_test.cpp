// The folder requests that the drive makes itself (the earlier edition):
// the local folder mapped as the command line maps paths, one request each,
// and the exact JSON answers with their key order.
#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Bridge.h"
#include "Edition.h"
#include "LockHandler.h"
#include "MountHandler.h"
#include "Network.h"
#include "SimFixture.h"
#include "fuseless_mount.h"
#include "SimHarness.h"
#include "olvo/log.h"

namespace {

using drelTransfer::LockHandler;
using drelTransfer::MountHandler;

// Turns a null answer into an empty string, because building a std::string from a null pointer is
// undefined. A call that returns null then fails the comparison with the row's answer instead of
// crashing the test.
std::string text(const char* s) { return s != nullptr ? s : ""; }

void privateLog() { simtest::logFolder(); }

class DriveFolderRequests : public ::testing::Test {
protected:
    static constexpr const char* mountPoint = "/mnt/vt-kesta";

    void SetUp() override {
        privateLog();
        // A private copy of kBareEdition with one setting changed. installEdition gets the copy's
        // address, so it is a member that lives as long as the test, and it is installed before
        // the harness and the mount are made.
        ownEdition = kBareEdition;
        ownEdition.folderRequests = FolderRequests::drive;
        installEdition(&ownEdition);
        drelTransfer::NetworkTimings t;
        // Short waits keep the last row quick, where the request has to fail on three attempts
        // with a pause between them.
        t.connectTimeoutSecs = 3;
        t.retryPauseMs = 10;
        drelTransfer::Network::setDefaultTimings(t);
        sim.reset(new simtest::SimHarness());
        // MountHandler is a singleton and its remote file outlives a test in the same process. A
        // skip in SetUp also skips the test body, while TearDown still runs.
        if (MountHandler::instance()->drelFile.getNetworkPackage() != nullptr)
            GTEST_SKIP() << "the handler's remote file is bound from an earlier test; run this test on its own";
        ASSERT_TRUE(mounttest::mountWithoutFuse(*sim, mountPoint, "kesta-host"));
        // The rows query and mark docs/keep, so both folders must exist in the storage before the
        // first of them.
        sim->writeFile("docs/keep/a.txt", "a");
    }
    // The harness goes first, while the edition it ran under is still installed. Then the shared
    // kBareEdition replaces ownEdition, whose address would dangle once the fixture is destroyed.
    void TearDown() override {
        sim.reset();
        installEdition(&kBareEdition);
    }

    Edition ownEdition;
    std::unique_ptr<simtest::SimHarness> sim;
};

// One row per request, in an order whose state each row builds on.
TEST_F(DriveFolderRequests, PathsOnTheWireAndExactAnswers) {
    Bridge* b = Bridge::getInstance();
    LockHandler::ServerInfo* rec = LockHandler::instance()->getFirstServerInfo();
    ASSERT_NE(nullptr, rec);
    // Taken once before the rows run; the freeze and melt requests must carry this same session.
    const std::string session = text(rec->copySessionId().get());
    // One call with what it must send and return. The calls are stored as functions, so building
    // the table sends nothing and each call runs only when the loop reaches its row.
    struct Row {
        const char* name;
        std::function<void()> arrange;
        std::function<char*()> call;
        const char* code;   // "" : nothing may be sent
        const char* field;  // the request's path field
        std::string path;   // its value
        std::string answer; // the exact JSON text
    };
    auto none = [] {};
    // Order matters. The first row freezes docs, so docs/keep below it reads as frozen; the first
    // reset succeeds and the second is refused because the mark is gone; the melt works the same
    // way, and later queries read false. Paths are resolved before the mount point is cut off:
    // "/mnt/vt-kesta/docs/../docs/keep" becomes "/mnt/vt-kesta/docs/keep", then "/docs/keep". The
    // cut needs a whole path component, so "/mnt/vt-kestax/docs" goes out unchanged.
    const std::vector<Row> rows = {
        {"freeze", none, [&] { return b->FreezeFolder("/mnt/vt-kesta/docs"); }, "KFF1", "vDir", "/docs",
         R"({"owner":"admin","freeze_result":"1","result":true,"message":"success"})"},
        {"freeze query below the folder", none, [&] { return b->IsFreezeFolder("/mnt/vt-kesta/docs/keep"); },
         "KIFF", "vPath", "/docs/keep", R"({"result":true,"message":"success","frozen":true})"},
        {"freeze query refused: no frozen key", [&] { sim->fault("KIFF", "refuse", 1, R"({"text": "Busy"})"); },
         [&] { return b->IsFreezeFolder("/mnt/vt-kesta/docs"); }, "KIFF", "vPath", "/docs",
         R"({"result":false,"message":"Busy"})"},
        {"anti-freeze mark", none, [&] { return b->SetAntiFreezeFolder("/mnt/vt-kesta/docs/keep"); }, "KSFF",
         "vPath", "/docs/keep", R"({"result":true,"message":""})"},
        {"anti-freeze query", none, [&] { return b->IsAntiFreezeFolder("/mnt/vt-kesta/docs/keep"); }, "KIAF",
         "vPath", "/docs/keep", R"({"result":true,"message":"success","anti_freeze":true})"},
        {"anti-freeze reset", none, [&] { return b->ResetAntiFreezeFolder("/mnt/vt-kesta/docs/keep"); }, "KRFF",
         "vPath", "/docs/keep", R"({"result":true,"message":""})"},
        {"anti-freeze reset refused", none, [&] { return b->ResetAntiFreezeFolder("/mnt/vt-kesta/docs/keep"); },
         "KRFF", "vPath", "/docs/keep", R"({"result":false,"message":"The folder is not an anti-freeze folder"})"},
        {"melt", none, [&] { return b->MeltFolder("/mnt/vt-kesta/docs"); }, "KMF1", "vDir", "/docs",
         R"({"result":true,"message":"success"})"},
        {"melt refused", none, [&] { return b->MeltFolder("/mnt/vt-kesta/docs"); }, "KMF1", "vDir", "/docs",
         R"({"result":false,"message":"The folder is not frozen"})"},
        {"the mount point itself", none, [&] { return b->IsFreezeFolder("/mnt/vt-kesta"); }, "KIFF", "vPath", "/",
         R"({"result":true,"message":"success","frozen":false})"},
        {"resolved before the mount point is stripped (docs is melted now): through its parent", none,
         [&] { return b->IsFreezeFolder("/mnt/vt-kesta/../vt-kesta/docs"); }, "KIFF", "vPath", "/docs",
         R"({"result":true,"message":"success","frozen":false})"},
        {"resolved: repeated '/' and '.'", none, [&] { return b->IsFreezeFolder("/mnt//vt-kesta/./docs/"); },
         "KIFF", "vPath", "/docs", R"({"result":true,"message":"success","frozen":false})"},
        {"resolved: a folder that climbs back", none,
         [&] { return b->IsFreezeFolder("/mnt/vt-kesta/docs/../docs/keep"); }, "KIFF", "vPath", "/docs/keep",
         R"({"result":true,"message":"success","frozen":false})"},
        {"resolved: the mount point's parent is outside it", none,
         [&] { return b->IsFreezeFolder("/mnt/vt-kesta/.."); }, "KIFF", "vPath", "/mnt",
         R"({"result":true,"message":"success","frozen":false})"},
        {"a relative folder: resolved, below the drive's root", none,
         [&] { return b->IsFreezeFolder("./docs/x/../keep"); }, "KIFF", "vPath", "/docs/keep",
         R"({"result":true,"message":"success","frozen":false})"},
        {"a folder outside the mount point: a path below the drive's root", none,
         [&] { return b->FreezeFolder("/home/u/x"); }, "KFF1", "vDir", "/home/u/x",
         R"({"result":false,"message":"No such folder"})"},
        {"a folder beside the mount point is outside it", none,
         [&] { return b->IsAntiFreezeFolder("/mnt/vt-kestax/docs"); }, "KIAF", "vPath", "/mnt/vt-kestax/docs",
         R"({"result":true,"message":"success","anti_freeze":false})"},
        {"no folder: nothing sent", none, [&] { return b->FreezeFolder(""); }, "", "", "",
         R"({"result":false,"message":"No folder was given"})"},
        {"not sent: the drive's own text, no period",
         [&] { sim->fault("KSFF", "close_before", 3); },
         [&] { return b->SetAntiFreezeFolder("/mnt/vt-kesta/docs"); }, "KSFF", "vPath", "/docs",
         R"({"result":false,"message":"Can't communication with the server"})"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        r.arrange();
        // Cleared after arrange and right before the call, so the journal holds only what this
        // row's call caused.
        sim->clearJournal();
        // Compares the raw text, not parsed JSON, so a change in key order or spacing fails the
        // row too.
        EXPECT_EQ(text(r.call()), r.answer);
        // The three codes left out here may accompany a call without being the folder request
        // under test. Without this filter they would fail the code check below, or the row that
        // expects nothing to be sent.
        std::vector<simtest::Json> sent;
        for (const simtest::Json& e : sim->journal())
            if (e["code"].isString() && e["code"].str() != "GSK1" && e["code"].str() != "L100" &&
                e["code"].str() != "RCID")
                sent.push_back(e);
        if (*r.code == 0) {
            EXPECT_TRUE(sent.empty());
            continue;
        }
        // Requires at least one entry, not exactly one: a request whose connection is closed is
        // tried again and can leave several entries. Each of them must carry the same code and
        // path.
        ASSERT_FALSE(sent.empty());
        for (const simtest::Json& e : sent) {
            EXPECT_EQ(r.code, e["code"].str());
            EXPECT_EQ(r.path, e["fields"][r.field].str());
            // Only the freeze and melt requests are checked for a session; the query and mark
            // requests are checked by path alone.
            if (e["code"].str() == "KFF1" || e["code"].str() == "KMF1") {
                EXPECT_EQ(session, e["fields"]["vSessionID"].str());
            }
        }
    }
}

} // namespace
