// Set-up of the tests of the drive's features through the façade: one
// simulated appliance, the mount point pointed at the folder behind its
// storage (so a local path under the mount point reaches the very file the
// appliance serves, as through a mount), a login through Bridge::Mount
// without FUSE and a private temporary folder for fetched revisions.
//
// The mount handler, the session registry and the caches are process-wide:
// every test runs in a process of its own (ctest runs each case alone).
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Bridge.h"
#include "Common.h"
#include "DrelFile.h"
#include "DriveHandler.h"
#include "LockHandler.h"
#include "MountHandler.h"
#include "Network.h"
#include "NetworkPackage.h"
#include "SimFixture.h"
#include "SimHarness.h"

namespace featuretest {

using drelTransfer::Common;
using drelTransfer::DrelFile;
using drelTransfer::DriveHandler;
using drelTransfer::LockHandler;
using drelTransfer::MountHandler;
using simtest::Json;

constexpr const char* kHost = "feature-host";
constexpr const char* kOwner = "feature-host (feature-host)";

inline int featureHost(char* name, size_t length) {
    snprintf(name, length, "%s", kHost);
    return 0;
}

inline const unsigned char* u(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.c_str()); }
inline std::string text(const char* s) { return s != nullptr ? s : "<null>"; }

// The drive's clock: the system clock plus an offset the test sets.
inline std::atomic<long>& clockOffset() {
    static std::atomic<long> offset{0};
    return offset;
}
inline time_t offsetClock() { return time(nullptr) + clockOffset().load(); }

class FeatureTest : public ::testing::Test {
protected:
    // withSession: log in through Bridge::Mount, which reports drive 'A';
    // otherwise the drive is built without any session record.
    void start(bool withSession) {
        (void)simtest::logFolder();
        drelTransfer::Network::setDefaultTimings(simtest::testTimings());
        if (MountHandler::instance()->getDriveHandler() != nullptr)
            GTEST_SKIP() << "a drive was built earlier in this process; run this test on its own (ctest does)";
        sim.reset(new simtest::SimHarness());
        char tmpl[] = "/tmp/vt-rev-XXXXXX";
        const char* made = mkdtemp(tmpl);
        ASSERT_NE(made, nullptr);
        tempBase = made;
        DrelFile::useTempFolder((tempBase + "/Veltra").c_str());
        mount = sim->root();
        Bridge* bridge = Bridge::getInstance();
        ASSERT_TRUE(bridge->Init(mount.c_str(), 1));
        unsigned int p = static_cast<unsigned int>(sim->port());
        if (withSession) {
            Bridge::setHostNameSource(&featureHost);
            ASSERT_TRUE(bridge->Mount("127.0.0.1", p, true)) << bridge->lastError.get();
        } else {
            bridge->AddNetwork("127.0.0.1", p, kHost, "", "", "", "1.3", nullptr);
            ASSERT_TRUE(MountHandler::instance()->mountVoid("/", "127.0.0.1", p, kHost, "/.trash", "0", "0", "0",
                                                            1LL << 40, "/", "1.3", false, true, false, false,
                                                            "0"));
        }
        drive()->setClock(&offsetClock);
        drive()->drelFile.getNetworkPackage()->setTimings(simtest::testTimings());
        sim->writeFile("docs/a.txt", "alpha");
        sim->writeFile("docs/b.txt", "beta");
        sim->clearJournal();
    }

    void TearDown() override {
        Bridge::setHostNameSource(nullptr);
        if (sim)
            sim->clearFaults();
        sim.reset();
        std::error_code ec;
        if (!tempBase.empty())
            std::filesystem::remove_all(tempBase, ec);
    }

    DriveHandler* drive() { return MountHandler::instance()->getDriveHandler(); }

    // The local path of an appliance path: below the mount point.
    std::string local(const std::string& serverPath) { return mount + serverPath; }

    std::string sessionId() {
        LockHandler::ServerInfo* info = LockHandler::instance()->getFirstServerInfo();
        if (info == nullptr)
            return "";
        olvo::string id(info->copySessionId());
        return id.get() != nullptr ? id.get() : "";
    }

    // The journal's request codes without the connection's own traffic.
    std::vector<std::string> codes() {
        std::vector<std::string> out;
        for (const std::string& c : sim->codes())
            if (c != "GSK1" && c != "L100" && c != "RCID")
                out.push_back(c);
        return out;
    }
    // The request fields of the only request of a code since the last clear.
    Json only(const std::string& code) {
        std::vector<Json> e = sim->journal(code);
        EXPECT_EQ(e.size(), 1u) << code;
        return e.empty() ? Json() : e[0]["fields"];
    }

    // A transport failure of every attempt of the next request of code.
    void failNext(const std::string& code) { sim->fault(code, "close_before", 3); }

    std::string fileContent(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }

    std::unique_ptr<simtest::SimHarness> sim;
    std::string mount;
    std::string tempBase;
};

} // namespace featuretest
