// What the connection tests share: a simulated appliance per test, a
// connection to it with test waits, and an array allocation probe.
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
#include "SimFixture.h"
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

using simtest::logFolder;
using simtest::logText;
using simtest::testTimings;

inline long long msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// Largest array new[] requested (plain or nothrow) since the last reset;
// defined with the replacement allocation functions of the test program.
size_t largestArrayAllocation();
void resetLargestArrayAllocation();
// From here on every array new[] of at least bytes fails (nothrow: null,
// plain: std::bad_alloc); 0 refuses none again.
void refuseArrayAllocationsFrom(size_t bytes);

// Refuses array allocations from a bound on while it lives.
class RefusedArrayAllocations {
public:
    explicit RefusedArrayAllocations(size_t bytes) { refuseArrayAllocationsFrom(bytes); }
    ~RefusedArrayAllocations() { refuseArrayAllocationsFrom(0); }
    RefusedArrayAllocations(const RefusedArrayAllocations&) = delete;
    RefusedArrayAllocations& operator=(const RefusedArrayAllocations&) = delete;
};

class NetTest : public simtest::SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        // The tests check the passwords the connection sends.
        sim->set(R"({"journal_secrets": true})");
    }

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
};

inline std::string join(const std::vector<std::string>& codes) {
    std::string out;
    for (const std::string& c : codes)
        out += (out.empty() ? "" : " ") + c;
    return out;
}

} // namespace nettest
