// The façade: its pool table, the login sequence of Mount as the appliance
// sees it, and the text Mount leaves in lastError.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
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

#include "Bridge.h"
#include "Common.h"
#include "DriveHandler.h"
#include "LockHandler.h"
#include "LockPolicy.h"
#include "MountHandler.h"
#include "Network.h"
#include "NetworkPackage.h"
#include "SimFixture.h"
#include "SimHarness.h"
#include "olvo/log.h"

namespace {

using drelTransfer::LockHandler;
using drelTransfer::MountHandler;
using drelTransfer::Network;
using drelTransfer::NetworkPackage;

// A null pointer becomes an empty string, because building a std::string from null is undefined.
// An expected "" therefore matches an unset field as well as an empty one.
std::string text(const char* s) { return s != nullptr ? s : ""; }

using simtest::closedPort;
using simtest::logFolder;
using simtest::logText;

// Host-name sources for Mount.
int hostSess(char* name, size_t length) {
    snprintf(name, length, "%s", "sess-host");
    return 0;
}
// Reports failure and leaves the buffer untouched, so nothing in it may be used as a name.
int hostFails(char*, size_t) { return -1; }
int hostTooLong(char* name, size_t length) {
    // The call still returns 0, so the return value alone can't tell Mount that the name is
    // unusable; the missing terminator has to be noticed separately.
    memset(name, 'h', length); // fills the buffer, no terminator left
    return 0;
}

// ---------------------------------------------------------------- pool table

TEST(BridgePoolTable, OnePoolPerAddressAndPort) {
    // A local object instead of getInstance(), so the table starts empty and the counts below are
    // exact.
    Bridge bridge;
    bridge.AddNetwork("h", 1, "uid-1", "pw-1", "corp-1", "folder-1", "1.3", "/mnt/ignored");
    ASSERT_EQ(1u, bridge.netPackages.getCount());
    NetworkPackage* first = bridge.GetNetworkPackage("h", 1);
    ASSERT_NE(nullptr, first);
    ASSERT_EQ(1u, first->nets.getCount());
    // The raw pointer is kept to compare identity later: equal settings in a newly made connection
    // would not satisfy the check.
    Network* net = first->nets.getAt(0);
    EXPECT_EQ("", text(net->mountpoint.get())); // pools never get a mount point

    // The same key: the pool stays and its connection takes the new settings.
    bridge.AddNetwork("h", 1, "uid-2", "pw-2", "corp-2", "folder-2", "1.4", nullptr);
    ASSERT_EQ(1u, bridge.netPackages.getCount());
    EXPECT_EQ(first, bridge.GetNetworkPackage("h", 1));
    EXPECT_EQ(net, first->nets.getAt(0));
    EXPECT_EQ("uid-2", text(net->uid.get()));
    EXPECT_EQ("pw-2", text(net->pwd.get()));
    EXPECT_EQ("corp-2", text(net->corprationId.get()));
    EXPECT_EQ("folder-2", text(net->folderId.get()));
    EXPECT_EQ("1.4", text(net->clientVersion.get()));

    // Another port, another spelling: new pools under their own keys.
    bridge.AddNetwork("h", 10, "uid-3", "", "", "", "1.3", nullptr);
    // Keys keep the case of the address, so "H" and "h" with port 1 are two pools.
    bridge.AddNetwork("H", 1, "uid-4", "", "", "", "1.3", nullptr);
    bridge.AddNetwork("h", 65535, "uid-5", "", "", "", "1.3", nullptr);
    ASSERT_EQ(4u, bridge.netPackages.getCount());
    std::vector<std::string> keys;
    for (size_t i = 0; i < bridge.netPackages.getCount(); ++i)
        keys.push_back(text(bridge.netPackages.getKey(i)));
    // Keys come back in byte order, not in order of insertion: 'H' (0x48) sorts before 'h' (0x68),
    // "h:1" comes before the longer "h:10", and "h:65535" follows because '6' is above '1'.
    EXPECT_EQ(std::vector<std::string>({"H:1", "h:1", "h:10", "h:65535"}), keys);
    // Adding port 10 must not have touched the pool of port 1, although one key is a prefix of the
    // other.
    EXPECT_EQ("uid-3", text(bridge.GetNetworkPackage("h", 10)->nets.getAt(0)->uid.get()));
    EXPECT_EQ("uid-2", text(bridge.GetNetworkPackage("h", 1)->nets.getAt(0)->uid.get()));

    struct Lookup {
        const char* address;
        unsigned int port;
        bool found;
    };
    // The misses lie close to existing keys: port 100 extends "h:10" by a digit, and "h " differs
    // from "h" by one trailing space. A prefix match or a trimmed address would find a pool here.
    const Lookup lookups[] = {{"h", 1, true}, {"h", 10, true}, {"H", 1, true}, {"h", 100, false},
                              {"h", 0, false}, {"nohost", 1, false}, {"h ", 1, false}};
    for (const Lookup& l : lookups) {
        SCOPED_TRACE(std::string(l.address) + ":" + std::to_string(l.port));
        NetworkPackage* pool = bridge.GetNetworkPackage(l.address, l.port);
        Network* conn = bridge.GetNetwork(l.address, l.port);
        EXPECT_EQ(l.found, pool != nullptr);
        // The lookup by address and port hands out the pool's first connection, or null where
        // there is no pool. The condition is tested first, so a null pool is not dereferenced.
        EXPECT_EQ(l.found ? pool->nets.getAt(0) : nullptr, conn);
    }

    // The first pool in key order; no pool has a mount point to match.
    EXPECT_EQ(bridge.GetNetworkPackage("H", 1)->nets.getAt(0), bridge.GetNetwork());
    EXPECT_EQ(nullptr, bridge.GetNetwork("/mnt"));

    // The table gives up its pools here, so the pool and connection pointers taken above are not
    // used after this call.
    bridge.ReleaseNetwork();
    EXPECT_EQ(0u, bridge.netPackages.getCount());
    EXPECT_EQ(nullptr, bridge.GetNetwork("h", 1));
    EXPECT_EQ(nullptr, bridge.GetNetwork());
}

// ---------------------------------------------------------------- Mount

class BridgeMount : public simtest::SimTest {
protected:
    void SetUp() override {
        // The test timings are in place before the base fixture sets itself up and before a test
        // makes its first connection.
        Network::setDefaultTimings(simtest::testTimings());
        SimTest::SetUp();
        char tmpl[] = "/tmp/vt-mnt-XXXXXX";
        // mkdtemp rewrites the X characters inside tmpl and returns that same local array, so the
        // path is copied into the member before the array goes out of scope.
        const char* made = mkdtemp(tmpl);
        mountPoint = made != nullptr ? made : "";
        Bridge::setHostNameSource(&hostSess);
    }
    void TearDown() override {
        // The source is a static setting of Bridge and outlives the fixture, so it is withdrawn
        // here; otherwise the next test in this process would start with the source this one used.
        Bridge::setHostNameSource(nullptr);
        SimTest::TearDown();
        std::error_code ec;
        // The error_code overload does not throw when the folder can't be removed, so clean-up
        // trouble doesn't turn into a test failure.
        std::filesystem::remove_all(mountPoint, ec);
    }

