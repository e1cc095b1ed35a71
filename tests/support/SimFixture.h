// What the tests against the simulated appliance share: a private log
// folder for the process, the text logged to it, test waits for the
// connections, a loopback port where nothing listens, and a fixture that
// starts an appliance for every test.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "Network.h"
#include "SimHarness.h"
#include "olvo/log.h"

namespace simtest {

// The process log goes to a private folder, made on first use and removed
// when the test program ends; never /var/log.
class LogFolder {
public:
    LogFolder() {
        char tmpl[] = "/tmp/vt-testlog-XXXXXX";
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

// Waits for tests: the production pauses, a short connect bound and an
// overall exchange limit that keeps a broken test from hanging for minutes.
inline drelTransfer::NetworkTimings testTimings() {
    drelTransfer::NetworkTimings t;
    t.connectTimeoutSecs = 3;
    t.exchangeLimitMs = 20000;
    return t;
}

// A loopback port where nothing listens (bound once, then closed).
inline unsigned int closedPort() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof a;
    bool found = s >= 0 && ::bind(s, reinterpret_cast<struct sockaddr*>(&a), sizeof a) == 0 &&
                 ::getsockname(s, reinterpret_cast<struct sockaddr*>(&a), &len) == 0;
    if (s >= 0)
        ::close(s);
    if (!found)
        throw std::runtime_error("no free loopback port");
    return ntohs(a.sin_port);
}

// A simulated appliance for every test, with the log in the private folder.
class SimTest : public ::testing::Test {
protected:
    void SetUp() override {
        logFolder();
        sim.reset(new SimHarness());
    }

    void TearDown() override { sim.reset(); }

    unsigned int port() const { return static_cast<unsigned int>(sim->port()); }

    std::unique_ptr<SimHarness> sim;
};

} // namespace simtest
