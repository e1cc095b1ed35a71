// Lock policies: merging answers into the table, the two lookups, and
// loading the table from the simulated appliance.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Bridge.h"
#include "LockPolicy.h"
#include "Network.h"
#include "SimFixture.h"
#include "SimHarness.h"
#include "olvo/log.h"

namespace {

using drelTransfer::LockPolicy;
using drelTransfer::LockPolicyManager;

// Turns null into the empty string, because building a std::string from a null pointer is
// undefined. A comparison through this helper therefore cannot tell a null pointer from "".
std::string text(const char* s) { return s != nullptr ? s : ""; }

// The module names of a policy, in order.
std::vector<std::string> modulesOf(LockPolicy* p) {
    std::vector<std::string> out;
    // getNext reads the entry at the position and moves the position on, so the loop ends when it
    // becomes null. A policy without modules gives an empty vector.
    olvo::vectPos pos = p->moduleNames.getFirstPos();
    while (pos != nullptr)
        out.push_back(text(p->moduleNames.getNext(&pos)));
    return out;
}

typedef std::vector<std::string> Names;

// All steps work on one manager, so each expectation depends on the calls before it, and the two
// counts near the end sum up the whole sequence.
TEST(LockPolicyTable, AnswersMergeByLowerCaseExtension) {
    LockPolicyManager m;
    ASSERT_NE(nullptr, m.addPolicy("DOC", "WINWORD.EXE", true));
    // Differs from the first call only in letter case and in the flag. It must find the existing
    // policy and the existing module, so neither list grows.
    LockPolicy* doc = m.addPolicy("doc", "winword.exe", false);
    ASSERT_NE(nullptr, doc);
    EXPECT_EQ("doc", text(doc->ext.get()));
    EXPECT_TRUE(doc->alwaysWarning); // the first answer's flag stays
    EXPECT_EQ(Names({"winword.exe"}), modulesOf(doc));

    // A new module of a known extension joins the policy and the module set.
    EXPECT_EQ(doc, m.addPolicy("Doc", "WordPad.exe", false));
    EXPECT_EQ(Names({"winword.exe", "wordpad.exe"}), modulesOf(doc));
    EXPECT_TRUE(m.isLockModule("WORDPAD.EXE"));

    // An empty module name is stored; a missing one adds nothing.
    LockPolicy* xls = m.addPolicy("xls", "", false);
    ASSERT_NE(nullptr, xls);
    // One entry that is the empty string, which is not the same as an empty list: Names({""}) has
    // size 1.
    EXPECT_EQ(Names({""}), modulesOf(xls));
    EXPECT_EQ(nullptr, m.addPolicy("txt", nullptr, true));
    EXPECT_EQ(nullptr, m.getLockPolicy("/a/b.txt"));

    // A missing extension counts as the empty one.
    LockPolicy* none = m.addPolicy(nullptr, "tool.exe", false);
    ASSERT_NE(nullptr, none);
    EXPECT_EQ("", text(none->ext.get()));

    // The policies are "doc", "xls" and the one with the empty extension. The refused "txt" call
    // left none behind.
    EXPECT_EQ(3u, m.policies.getCount());
    EXPECT_EQ(4u, m.modules.getCount()); // winword.exe, wordpad.exe, "", tool.exe

    // Letter case is ignored but the whole name has to match, so leaving out ".exe" is enough to
    // miss.
    EXPECT_TRUE(doc->isIncludesModule("WinWord.Exe"));
    EXPECT_FALSE(doc->isIncludesModule("winword"));
}

TEST(LockPolicyTable, Lookups) {
    LockPolicyManager m;
    m.addPolicy("doc", "winword.exe", false);
    // An extension with a slash in it gives the "/a.b/c" row something to find. Without this entry
    // a null result there would not show how the text after the last dot is cut out.
    m.addPolicy("b/c", "odd.exe", false);

    struct PathRow {
        const char* path;
        const char* ext; // null: no policy
    };
    // No policy with the empty extension is in this table, so the paths that end in a dot expect
    // null just like those without a dot.
    const PathRow paths[] = {
        {"/docs/report.DOC", "doc"},
        {"/docs/report.doc", "doc"},
        {"/docs/README", nullptr},
        {"/docs/name.", nullptr},
        {"/docs/..", nullptr},
        {"/a.doc/file", nullptr}, // the dot of a folder name: "doc/file"
        {"/a.b/c", "b/c"},        // the text after the last dot, whatever it holds
        {"", nullptr},
        {nullptr, nullptr},
    };
    for (const PathRow& r : paths) {
        SCOPED_TRACE(text(r.path));
        LockPolicy* p = m.getLockPolicy(r.path);
        if (r.ext == nullptr) {
            EXPECT_EQ(nullptr, p);
        } else {
            // The assertion ends the test before p is dereferenced on the next line.
            ASSERT_NE(nullptr, p);
            EXPECT_EQ(r.ext, text(p->ext.get()));
        }
    }

    struct ModuleRow {
        const char* name;
        bool locking;
    };
    // explorer.exe was never added to the table, yet it counts as a locking module; the empty
    // manager below shows the same without any policy.
    const ModuleRow names[] = {
        {"Explorer.EXE", true}, {"WinWord.exe", true}, {"winword", false}, {"notepad.exe", false},
        {"", false},            {nullptr, false},
    };
    for (const ModuleRow& r : names) {
        SCOPED_TRACE(text(r.name));
        EXPECT_EQ(r.locking, m.isLockModule(r.name));
    }
    LockPolicyManager empty;
    EXPECT_TRUE(empty.isLockModule("explorer.exe"));
    EXPECT_FALSE(empty.isLockModule("winword.exe"));
}

// ---------------------------------------------------------------- loading

class LockPolicyLoad : public ::testing::Test {
protected:
    // The time limits are set before a test makes its first connection, so an appliance that does
    // not answer fails a test after seconds instead of hanging it.
    void SetUp() override {
        simtest::logFolder();
        drelTransfer::NetworkTimings t;
        t.connectTimeoutSecs = 3;
        t.exchangeLimitMs = 20000;
        drelTransfer::Network::setDefaultTimings(t);
        sim.reset(new simtest::SimHarness());
    }
    void TearDown() override { sim.reset(); }

