// Shared set-up of the drive tests: one simulated appliance per test
// program, a DriveHandler built against it, the session of drive 'A', a fake
// clock for the free-space cache, a recording directory filler and helpers
// for the journal and the folder behind the storage.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Bridge.h"
#include "Common.h"
#include "DriveHandler.h"
#include "LockHandler.h"
#include "MountHandler.h"
#include "Network.h"
#include "NetworkPackage.h"
#include "SimHarness.h"

namespace drivetest {

using drelTransfer::DriveHandler;
using drelTransfer::LockHandler;
using simtest::Json;

// Short pauses: the failure rows make tryRequest retry.
inline drelTransfer::NetworkTimings testTimings() {
    drelTransfer::NetworkTimings t;
    t.connectTimeoutSecs = 5;
    t.failedSetupPauseMs = 5;
    t.retryPauseMs = 5;
    t.exchangeLimitMs = 30000;
    return t;
}

// The one appliance of the test program (connection pools and the session
// registry are process-wide, so every test talks to the same one).
inline simtest::SimHarness& sim() {
    static bool timingsSet = [] {
        drelTransfer::Network::setDefaultTimings(testTimings());
        return true;
    }();
    (void)timingsSet;
    static simtest::SimHarness harness;
    return harness;
}

inline std::atomic<time_t>& fakeNow() {
    static std::atomic<time_t> now{1700000000};
    return now;
}
inline time_t fakeClock() { return fakeNow().load(); }

// The names a readdir handed to its filler, in order.
struct Listing {
    std::vector<std::string> names;
};
inline int recordName(void* buf, const char* name, const struct stat*, off_t) {
    static_cast<Listing*>(buf)->names.push_back(name != nullptr ? name : "<null>");
    return 0;
}

constexpr const char* kHost = "drivetest-host";
constexpr long long kRoomyLimit = 1LL << 40;

class DriveTest : public ::testing::Test {
protected:
    void SetUp() override { startDrive(true, kRoomyLimit); }

public:
    // The helpers are public so that the lambdas of the test tables can
    // use them.

    void TearDown() override {
        sim().clearFaults();
        drive.reset();
        if (LockHandler::instance()->findServerInfo('A') != nullptr)
            LockHandler::instance()->reportUnmount('A');
    }

    // A fresh appliance state and a new drive; with a session of drive 'A'
    // bound to it when withSession.
    void startDrive(bool withSession, long long maxSize) {
        simtest::SimHarness& s = sim();
        s.clearFaults();
        s.set(R"({"storage": {"size": 8589938688, "used": null, "free": null, "total": null},
                  "login": {"accept": true, "encrypt_file_image_transfer": false},
                  "require_session": false})");
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(s.root()))
            std::filesystem::remove_all(entry.path(), ec);
        drive.reset();
        if (LockHandler::instance()->findServerInfo('A') != nullptr)
            LockHandler::instance()->reportUnmount('A');
        drive.reset(new DriveHandler("127.0.0.1", static_cast<unsigned int>(s.port()), "/", "kesta", kHost, "",
                                     "/.trash", "0", "0", "0", maxSize, "/", "1.3", false, true, false, false,
                                     "0"));
        drive->setClock(&fakeClock);
        drelTransfer::NetworkPackage* pool = drive->drelFile.getNetworkPackage();
        ASSERT_NE(pool, nullptr);
        pool->setTimings(testTimings());
        if (withSession)
            reportSession();
        // Whatever an earlier test left on the connection: file data in the
        // clear from here on.
        useEncryption(false);
        s.clearJournal();
    }

    // The mount report of drive 'A' and its binding to the drive.
    void reportSession() {
        LockHandler::instance()->reportMount("127.0.0.1", static_cast<unsigned int>(sim().port()), "/", 'A', kHost,
                                             "", "0", "0", "1.3");
        drive->drelFile.setServerInfo(LockHandler::instance()->findServerInfo('A'));
    }

    std::string sessionId() {
        LockHandler::ServerInfo* info = LockHandler::instance()->findServerInfo('A');
        if (info == nullptr)
            return "";
        olvo::string id(info->copySessionId());
        return id.get() != nullptr ? id.get() : "";
    }

    // Makes the appliance encipher file data (or not) and logs in again, so
    // that both sides agree before the next read or write.
    void useEncryption(bool on) {
        sim().set(std::string(R"({"login": {"encrypt_file_image_transfer": )") + (on ? "true" : "false") + "}}");
        drelTransfer::Network* net = drive->getNetwork();
        ASSERT_NE(net, nullptr);
        net->setIdleMode();
        struct stat st;
        ASSERT_EQ(drive->getattr("/", &st), 0);
        ASSERT_EQ(drelTransfer::Common::instance()->encryptFileImageTransfer, on);
        sim().clearJournal();
    }

    // The journal's request codes without the connection's own traffic
    // (key exchange, login, identity report).
    std::vector<std::string> codes() {
        std::vector<std::string> out;
        for (const std::string& c : sim().codes())
            if (c != "GSK1" && c != "L100" && c != "RCID")
                out.push_back(c);
        return out;
    }
    std::vector<Json> entries(const std::string& code) { return sim().journal(code); }

    // The folder behind the storage.
    std::string local(const std::string& path) { return sim().root() + path; }
    void put(const std::string& path, const std::string& content) {
        sim().writeFile(path.substr(1), content);
    }
    std::string content(const std::string& path) {
        std::ifstream in(local(path), std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
    bool exists(const std::string& path) {
        struct stat st;
        return lstat(local(path).c_str(), &st) == 0;
    }
    // A sparse file of the given size.
    void sparse(const std::string& path, long long size) {
        put(path, "");
        ASSERT_EQ(::truncate(local(path).c_str(), size), 0);
    }

    std::unique_ptr<DriveHandler> drive;
};

// A byte pattern that differs at every position of a large range.
inline std::string pattern(size_t length, unsigned seed = 1) {
    std::string out(length, '\0');
    unsigned x = seed * 2654435761u + 12345u;
    for (size_t i = 0; i < length; ++i) {
        x = x * 1103515245u + 12345u;
        out[i] = static_cast<char>(x >> 16);
    }
    return out;
}

} // namespace drivetest