    std::string mountPoint;
};

// The login sequence on the wire: the key exchange, Bridge's own login, the
// connection's full login, the storage size, then the session report; the
// mount report goes on with the lock policies.
TEST_F(BridgeMount, WireOrderOfAnAdministrationLogin) {
    // LockHandler lives as long as the process, and Mount does not report a drive whose record
    // exists. With a record left by another test, L901 would be missing from the expected
    // sequence.
    if (LockHandler::instance()->findServerInfo('A') != nullptr)
        GTEST_SKIP() << "drive A was reported earlier in this process; run this test on its own (ctest does)";
    // Equals the 6442450949 given to the appliance below: 4294967296 + 2147483648 + 5. Cut to 32
    // bits it would read 2147483653, or a negative number if signed, so either mistake shows in
    // maxSize.
    const long long storageSize = 0x180000005LL; // above 2^32, low word's top bit set
    sim->set(R"({"login": {"running_mode": -2}, "storage": {"size": 6442450949},
                 "lock_policies": [{"ext": "doc", "module": "winword.exe", "always_warning": true},
                                   {"ext": "xls", "module": "excel.exe"}]})");

    Bridge* bridge = Bridge::getInstance();
    ASSERT_TRUE(bridge->Init(mountPoint.c_str(), 1));
    ASSERT_TRUE(bridge->Mount("127.0.0.1", port(), true));
    EXPECT_EQ("", text(bridge->lastError.get()));

    // This is a snapshot taken after Mount; the later checks of the policy requests fetch the
    // journal again.
    std::vector<simtest::Json> journal = sim->journal();
    std::vector<std::string> codes;
    for (const simtest::Json& e : journal)
        codes.push_back(e["code"].str());
    // An ASSERT, because the checks below index entries 1, 2 and 4 and need the sequence to be
    // complete.
    ASSERT_EQ(std::vector<std::string>({"GSK1", "L100", "L100", "KGSS", "L901"}), codes);
    // Both logins and the two requests after them travel on the connection that did the key
    // exchange; no second connection is opened along the way.
    for (const simtest::Json& e : journal)
        EXPECT_EQ(journal[0]["conn"].integer(), e["conn"].integer()) << e["code"].str();

