// The namespace runner of the end-to-end cases: whatever way a case ends,
// no process its script started outlives it. The scripts leave behind
// processes of every kind a case makes: a plain background job, one in a
// session of its own, a grandchild whose parent still runs, and one that
// ignores SIGTERM. Each records its id and start time, so that a reused
// id never counts as the process still running.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "NamespaceRun.h"

namespace {

// Starts the leftovers and writes "pid starttime" lines of each, and of the
// namespace's process (the script's parent), to /tmp/out/pids, all at once.
const char* const kLeaveProcesses = R"SH(
set -u
sleep 300 & plain=$!
setsid sleep 300 & session=$!
(sleep 300 & echo $! > /tmp/work/grandchild; wait) & parent=$!
(trap '' TERM; exec sleep 300) & deaf=$!
for i in $(seq 3000); do [ -s /tmp/work/grandchild ] && break; sleep 0.01; done
for p in $PPID $plain $session $parent $(cat /tmp/work/grandchild) $deaf; do
  [ -r /proc/$p/stat ] && echo "$p $(cut -d' ' -f22 /proc/$p/stat)"
done > /tmp/out/pids.part
mv /tmp/out/pids.part /tmp/out/pids
)SH";

struct Recorded {
    pid_t pid;
    std::string startTime;
};

// The processes of the file, the namespace's process first.
std::vector<Recorded> recorded(const std::string& path) {
    std::vector<Recorded> all;
    std::istringstream in(e2e::readWhole(path));
    Recorded r;
    while (in >> r.pid >> r.startTime)
        all.push_back(r);
    return all;
}

// Still running: the same process (id and start time), and not a zombie.
bool running(const Recorded& r) {
    std::string stat = e2e::readWhole("/proc/" + std::to_string(r.pid) + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return false;
    std::istringstream fields(stat.substr(close + 2));
    std::vector<std::string> f;
    std::string w;
    while (fields >> w)
        f.push_back(w);
    // f[0] is field 3 (the state), so the start time (22) is f[19].
    return f.size() > 19 && f[0] != "Z" && f[19] == r.startTime;
}

std::string stillRunning(const std::vector<Recorded>& all) {
    std::string ids;
    for (const Recorded& r : all)
        if (running(r))
            ids += std::to_string(r.pid) + " ";
    return ids;
}

// Waits up to seconds until none of them runs; the ones still running.
std::string waitAllGone(const std::vector<Recorded>& all, int seconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!stillRunning(all).empty() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return stillRunning(all);
}

class NamespaceRun : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root (mount namespaces)";
        char tmpl[] = "/tmp/vt-nsrun-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        base = tmpl;
        std::filesystem::create_directories(base + "/backing");
        std::filesystem::create_directories(base + "/out");
    }
    void TearDown() override {
        if (!base.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(base, ec);
        }
    }

    e2e::RunResult run(const std::string& script, int timeoutSecs) {
        return e2e::runInNamespace(script, base + "/backing", base + "/out", {{"PATH", "/usr/bin:/bin"}},
                                   timeoutSecs);
    }

    std::string base;
};

TEST_F(NamespaceRun, AFailingScriptLeavesNoProcessBehind) {
    e2e::RunResult r = run(std::string(kLeaveProcesses) + "echo 'FAIL: on purpose'; exit 1\n", 60);
    EXPECT_EQ(1, r.status) << r.output;
    EXPECT_EQ(std::string::npos, r.output.find("CLEAN-UP INCOMPLETE")) << r.output;
    std::vector<Recorded> all = recorded(base + "/out/pids");
    // The namespace's process, the four sleeps and the subshell.
    ASSERT_EQ(6u, all.size()) << e2e::readWhole(base + "/out/pids");
    EXPECT_EQ("", stillRunning(all));
}

// The test program goes while its script still runs (a crash, a SIGKILL),
// or the namespace's process is asked to stop.
struct Ending {
    const char* name;
    bool signalTheRunner; // else the test program
    int signal;
};

void PrintTo(const Ending& e, std::ostream* os) { *os << e.name; }

class NamespaceRunEnding : public NamespaceRun, public ::testing::WithParamInterface<Ending> {};

TEST_P(NamespaceRunEnding, LeavesNoProcessBehind) {
    const Ending& e = GetParam();
    const std::string pids = base + "/out/pids";
    // A copy of this program stands in for the test program that runs the
    // case.
    pid_t program = fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
        e2e::RunResult r = run(std::string(kLeaveProcesses) + "sleep 300\n", 600);
        _exit(r.status == e2e::kStopped ? 0 : 1);
    }
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(pids) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::vector<Recorded> all = recorded(pids);
    if (all.size() != 6u) {
        kill(program, SIGKILL);
        waitpid(program, nullptr, 0);
        FAIL() << "the script did not record its processes: " << e2e::readWhole(pids);
    }
    kill(e.signalTheRunner ? all[0].pid : program, e.signal);
    int status = 0;
    ASSERT_EQ(program, waitpid(program, &status, 0));
    if (e.signalTheRunner) {
        // The runner reported the stop, as a failure of the case.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    EXPECT_EQ("", waitAllGone(all, 60));
}

const Ending kEndings[] = {
    {"TheTestProgramIsKilled", false, SIGKILL},
    {"TheNamespaceProcessGetsSigterm", true, SIGTERM},
    // As a Ctrl-C reaches the whole foreground process group.
    {"TheNamespaceProcessGetsSigint", true, SIGINT},
};

INSTANTIATE_TEST_SUITE_P(Endings, NamespaceRunEnding, ::testing::ValuesIn(kEndings),
                         [](const ::testing::TestParamInfo<Ending>& info) { return std::string(info.param.name); });

} // namespace
