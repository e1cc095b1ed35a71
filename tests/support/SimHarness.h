// SimHarness: runs the simulated appliance (testing/appliance/appliance.py)
// as a child process of a test and drives it through its control channel.
//
//   simtest::SimHarness sim;                 // starts it, waits for READY
//   net = new Network("127.0.0.1", sim.port(), ...);
//   sim.set(R"({"login": {"accept": false}})");
//   sim.fault("KIFF", "delay", 1, R"({"seconds": 5})");
//   std::vector<std::string> codes = sim.codes();   // the journal's request codes
//
// The appliance serves the folder root() (a fresh temporary folder, removed
// again by the destructor). The child is stopped (and if need be killed)
// when the harness is destroyed. Should the test program die first, the
// appliance stops as its standard input ends, and the kernel kills it when
// the thread that started it ends (so start it on the test's main thread).
// No appliance is left behind. Header only.
//
// Control commands that the appliance refuses ("ok": false) raise
// std::runtime_error, which a test reports as its failure.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "SimJson.h"

#ifndef VT_SOURCE_DIR
#error "VT_SOURCE_DIR must name the source root"
#endif

namespace simtest {

class SimHarness {
public:
    // Starts the appliance on free loopback ports. extraArgs are appended
    // to its command line.
    explicit SimHarness(const std::vector<std::string>& extraArgs = {}) : owner_(getpid()) {
        char tmpl[] = "/tmp/vt-sim-XXXXXX";
        char* made = mkdtemp(tmpl);
        if (made == nullptr)
            throw std::runtime_error("no temporary folder for the appliance");
        base_ = made;
        root_ = base_ + "/root";
        std::filesystem::create_directories(root_);
        try {
            spawn(extraArgs);
            connectControl();
        } catch (...) {
            shutdown();
            std::error_code ec;
            std::filesystem::remove_all(base_, ec);
            throw;
        }
    }

    // In a forked copy of the test program only the descriptors are closed:
    // the appliance and its folder belong to the process that started it.
    ~SimHarness() {
        if (getpid() != owner_) {
            closeDescriptors();
            return;
        }
        shutdown();
        std::error_code ec;
        std::filesystem::remove_all(base_, ec);
    }

    SimHarness(const SimHarness&) = delete;
    SimHarness& operator=(const SimHarness&) = delete;

    int port() const { return port_; }
    int controlPort() const { return controlPort_; }
    pid_t pid() const { return pid_; }
    // The folder behind the appliance's storage.
    const std::string& root() const { return root_; }

    // Writes a file below root() (path relative to it, folders made).
    void writeFile(const std::string& relative, const std::string& content) const {
        std::filesystem::path p = std::filesystem::path(root_) / relative;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out << content;
        if (!out)
            throw std::runtime_error("cannot write " + p.string());
    }

    // One control command as a JSON object text; returns the reply object.
    // Raises when the reply says "ok": false.
    Json call(const std::string& requestJson) {
        Json reply = raw(requestJson);
        if (!reply["ok"].truth())
            throw std::runtime_error("appliance refused " + requestJson + ": " + reply["error"].str());
        return reply;
    }

    // The reply object without the "ok" check.
    Json raw(const std::string& requestJson) {
        std::lock_guard<std::mutex> guard(controlLock_);
        // One request per line: line ends of a pretty-printed text are
        // plain white space to JSON.
        std::string line = requestJson;
        for (char& c : line)
            if (c == '\n' || c == '\r')
                c = ' ';
        line += "\n";
        const char* p = line.data();
        size_t left = line.size();
        while (left > 0) {
            ssize_t n = ::send(control_, p, left, MSG_NOSIGNAL);
            if (n <= 0)
                throw std::runtime_error("the control channel failed while sending");
            p += n;
            left -= static_cast<size_t>(n);
        }
        return Json::parse(readControlLine());
    }

