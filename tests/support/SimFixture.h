// What the tests against the simulated appliance share: a private log
// folder for the process, the text logged to it, test waits for the
// connections, a loopback port where nothing listens, and a fixture that
// starts an appliance for every test.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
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
// when the test program ends; never /var/log. The folder's name carries the
// process id, so that one left by a test program that did not end normally
// (killed, or gone through _exit) is removed by the next one, once no
// process of that id runs.
class LogFolder {
public:
    LogFolder() {
        removeOrphans();
        std::string tmpl = "/tmp/vt-testlog-" + std::to_string(::getpid()) + "-XXXXXX";
        const char* made = mkdtemp(&tmpl[0]);
        path = made != nullptr ? made : "";
        olvo::_log::setPath(path.c_str());
    }
    ~LogFolder() {
        std::error_code ec;
        if (!path.empty())
            std::filesystem::remove_all(path, ec);
    }
    std::string path;

private:
    static void removeOrphans() {
        std::error_code ec;
        for (auto it = std::filesystem::directory_iterator("/tmp", ec);
             !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
            const std::string name = it->path().filename().string();
            const std::string prefix = "vt-testlog-";
            if (name.compare(0, prefix.size(), prefix) != 0)
                continue;
            char* end = nullptr;
            const long pid = std::strtol(name.c_str() + prefix.size(), &end, 10);
            if (pid <= 0 || *end != '-' || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)
                continue;
            std::error_code gone;
            std::filesystem::remove_all(it->path(), gone);
        }
    }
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

// A loopback port where nothing listens. The port stays bound, without a
// listen, for the life of the test program, so a connect to it is always
// refused and no other socket (a simulated appliance of a test running in
// parallel included) can take it meanwhile. The same port on every call.
class HeldPort {
public:
    HeldPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in a;
        memset(&a, 0, sizeof a);
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = 0;
        socklen_t len = sizeof a;
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<struct sockaddr*>(&a), sizeof a) == 0 &&
            ::getsockname(fd_, reinterpret_cast<struct sockaddr*>(&a), &len) == 0)
            port_ = ntohs(a.sin_port);
    }
    ~HeldPort() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;

    unsigned int port() const { return port_; }
    // The bound socket (owned by this object), -1 when none could be made.
    int fd() const { return fd_; }

private:
    int fd_ = -1;
    unsigned int port_ = 0;
};

inline unsigned int closedPort() {
    static const HeldPort held;
    if (held.port() == 0)
        throw std::runtime_error("no free loopback port");
    return held.port();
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
