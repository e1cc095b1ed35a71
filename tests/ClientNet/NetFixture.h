// What the connection tests share: a simulated appliance per test, a
// connection to it with test waits, a private log folder, and an array
// allocation probe.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Common.h"
#include "Network.h"
#include "NetworkPackage.h"
#include "SimHarness.h"
#include "TRs.h"
#include "olvo/log.h"

namespace nettest {

using drelTransfer::Network;
using drelTransfer::NetworkTimings;

// The credentials every test connection logs in with.
constexpr const char* kUser = "alice";
constexpr const char* kPassword = "s3cret-pw";
constexpr const char* kCorporation = "corp-1";
constexpr const char* kFolder = "folder-7";
constexpr const char* kClientVersion = "1.3";
constexpr const char* kMountpoint = "/mnt/kesta";

// Waits for tests: the production pauses, a short connect bound and an
// overall exchange limit that keeps a broken test from hanging for minutes.
inline NetworkTimings testTimings() {
    NetworkTimings t;
    t.connectTimeoutSecs = 3;
    t.exchangeLimitMs = 20000;
    return t;
}

// The process log goes to a private folder, made once and removed when the
// test program ends; never /var/log.
class LogFolder {
public:
    LogFolder() {
        char tmpl[] = "/tmp/vt-netlog-XXXXXX";
        const char* made = mkdtemp(tmpl);
        path = made != nullptr ? made : "";
        olvo::_log::setPath(path.c_str());
    }
    ~LogFolder() {
        std::error_code ec;
        if (!path.empty())
            std::filesystem::remove_all(path, ec);
    }
    std::string path;
};

inline const std::string& logFolder() {
    static const LogFolder folder;
    return folder.path;
}

// Everything written to the log so far.
inline std::string logText() {
    std::string all;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(logFolder(), ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file())
            continue;
        std::ifstream in(it->path(), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        all += s.str();
    }
    return all;
}

inline long long msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// Largest array new[] requested (plain or nothrow) since the last reset;
// defined with the replacement allocation functions of the test program.
size_t largestArrayAllocation();
void resetLargestArrayAllocation();

class NetTest : public ::testing::Test {
protected:
    void SetUp() override {
        logFolder();
        sim.reset(new simtest::SimHarness());
        // The tests check the passwords the connection sends.
        sim->set(R"({"journal_secrets": true})");
    }

    void TearDown() override { sim.reset(); }

    std::unique_ptr<Network> connection(const char* password = kPassword) {
        std::unique_ptr<Network> net(new Network("127.0.0.1", static_cast<unsigned>(sim->port()), kUser, password,
                                                 kCorporation, kFolder, kClientVersion, kMountpoint));
        net->setTimings(testTimings());
        return net;
    }

    // The connection ids of the journal's requests, in order.
    std::vector<int> connIds() {
        std::vector<int> ids;
        for (const simtest::Json& e : sim->journal())
            if (e["code"].isString())
                ids.push_back(static_cast<int>(e["conn"].integer()));
        return ids;
    }

    std::unique_ptr<simtest::SimHarness> sim;
};

inline std::string join(const std::vector<std::string>& codes) {
    std::string out;
    for (const std::string& c : codes)
        out += (out.empty() ? "" : " ") + c;
    return out;
}

} // namespace nettest