    // A command with extra members: command("journal", R"("code": "L100")").
    Json command(const std::string& cmd, const std::string& members = "") {
        std::string req = "{\"cmd\": " + jsonQuote(cmd);
        if (!members.empty())
            req += ", " + members;
        return call(req + "}");
    }

    void ping() { command("ping"); }
    // Merges settings, e.g. R"({"login": {"accept": false}})".
    Json set(const std::string& settingsJson) { return command("set", "\"settings\": " + settingsJson)["settings"]; }
    Json settings() { return command("get")["settings"]; }

    // Arms a fault for the next count requests of code ("*": any code);
    // params is a JSON object of the fault's parameters, e.g. {"seconds": 5}.
    Json fault(const std::string& code, const std::string& kind, int count = 1, const std::string& params = "{}") {
        Json p = Json::parse(params);
        std::string members = "\"code\": " + jsonQuote(code) + ", \"kind\": " + jsonQuote(kind) +
                              ", \"count\": " + std::to_string(count);
        for (const auto& m : p.object())
            members += ", " + jsonQuote(m.first) + ": " + m.second.dump();
        return command("fault", members)["fault"];
    }
    std::vector<Json> faults() { return command("faults")["faults"].array(); }
    void clearFaults() { command("clear_faults"); }

    // The journal of decoded requests, oldest first; code and conn filter
    // it (empty code, conn 0: all).
    std::vector<Json> journal(const std::string& code = "", int conn = 0, bool clear = false) {
        std::string members = std::string("\"clear\": ") + (clear ? "true" : "false");
        if (!code.empty())
            members += ", \"code\": " + jsonQuote(code);
        if (conn > 0)
            members += ", \"conn\": " + std::to_string(conn);
        return command("journal", members)["entries"].array();
    }
    void clearJournal() { command("clear_journal"); }

    // The request codes of the journal in order (frame events left out).
    std::vector<std::string> codes(int conn = 0) {
        std::vector<std::string> out;
        for (const Json& e : journal("", conn))
            if (e["code"].isString() && !e["event"].isString())
                out.push_back(e["code"].str());
        return out;
    }

    std::vector<Json> connections() { return command("connections")["connections"].array(); }
    // Closes every client connection (the clients see the peer close).
    void dropAll() { command("drop"); }

