// Runs a bash script as root in a private mount namespace of its own, so
// that the file systems it mounts (a FUSE mount of vtworm or vtkesta, tmpfs
// folders) are seen by nobody else and vanish with it.
//
// Inside the namespace:
//   /var/log      a fresh tmpfs holding an empty /var/log/vtworm and
//                 an empty /var/log/vtkesta
//   /tmp          a fresh tmpfs (so /tmp/Veltra is private too) with
//   /tmp/backing  the folder behind the simulated appliance (a bind mount)
//   /tmp/out      a folder of the test's own, kept after the run (bind mount)
//   /tmp/work     scratch space
//
// The process that sets this up is a child subreaper: every process the
// script leaves behind, the FUSE daemon above all (its parent ends inside
// the FUSE library), becomes its child. When the script ends, or runs out
// of time, or the test program goes away (it ended, or a SIGTERM, SIGINT
// or SIGHUP came), it unmounts every mount of type fuse.vtkesta, which both
// programs make (fusermount -u, then a lazy umount as a last resort), and
// ends the remaining processes, each by its id, before it exits. A case
// leaves no process behind however it ends, short of a SIGKILL to that
// process itself. Header only.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

// The status of a script stopped before its end (see the top of the file).
inline constexpr int kStopped = 143;

struct RunResult {
    int status = -1;     // the script's exit status; 124 when it ran out of time, kStopped when stopped
    std::string output;  // its standard output and error
};

inline std::string readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

namespace detail {

// Set by a signal that asks the namespace's process to stop.
inline volatile sig_atomic_t stopAsked = 0;

inline void askStop(int) { stopAsked = 1; }

// The mount points of this namespace whose type is fuse.vtkesta, topmost
// last, with the mountinfo escapes undone.
inline std::vector<std::string> vtkestaMounts() {
    std::vector<std::string> found;
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::vector<std::string> f;
        std::string w;
        while (fields >> w)
            f.push_back(w);
        size_t dash = 6;
        while (dash < f.size() && f[dash] != "-")
            ++dash;
        if (f.size() < 5 || dash + 1 >= f.size() || f[dash + 1] != "fuse.vtkesta")
            continue;
        std::string p;
        const std::string& e = f[4];
        for (size_t i = 0; i < e.size(); ++i) {
            if (e[i] == '\\' && i + 3 < e.size()) {
                p += static_cast<char>((e[i + 1] - '0') * 64 + (e[i + 2] - '0') * 8 + (e[i + 3] - '0'));
                i += 3;
            } else {
                p += e[i];
            }
        }
        found.push_back(p);
    }
    return found;
}