    // The arguments are the same for every load of a test, so a second load can differ from the
    // first only through the state of the manager and the appliance.
    void load(LockPolicyManager& m) {
        m.loadLockPolicy("127.0.0.1", static_cast<unsigned int>(sim->port()), "ws-17", "", "0", "0", "1.3");
    }

    // The policy requests of the journal: LP01, or LP02 with its index.
    std::vector<std::string> policyRequests() {
        // Journal order is kept, so comparing the result checks the sequence of the requests as
        // well as their number. Requests with other codes are left out.
        std::vector<std::string> out;
        for (const simtest::Json& e : sim->journal()) {
            std::string code = e["code"].str();
            if (code == "LP01")
                out.push_back(code);
            else if (code == "LP02")
                out.push_back(code + ":" + std::to_string(e["fields"]["vIndex"].integer()));
        }
        return out;
    }

    std::unique_ptr<simtest::SimHarness> sim;
};

TEST_F(LockPolicyLoad, FetchesTheTableOnce) {
    struct Row {
        const char* name;
        const char* settings;
        const char* faultCode; // armed before the load, or null
        Names requests;
        bool loaded;
        size_t policies;
        size_t modules;
    };
    // With a null count the appliance announces the length of the table: three entries lead to the
    // indexes 0, 1 and 2. The first two differ only in case and flag and merge, which leaves two
    // policies and two modules.
    const char* table =
        R"({"lock_policies": [{"ext": "DOC", "module": "WINWORD.EXE", "always_warning": true},
                              {"ext": "doc", "module": "winword.exe", "always_warning": false},
                              {"ext": "xls", "module": "excel.exe", "always_warning": false}],
            "lock_policy_count": null})";
    // In the row with the refused LP02 only index 0 is lost. Index 1 still brings doc with
    // winword.exe and index 2 brings xls, so the counts stay at 2 and 2.
    const Row rows[] = {
        {"three answers, two extensions", table, nullptr, {"LP01", "LP02:0", "LP02:1", "LP02:2"}, true, 2, 2},
        {"count above the table: the refused index is skipped",
         R"({"lock_policies": [{"ext": "pdf", "module": "acrord32.exe"}], "lock_policy_count": 2})", nullptr,
         {"LP01", "LP02:0", "LP02:1"}, true, 1, 1},
        {"a refused answer is skipped", table, "LP02", {"LP01", "LP02:0", "LP02:1", "LP02:2"}, true, 2, 2},
        {"count 0: loaded and empty", R"({"lock_policies": [], "lock_policy_count": 0})", nullptr, {"LP01"},
         true, 0, 0},
        {"negative count fetches nothing", R"({"lock_policies": [], "lock_policy_count": -4})", nullptr, {"LP01"},
         true, 0, 0},
        {"count refused: not loaded", table, "LP01", {"LP01"}, false, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        sim->set(r.settings);
        // Cleared just before the load, so the comparison sees the requests of this row alone.
        sim->clearJournal();
        if (r.faultCode != nullptr)
            sim->fault(r.faultCode, "refuse", 1, R"({"text": "busy"})");
        // Each row needs a new manager, because one that is already loaded would send nothing.
        LockPolicyManager m;
        load(m);
        EXPECT_EQ(r.requests, policyRequests());
        EXPECT_EQ(r.loaded, m.isLoaded());
        EXPECT_EQ(r.policies, m.policies.getCount());
        EXPECT_EQ(r.modules, m.modules.getCount());
        // Disarms a fault that the row did not use up, so it cannot hit the next one.
        sim->clearFaults();
    }
}

TEST_F(LockPolicyLoad, OnlyAFailedLoadIsRepeated) {
    sim->set(R"({"lock_policies": [{"ext": "DOC", "module": "WINWORD.EXE", "always_warning": true},
                                   {"ext": "doc", "module": "winword.exe", "always_warning": false}]})");
    LockPolicyManager m;
    // The refusal is armed for one request: the first load fails on it and the second gets a
    // normal answer.
    sim->fault("LP01", "refuse", 1);
    load(m);
    EXPECT_FALSE(m.isLoaded());

    sim->clearJournal();
    load(m);
    // The repeated load starts again with the count and then fetches both entries of the table.
    EXPECT_EQ(Names({"LP01", "LP02:0", "LP02:1"}), policyRequests());
    ASSERT_TRUE(m.isLoaded());
    LockPolicy* doc = m.getLockPolicy("/docs/report.DOC");
    ASSERT_NE(nullptr, doc);
    // Index 0 carries true and index 1 false for the same extension; the flag of the lower index
    // wins.
    EXPECT_TRUE(doc->alwaysWarning);
    EXPECT_EQ(Names({"winword.exe"}), modulesOf(doc));
    EXPECT_TRUE(m.isLockModule("WinWord.exe"));

    sim->clearJournal();
    // A loaded manager does not even ask for the count again.
    load(m);
    EXPECT_TRUE(policyRequests().empty());
}

} // namespace