    // Bridge's login: the host name and the client version, nothing else.
    const simtest::Json& own = journal[1]["fields"];
    EXPECT_EQ("sess-host", own["vId"].str());
    EXPECT_EQ("", own["vPwd"].str());
    EXPECT_EQ("", own["vPlainPwd"].str());
    EXPECT_EQ("", own["vCorprationId"].str());
    EXPECT_EQ("", own["vFolderId"].str());
    EXPECT_EQ("1.3", own["vClientVersion"].str());
    EXPECT_EQ("", own["vPcId"].str());
    // The connection's own login carries the client identifier.
    const simtest::Json& full = journal[2]["fields"];
    EXPECT_EQ("sess-host", full["vId"].str());
    EXPECT_EQ("1.3", full["vClientVersion"].str());
    // The value depends on the machine, so the test asks just for its presence. This field is what
    // tells the second L100 from the first, which sent it empty.
    EXPECT_FALSE(full["vPcId"].str().empty());

    EXPECT_EQ(-2, drelTransfer::Common::instance()->runningMode);

    // The drive as Mount prepared it.
    MountHandler* handler = MountHandler::instance();
    EXPECT_EQ(mountPoint, text(handler->mountpoint.get()));
    drelTransfer::DriveHandler* drive = handler->getDriveHandler();
    ASSERT_NE(nullptr, drive);
    EXPECT_EQ("127.0.0.1", text(drive->serverIP.get()));
    EXPECT_EQ(port(), drive->serverPort);
    EXPECT_EQ("/", text(drive->path.get()));
    EXPECT_EQ("kesta", text(drive->name.get()));
    EXPECT_EQ("sess-host", text(drive->userID.get()));
    EXPECT_EQ("", text(drive->password.get()));
    EXPECT_EQ("/.trash", text(drive->trashFolder.get()));
    EXPECT_EQ("0", text(drive->folderID.get()));
    EXPECT_EQ("0", text(drive->trashID.get()));
    EXPECT_EQ("0", text(drive->corporationID.get()));
    EXPECT_EQ("/", text(drive->maxSizeBasePath.get()));
    EXPECT_EQ("1.3", text(drive->clientVersion.get()));
    EXPECT_EQ("0", text(drive->organizationID.get()));
    // The size comes from the KGSS answer and has to survive with all 64 bits.
    EXPECT_EQ(storageSize, drive->maxSize);
    EXPECT_FALSE(drive->readonly);
    EXPECT_TRUE(drive->manualLockMode);
    EXPECT_FALSE(drive->isOrganizationDrive);
    EXPECT_FALSE(drive->isAdministratorOfOrganization);
    // File operations go through the very pool Mount created, not through a second one for the
    // same address.
    EXPECT_EQ(bridge->GetNetworkPackage("127.0.0.1", port()), handler->drelFile.getNetworkPackage());

    // The session of drive A, registered with the drive's values.
    LockHandler::ServerInfo* rec = LockHandler::instance()->findServerInfo('A');
    ASSERT_NE(nullptr, rec);
    // The identifier is the one the appliance handed out in its answer to L901, the fifth journal
    // entry.
    EXPECT_EQ(journal[4]["reply"]["vSessionId"].str(), text(rec->getSessionId()));
    EXPECT_EQ("127.0.0.1", text(rec->serverIp.get()));
    EXPECT_EQ(port(), rec->serverPort);
    EXPECT_EQ("sess-host", text(rec->userId.get()));
    EXPECT_EQ("0", text(rec->corprationId.get()));
    EXPECT_EQ("0", text(rec->folderId.get()));
    EXPECT_EQ("/", text(rec->getPath(0)));

    // The rest of a mount report: lock policies, then the binding.
    drelTransfer::LockPolicyManager::instance()->loadLockPolicy(
        drive->serverIP.get(), drive->serverPort, drive->userID.get(), drive->password.get(),
        drive->corporationID.get(), drive->folderID.get(), drive->clientVersion.get());
    // Called after the policies are loaded; once it has run, both file objects checked below refer
    // to the record of drive A.
    handler->postInit();
    codes.clear();
    for (const simtest::Json& e : sim->journal())
        codes.push_back(e["code"].str());
    // The journal was not cleared after Mount, so its five requests still stand in front of the
    // three that the policies caused.
    EXPECT_EQ(std::vector<std::string>({"GSK1", "L100", "L100", "KGSS", "L901", "LP01", "LP02", "LP02"}), codes);
    // The policy was set as "winword.exe", so the lookup has to ignore case.
    EXPECT_TRUE(drelTransfer::LockPolicyManager::instance()->isLockModule("WINWORD.EXE"));
    // Compared by address: the handler's and the drive's file objects share the LockHandler's own
    // record, not copies of it.
    EXPECT_EQ(rec, handler->drelFile.getServerInfo());
    EXPECT_EQ(rec, drive->drelFile.getServerInfo());

