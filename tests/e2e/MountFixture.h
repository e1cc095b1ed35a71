// What every end-to-end case of a program needs around its script: the
// checks that the machine can mount at all, a private output folder that
// the script sees as /tmp/out, a simulated appliance of its own (of the
// kind the case's parameter names), the environment the script runs with
// and the sanitizer reports the program left behind.
#pragma once

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "NamespaceRun.h"
#include "SimHarness.h"

namespace e2e {

// Shell helpers every case script of both programs starts with: failing
// with a message, the simulated appliance's control tool, the folders of
// the namespace, the type of the mount listed last at a path and the
// program's daemons running in this namespace ($PROGRAM is the program).
inline const char* const kCommonPrelude = R"SH(
set -u
fail() { echo "FAIL: $*"; exit 1; }
simctl() { /usr/bin/python3 "$SIMCTL" --control-port "$SIM_CONTROL_PORT" "$@" > /dev/null || fail "simctl $*"; }
simout() { /usr/bin/python3 "$SIMCTL" --control-port "$SIM_CONTROL_PORT" "$@"; }
B=/tmp/backing
OUT=/tmp/out
M=/tmp/work/m
mkdir -p "$M"

# The type of the mount listed last at exactly that path.
top_type() {
  awk -v m="$1" '$5 == m { for (i = 7; i <= NF; i++) if ($i == "-") t = $(i + 1) } END { print t }' /proc/self/mountinfo
}
# The running processes of the program in this namespace (the few processes
# of the namespace looked at, not every one of a busy machine).
daemons() {
  local p
  for p in $(pgrep --ns $$ --nslist mnt); do
    [ "$(readlink "/proc/$p/exe" 2>/dev/null)" = "$PROGRAM" ] && echo "$p"
  done
  return 0
}
)SH";

// program: the file name of the built program in VT_BINARY_DIR.
inline bool usable(const std::string& program, std::string* why) {
    if (geteuid() != 0) {
        *why = "needs root (mount namespaces, tmpfs and FUSE mounts)";
        return false;
    }
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
        *why = "/dev/fuse is missing";
        return false;
    }
    if (access("/usr/bin/fusermount", X_OK) != 0) {
        *why = "fusermount is missing";
        return false;
    }
    const std::string path = std::string(VT_BINARY_DIR "/") + program;
    if (access(path.c_str(), X_OK) != 0) {
        *why = program + " is not built in " VT_BINARY_DIR;
        return false;
    }
    return true;
}

// The kinds of simulated appliance a case runs against: one that answers
// with every field of a message, and one that ends each answer as early as
// a reader that takes missing fields as empty allows (appliance.py --terse).
enum class Appliance { full, terse };
// Which kinds a case of a table runs against.
enum class Appliances { fullOnly, both };

// One case of a table against one kind of appliance.
template <typename Case>
struct Against {
    Case c;
    Appliance appliance;
};

// The cases of table (borrowed: each is copied) that run against the
// appliance: every one against the full kind, those marked both against the
// terse kind as well. Case has a member appliances.
template <typename Table>
auto against(const Table& table, Appliance appliance) {
    using Case = std::decay_t<decltype(*std::begin(table))>;
    std::vector<Against<Case>> out;
    for (const Case& c : table)
        if (appliance == Appliance::full || c.appliances == Appliances::both)
            out.push_back({c, appliance});
    return out;
}

// Case: the case type of the parameterised suite, run against the kind of
// appliance its parameter names.
template <typename Case>
class MountFixture : public ::testing::TestWithParam<Against<Case>> {
protected:
    // program: the program under test; its absolute path is handed to the
    // script in the variable programVariable.
    MountFixture(const char* program, const char* programVariable)
        : program_(program), programVariable_(programVariable) {}

    void SetUp() override {
        std::string why;
        if (!usable(program_, &why))
            GTEST_SKIP() << why;
        std::string tmpl = "/tmp/vt-e2e-" + program_ + "-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl.data()));
        outDir = tmpl;
        terse_ = this->GetParam().appliance == Appliance::terse;
        sim.reset(new simtest::SimHarness(terse_ ? std::vector<std::string>{"--terse"} : std::vector<std::string>{}));
    }
    void TearDown() override {
        sim.reset();
        if (!outDir.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(outDir, ec);
        }
    }

    // The script's environment: a plain PATH and locale, the program (also
    // as PROGRAM), the
    // simulated appliance's ports and its control tool, and the sanitizers'
    // reports written into the output folder. Against the terse appliance
    // SIM_TERSE=1 as well: an appliance the script starts again answers
    // tersely too.
    std::map<std::string, std::string> environment() const {
        char real[PATH_MAX];
        const std::string built = std::string(VT_BINARY_DIR "/") + program_;
        const std::string path = realpath(built.c_str(), real) != nullptr ? real : built;
        const std::string sanitizerLog = "log_path=/tmp/out/sanitizer";
        std::map<std::string, std::string> env = {
            {"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"},
            {"HOME", "/tmp/work"},
            {"LC_ALL", "C"},
            {programVariable_, path},
            {"PROGRAM", path},
            {"PORT", std::to_string(sim->port())},
            {"SIM_CONTROL_PORT", std::to_string(sim->controlPort())},
            {"SIM_PID", std::to_string(sim->pid())},
            {"SIMCTL", VT_SOURCE_DIR "/testing/appliance/simctl.py"},
            {"PYTHONDONTWRITEBYTECODE", "1"},
            {"ASAN_OPTIONS", sanitizerLog},
            {"UBSAN_OPTIONS", sanitizerLog + ":print_stacktrace=1"},
            {"TSAN_OPTIONS", sanitizerLog},
        };
        if (terse_)
            env["SIM_TERSE"] = "1";
        return env;
    }

    // Every report a sanitized program wrote, with its text.
    std::string sanitizerReports() const {
        std::string all;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(outDir, ec)) {
            if (entry.path().filename().string().rfind("sanitizer", 0) == 0)
                all += entry.path().string() + ":\n" + readWhole(entry.path().string()) + "\n";
        }
        return all;
    }

    std::string outDir;
    std::unique_ptr<simtest::SimHarness> sim;

private:
    std::string program_;
    std::string programVariable_;
    bool terse_ = false;
};

// The test name of a case (the instantiation's name tells the kind of
// appliance).
template <typename Case>
std::string caseName(const ::testing::TestParamInfo<Against<Case>>& info) {
    return info.param.c.name;
}

} // namespace e2e