    // Polls the journal until pred(entries) holds; false after timeoutMs.
    template <class Pred>
    bool waitForJournal(Pred pred, int timeoutMs = 5000) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            if (pred(journal()))
                return true;
            if (std::chrono::steady_clock::now() > until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // Stops the appliance: a stop command, then SIGTERM, then SIGKILL;
    // always reaps the child.
    void shutdown() {
        if (getpid() != owner_) {
            closeDescriptors();
            return;
        }
        if (control_ >= 0) {
            std::string stop = "{\"cmd\": \"stop\"}\n";
            (void)!::send(control_, stop.data(), stop.size(), MSG_NOSIGNAL);
            ::close(control_);
            control_ = -1;
        }
        if (stdin_ >= 0) {
            ::close(stdin_);
            stdin_ = -1;
        }
        if (pid_ > 0) {
            if (!waitChild(3000)) {
                ::kill(pid_, SIGTERM);
                if (!waitChild(2000)) {
                    ::kill(pid_, SIGKILL);
                    waitChild(-1);
                }
            }
            pid_ = -1;
        }
        if (stdout_ >= 0) {
            ::close(stdout_);
            stdout_ = -1;
        }
        if (stdin_ >= 0) {
            ::close(stdin_);
            stdin_ = -1;
        }
    }

private:
    void closeDescriptors() {
        for (int* fd : {&control_, &stdout_, &stdin_}) {
            if (*fd >= 0) {
                ::close(*fd);
                *fd = -1;
            }
        }
    }

    void spawn(const std::vector<std::string>& extraArgs) {
        std::string script = std::string(VT_SOURCE_DIR) + "/testing/appliance/appliance.py";
        std::vector<std::string> args = {"/usr/bin/python3", script, "--root", root_, "--port", "0",
                                         "--control-port", "0", "--lifetime", "900", "--watch-stdin"};
        args.insert(args.end(), extraArgs.begin(), extraArgs.end());
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);

        // Its standard output carries the READY line; its standard input is
        // a pipe whose end only this process holds: when that end closes
        // (the harness stops, or the test program dies in any way) the
        // appliance stops by itself.
        int out[2];
        int in[2];
        if (pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("no pipe for the appliance");
        if (pipe2(in, O_CLOEXEC) != 0) {
            ::close(out[0]);
            ::close(out[1]);
            throw std::runtime_error("no pipe for the appliance");
        }
        pid_t parent = getpid();
        pid_t child = fork();
        if (child < 0) {
            ::close(out[0]);
            ::close(out[1]);
            ::close(in[0]);
            ::close(in[1]);
            throw std::runtime_error("cannot fork the appliance");
        }
        if (child == 0) {
            // Only async-signal-safe calls from here to exec.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent)
                _exit(127);
            dup2(out[1], STDOUT_FILENO);
            dup2(in[0], STDIN_FILENO);
            execv(argv[0], argv.data());
            _exit(127);
        }
        pid_ = child;
        ::close(out[1]);
        ::close(in[0]);
        stdout_ = out[0];
        stdin_ = in[1];

        // The READY line: "READY <port> <control-port>".
        std::string line;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (line.empty() || line.back() != '\n') {
            int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now())
                    .count());
            if (left <= 0)
                throw std::runtime_error("the appliance did not report READY");
            struct pollfd pfd = {stdout_, POLLIN, 0};
            int r = poll(&pfd, 1, left);
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                continue;
            char c;
            ssize_t n = ::read(stdout_, &c, 1);
            if (n <= 0)
                throw std::runtime_error("the appliance ended before READY");
            line += c;
        }
        std::istringstream words(line);
        std::string ready;
        words >> ready >> port_ >> controlPort_;
        if (ready != "READY" || port_ <= 0 || controlPort_ <= 0)
            throw std::runtime_error("unexpected first line of the appliance: " + line);
    }

    void connectControl() {
        control_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (control_ < 0)
            throw std::runtime_error("no socket for the control channel");
        struct sockaddr_in a;
        memset(&a, 0, sizeof(a));
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(controlPort_));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(control_, reinterpret_cast<struct sockaddr*>(&a), sizeof(a)) != 0)
            throw std::runtime_error("cannot connect to the control channel");
        struct timeval tv = {30, 0};
        setsockopt(control_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        ping();
    }

    std::string readControlLine() {
        for (;;) {
            size_t nl = pending_.find('\n');
            if (nl != std::string::npos) {
                std::string line = pending_.substr(0, nl);
                pending_.erase(0, nl + 1);
                return line;
            }
            char buf[65536];
            ssize_t n = ::recv(control_, buf, sizeof(buf), 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                throw std::runtime_error("the control channel closed or timed out");
            pending_.append(buf, static_cast<size_t>(n));
        }
    }

    // Waits for the child to end, up to ms milliseconds (-1: for good).
    bool waitChild(int ms) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
        for (;;) {
            int status = 0;
            pid_t r = waitpid(pid_, &status, ms < 0 ? 0 : WNOHANG);
            if (r == pid_ || (r < 0 && errno == ECHILD))
                return true;
            if (r < 0 && errno != EINTR)
                return true;
            if (ms >= 0 && std::chrono::steady_clock::now() >= until)
                return false;
            if (ms >= 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    pid_t owner_;
    std::string base_;
    std::string root_;
    pid_t pid_ = -1;
    int stdout_ = -1;
    int stdin_ = -1;
    int control_ = -1;
    int port_ = 0;
    int controlPort_ = 0;
    std::mutex controlLock_;
    std::string pending_;
};

} // namespace simtest