    // A second Mount (the administration command after a mount) reuses the
    // pool and reports nothing again.
    sim->clearJournal();
    ASSERT_TRUE(bridge->Mount("127.0.0.1", port(), true));
    // The same record, not a replacement, so the pointers bound above stay good.
    EXPECT_EQ(rec, LockHandler::instance()->findServerInfo('A'));
    // Other requests may be repeated by the second Mount; the absence of a new session report is
    // what counts.
    for (const std::string& c : sim->codes())
        EXPECT_NE("L901", c);
}

TEST_F(BridgeMount, RefusedRegistrationStillLeavesTheSessionRecord) {
    if (LockHandler::instance()->findServerInfo('A') != nullptr)
        GTEST_SKIP() << "drive A was reported earlier in this process; run this test on its own (ctest does)";
    // The refusal is armed three times, so a repeated attempt would be turned down as well.
    sim->fault("L901", "refuse", 3, R"({"text": "No sessions"})");
    Bridge* bridge = Bridge::getInstance();
    bridge->Init(mountPoint.c_str(), 1);
    // A refused session report does not fail the mount: the result stays true and lastError stays
    // empty, so a caller can't learn of the refusal from either.
    ASSERT_TRUE(bridge->Mount("127.0.0.1", port(), true));
    EXPECT_EQ("", text(bridge->lastError.get()));
    LockHandler::ServerInfo* rec = LockHandler::instance()->findServerInfo('A');
    // The record exists even so, with no identifier. Code that finds a record must not conclude
    // from it that a session was granted.
    ASSERT_NE(nullptr, rec);
    EXPECT_EQ("", text(rec->getSessionId()));
}

TEST_F(BridgeMount, LastErrorTellsWhatFailed) {
    struct Row {
        const char* name;
        std::function<void()> prepare;
        Bridge::hostNameSource host;
        bool listening;          // false: an address where nothing listens
        bool result;
        const char* lastError;
        std::vector<std::string> codes; // the requests this Mount sent; empty: not checked
    };
    simtest::SimHarness& s = *sim;
    // The rows run in order on one Bridge and one appliance, so they depend on each other. "login
    // refused" is the first to reach the network and shows GSK1; "storage size refused" reuses
    // that key exchange and starts with L100. The empty text of "storage size not answered" also
    // shows that Mount clears the "Storage offline" of the row before.
    const Row rows[] = {
        {"no host name", [] {}, &hostFails, true, false, "Can't get the hostname!", {}},
        {"host name without room for its end", [] {}, &hostTooLong, true, false, "Can't get the hostname!", {}},
        {"login refused", [&] { s.set(R"({"login": {"accept": false, "refuse_text": "Unknown client sess-host"}})"); },
         &hostSess, true, false, "Unknown client sess-host", {"GSK1", "L100"}},
        {"storage size refused",
         [&] {
             // The refusal set by the previous row stays in force until it is overwritten, so
             // logins are accepted again before the storage request is made to fail.
             s.set(R"({"login": {"accept": true}})");
             s.fault("KGSS", "refuse", 1, R"({"text": "Storage offline"})");
         },
         &hostSess, true, false, "Storage offline", {"L100", "L100", "KGSS"}},
        {"storage size not answered", [&] { s.fault("KGSS", "close_before", 3); }, &hostSess, true, false, "", {}},
        {"nothing listening", [] {}, &hostSess, false, false, "", {}},
        {"success after failures", [] {}, &hostSess, true, true, "", {}},
    };
    Bridge* bridge = Bridge::getInstance();
    bridge->Init(mountPoint.c_str(), 1);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        r.prepare();
        // Cleared after prepare and before Mount, so the codes read below belong to this row
        // alone.
        sim->clearJournal();
        Bridge::setHostNameSource(r.host);
        bool ok = bridge->Mount("127.0.0.1", r.listening ? port() : closedPort(), true);
        EXPECT_EQ(r.result, ok);
        EXPECT_EQ(r.lastError, text(bridge->lastError.get()));
        std::vector<std::string> codes = sim->codes();
        // The host name is fetched before anything is sent, so a bad name must leave the journal
        // empty.
        if (r.host != &hostSess) {
            EXPECT_TRUE(codes.empty());
        }
        if (!r.codes.empty()) {
            EXPECT_EQ(r.codes, codes);
        }
        // A row may leave part of its faults unused, for example when KGSS is asked fewer than
        // three times; the leftovers would hit the next row.
        sim->clearFaults();
    }
    // The host name failure goes to the log as well as to lastError.
    EXPECT_NE(std::string::npos, logText().find("Can't get the hostname!"));
}

} // namespace
