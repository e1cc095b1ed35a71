// Runs a command of a program in a child process of the test, with the
// program's folders pointed at a private temporary folder.
//
// A command works on process-wide singletons (Bridge, the mount handler,
// the session registry, the log), and the mount handler keeps the first
// connection pool it was given for good; a fresh child per case gives every
// case the start of a real process. The child's standard output goes to a
// file whose bytes the parent gets back.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "Edition.h"
#include "Network.h"
#include "SimFixture.h"
#include "olvo/log.h"

namespace cmdtest {

inline std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void writeAll(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A temporary folder standing in for the log folder, with the edition
// descriptor that names it and the configuration file inside it.
class ProgramFolder {
public:
    // base: the program's descriptor, whose log folder and configuration
    // file (configName inside the log folder) are replaced.
    ProgramFolder(const Edition& base, const char* configName) {
        char tmpl[] = "/tmp/vt-cmds-XXXXXX";
        if (mkdtemp(tmpl) != nullptr)
            dir_ = tmpl;
        logRoot_ = dir_ + "/log";
        std::filesystem::create_directories(logRoot_);
        config_ = logRoot_ + "/" + configName;
        edition_ = base;
        edition_.logRoot = logRoot_.c_str();
        edition_.configPath = config_.c_str();
    }
    ~ProgramFolder() {
        std::error_code ec;
        if (!dir_.empty())
            std::filesystem::remove_all(dir_, ec);
    }
    ProgramFolder(const ProgramFolder&) = delete;
    ProgramFolder& operator=(const ProgramFolder&) = delete;

    bool ok() const { return !dir_.empty(); }
    const std::string& dir() const { return dir_; }
    const std::string& configPath() const { return config_; }
    const Edition* edition() const { return &edition_; }

    // Every log line written so far, all days together.
    std::string logText() const {
        std::string all;
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(logRoot_, ec);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_regular_file() && it->path() != config_ &&
                it->path().string().find(".conf") == std::string::npos)
                all += readAll(it->path().string());
        }
        return all;
    }

private:
    std::string dir_;
    std::string logRoot_;
    std::string config_;
    Edition edition_;
};

// Runs fn in a child process set up like the program after its start-up
// (edition installed, log pointed at the folder); returns what the child
// wrote to standard output, or a text starting with "<" when the child
// could not run or did not end normally.
inline std::string runInChild(const ProgramFolder& folder, const std::function<void()>& fn) {
    std::string outPath = folder.dir() + "/stdout";
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = fork();
    if (pid < 0)
        return "<fork failed>";
    if (pid == 0) {
        int fd = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0)
            _exit(101);
        dup2(fd, STDOUT_FILENO);
        ::close(fd);
        installEdition(folder.edition());
        olvo::_log::setPath(folder.edition()->logRoot);
        // Short pauses between attempts: the cases against a missing
        // appliance need not wait for the program's own pauses.
        drelTransfer::NetworkTimings t = drelTransfer::Network::getDefaultTimings();
        t.connectTimeoutSecs = 5;
        t.retryPauseMs = 10;
        t.failedSetupPauseMs = 10;
        drelTransfer::Network::setDefaultTimings(t);
        fn();
        std::fflush(stdout);
        _exit(0);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    std::string out = readAll(outPath);
    ::unlink(outPath.c_str());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "<child ended with status " + std::to_string(status) + "> " + out;
    return out;
}

using simtest::closedPort;

// A loopback port that listens for the life of the object and never
// accepts: a connection made to it waits in the queue, so the test can tell
// afterwards whether anything connected.
class ListeningPort {
public:
    ListeningPort() : listening_(held_.port() != 0 && ::listen(held_.fd(), 64) == 0) {}

    bool ok() const { return listening_; }
    unsigned int port() const { return held_.port(); }

    // True when a connection has arrived since the last call (it is taken
    // off the queue). A connect completes before the connecting call
    // returns, so once the child has ended there is no need to wait.
    bool connectionArrived() {
        struct pollfd p = {held_.fd(), POLLIN, 0};
        if (::poll(&p, 1, 0) != 1)
            return false;
        int c = ::accept(held_.fd(), nullptr, nullptr);
        if (c >= 0)
            ::close(c);
        return true;
    }

private:
    simtest::HeldPort held_;
    bool listening_;
};

} // namespace cmdtest