inline int runQuiet(const std::vector<std::string>& argv, int timeoutMs) {
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 1);
            dup2(null, 2);
        }
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    if (pid < 0)
        return -1;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int st = 0;
        pid_t r = waitpid(pid, &st, WNOHANG);
        if (r == pid)
            return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        if (std::chrono::steady_clock::now() > until) {
            kill(pid, SIGKILL);
            waitpid(pid, &st, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The ids of the processes whose parent is this process.
inline std::vector<pid_t> children() {
    std::vector<pid_t> kids;
    DIR* d = opendir("/proc");
    if (d == nullptr)
        return kids;
    pid_t self = getpid();
    while (dirent* e = readdir(d)) {
        char* end = nullptr;
        long pid = strtol(e->d_name, &end, 10);
        if (end == e->d_name || *end != 0)
            continue;
        std::string stat = readWhole(std::string("/proc/") + e->d_name + "/stat");
        size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        char state = 0;
        long ppid = 0;
        if (sscanf(stat.c_str() + close + 1, " %c %ld", &state, &ppid) == 2 && ppid == self)
            kids.push_back(static_cast<pid_t>(pid));
    }
    closedir(d);
    return kids;
}

inline void reapAll() {
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

// Unmounts what the script left mounted, then ends every process left.
inline void cleanUp() {
    for (int round = 0; round < 8; ++round) {
        std::vector<std::string> mounts = vtkestaMounts();
        if (mounts.empty())
            break;
        const std::string& top = mounts.back();
        runQuiet({"/usr/bin/fusermount", "-u", top}, 5000);
        for (int i = 0; i < 100; ++i) {
            std::vector<std::string> now = vtkestaMounts();
            if (now.size() < mounts.size())
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (vtkestaMounts().size() >= mounts.size())
            umount2(top.c_str(), MNT_DETACH);
    }
    // The daemon normally ends by itself once unmounted; give it a moment.
    for (int i = 0; i < 100; ++i) {
        reapAll();
        if (children().empty())
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (int round = 0; round < 20; ++round) {
        reapAll();
        std::vector<pid_t> kids = children();
        if (kids.empty())
            return;
        for (pid_t k : kids)
            kill(k, round < 5 ? SIGTERM : SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

[[noreturn]] inline void fatal(int outFd, const char* what) {
    if (outFd >= 0) {
        dprintf(outFd, "namespace set-up failed: %s: %s\n", what, strerror(errno));
    }
    _exit(125);
}

inline void bindFolder(int outFd, int dirFd, const char* target) {
    if (mkdir(target, 0755) != 0)
        fatal(outFd, target);
    std::string source = "/proc/self/fd/" + std::to_string(dirFd);
    if (mount(source.c_str(), target, nullptr, MS_BIND, nullptr) != 0)
        fatal(outFd, target);
}

// The source and build trees may themselves lie under /tmp (a checkout in
// a temporary folder): bind them back at their own paths over the fresh
// tmpfs so the programs and scripts stay reachable.
inline void bindBackUnderTmp(int outFd, int dirFd, const std::string& path) {
    if (dirFd < 0 || path.compare(0, 5, "/tmp/") != 0)
        return;
    for (size_t slash = path.find('/', 5); ; slash = path.find('/', slash + 1)) {
        std::string part = path.substr(0, slash);
        if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
            fatal(outFd, part.c_str());
        if (slash == std::string::npos)
            break;
    }
    std::string source = "/proc/self/fd/" + std::to_string(dirFd);
    if (mount(source.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0)
        fatal(outFd, path.c_str());
}

} // namespace detail

// Runs script with bash in a private mount namespace (see the top of this
// file). backing is the appliance's folder, outDir a folder of the test
// (the script's output goes to outDir/script.log as well). env holds the
// whole environment of the script.
inline RunResult runInNamespace(const std::string& script, const std::string& backing, const std::string& outDir,
                                const std::map<std::string, std::string>& env, int timeoutSecs) {
    RunResult result;
    const std::string logPath = outDir + "/script.log";
    const pid_t testProgram = getpid();
    pid_t child = fork();
    if (child < 0) {
        result.output = "fork failed";
        return result;
    }
    if (child == 0) {
        // Asked to stop, or orphaned, it ends the script and cleans up as
        // on a timeout: a plain default action would leave it all behind.
        struct sigaction stop;
        memset(&stop, 0, sizeof stop);
        stop.sa_handler = detail::askStop;
        sigemptyset(&stop.sa_mask);
        for (int sig : {SIGTERM, SIGINT, SIGHUP})
            sigaction(sig, &stop, nullptr);
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != testProgram)
            detail::stopAsked = 1;
        int out = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (out < 0)
            _exit(125);
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        if (unshare(CLONE_NEWNS) != 0)
            detail::fatal(out, "unshare");
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            detail::fatal(out, "private /");
        int backingFd = open(backing.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        int outFd = open(outDir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (backingFd < 0 || outFd < 0)
            detail::fatal(out, "folders");
        int sourceFd = open(VT_SOURCE_DIR, O_PATH | O_DIRECTORY | O_CLOEXEC);
        int binaryFd = open(VT_BINARY_DIR, O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (mount("tmpfs", "/var/log", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0)
            detail::fatal(out, "/var/log");
        if (mkdir("/var/log/vtworm", 0755) != 0)
            detail::fatal(out, "/var/log/vtworm");
        if (mkdir("/var/log/vtkesta", 0755) != 0)
            detail::fatal(out, "/var/log/vtkesta");
        if (mount("tmpfs", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0)
            detail::fatal(out, "/tmp");
        detail::bindBackUnderTmp(out, sourceFd, VT_SOURCE_DIR);
        detail::bindBackUnderTmp(out, binaryFd, VT_BINARY_DIR);
        detail::bindFolder(out, backingFd, "/tmp/backing");
        detail::bindFolder(out, outFd, "/tmp/out");
        if (mkdir("/tmp/work", 0755) != 0)
            detail::fatal(out, "/tmp/work");
        close(backingFd);
        close(outFd);
        if (sourceFd >= 0)
            close(sourceFd);
        if (binaryFd >= 0)
            close(binaryFd);

        pid_t shell = detail::stopAsked ? -1 : fork();
        if (shell == 0) {
            for (int sig : {SIGTERM, SIGINT, SIGHUP})
                signal(sig, SIG_DFL);
            setpgid(0, 0);
            dup2(out, 1);
            dup2(out, 2);
            int null = open("/dev/null", O_RDONLY);
            if (null >= 0)
                dup2(null, 0);
            if (chdir("/tmp/work") != 0)
                _exit(125);
            std::vector<std::string> envText;
            for (const auto& kv : env)
                envText.push_back(kv.first + "=" + kv.second);
            std::vector<char*> envp;
            for (std::string& e : envText)
                envp.push_back(&e[0]);
            envp.push_back(nullptr);
            char* argv[] = {const_cast<char*>("/bin/bash"), const_cast<char*>("-c"),
                            const_cast<char*>(script.c_str()), nullptr};
            execve("/bin/bash", argv, envp.data());
            _exit(127);
        }
        int status = detail::stopAsked ? kStopped : 125;
        if (shell > 0) {
            // Its own group from here on (it makes it so itself as well),
            // so that ending the group never misses it.
            setpgid(shell, shell);
            auto until = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSecs);
            for (;;) {
                // Orphans of the script become ours: reap those that end too.
                int st = 0;
                pid_t r = waitpid(-1, &st, WNOHANG);
                if (r == shell) {
                    status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
                    break;
                }
                if (r > 0)
                    continue;
                const bool late = std::chrono::steady_clock::now() > until;
                if (late || detail::stopAsked || getppid() != testProgram) {
                    if (late)
                        dprintf(out, "\nTIMEOUT after %d s\n", timeoutSecs);
                    else
                        dprintf(out, "\nSTOPPED: the test program went away or asked to stop\n");
                    kill(-shell, SIGKILL);
                    kill(shell, SIGKILL);
                    waitpid(shell, nullptr, 0);
                    status = late ? 124 : kStopped;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        detail::cleanUp();
        std::vector<std::string> left = detail::vtkestaMounts();
        std::vector<pid_t> kids = detail::children();
        if (!left.empty() || !kids.empty()) {
            dprintf(out, "\nCLEAN-UP INCOMPLETE: %zu mounts, %zu processes\n", left.size(), kids.size());
            if (status == 0)
                status = 126;
        }
        _exit(status);
    }
    int st = 0;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSecs + 30);
    for (;;) {
        pid_t r = waitpid(child, &st, WNOHANG);
        if (r == child) {
            result.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            break;
        }
        if (std::chrono::steady_clock::now() > until) {
            // Asked first, so that it still cleans up; killed only when
            // that does not end it either.
            kill(child, SIGTERM);
            auto grace = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (waitpid(child, &st, WNOHANG) != child) {
                if (std::chrono::steady_clock::now() > grace) {
                    kill(child, SIGKILL);
                    waitpid(child, &st, 0);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            result.status = 124;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    result.output = readWhole(logPath);
    return result;
}

} // namespace e2e
