// The built vtworm program, run in a private mount namespace with a tmpfs over
// /var/log (or /var), so the machine's own log folder is never touched.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "usage_text.h"

namespace {

// Runs the built program through shell scripts and checks its output, error output and exit
// status, mainly around the check of the log folder at the start. inNamespace() quotes a script,
// runs it in a mount namespace of its own and gathers a Result from temporary files. Each script
// must mount its tmpfs before it starts the program, as the namespace alone does not hide the
// machine's folders.
const std::string kProgram = VT_BINARY_DIR "/vtworm";

struct Result {
    std::string out;
    std::string err;
    // Exit code of the script, or -1 if it did not end by a normal exit or could not be started
    // for want of a temporary folder.
    int status;
};

// Binary mode keeps each CR LF as written. A file that cannot be opened gives an empty text.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Quotes a text for sh.
std::string quoted(const std::string& s) {
    // Nothing is special to sh between single quotes except the quote itself. It is written by
    // closing the quotes, adding an escaped one and opening them again: it's becomes 'it'\''s'.
    std::string q = "'";
    for (char c : s) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

// Runs the script in a new mount namespace; collects stdout, stderr and the exit status.
Result inNamespace(const std::string& script) {
    char tmpl[] = "/tmp/program_test.XXXXXX";
    // Preset to a failure, so that returning early fails the caller's checks and shows the reason
    // as error output.
    Result r{"", "<no temporary folder>", -1};
    if (mkdtemp(tmpl) == nullptr)
        return r;
    std::string dir = tmpl;
    std::string outFile = dir + "/out";
    std::string errFile = dir + "/err";
    // The redirections stand outside the quoted script, so the outer shell opens both files before
    // anything is mounted.
    std::string cmd = "unshare -m --propagation private sh -c " + quoted(script) + " >" + outFile + " 2>" + errFile;
    int rc = std::system(cmd.c_str());
    // std::system() returns a wait status, not the exit code itself, so it has to be taken apart
    // first.
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    r.out = readFile(outFile);
    r.err = readFile(errFile);
    unlink(outFile.c_str());
    unlink(errFile.c_str());
    rmdir(dir.c_str());
    return r;
}

class ProgramTest : public ::testing::Test {
protected:
    // A skip in SetUp() also skips the test body, so inNamespace() is not reached without the
    // rights it needs.
    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root to mount a tmpfs in a private mount namespace";
        if (std::system("unshare -m --propagation private true >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "unshare -m is not available here";
        ASSERT_EQ(access(kProgram.c_str(), X_OK), 0) << kProgram << " is not built";
    }
};

const char* const kMissingFolder =
    "The log folder '/var/log/vtworm' does not exists and can't create either. "
    "You should create the folder and let the vtworm can access it.\r\n";

using vtwormText::kBanner;
using vtwormText::usageFor;

// Splits off the version text (the banner and two more CR LF lines) from the
// front of text; returns what follows it.
std::string afterVersion(const std::string& text) {
    // Not an ASSERT, because GoogleTest allows those only in functions returning void.
    EXPECT_EQ(text.compare(0, std::string(kBanner).size(), kBanner), 0) << text;
    size_t end = 0;
    for (int i = 0; i < 3; ++i) {
        // Each search starts just behind the last CR LF found, so after three rounds end is the
        // start of the text following the version.
        end = text.find("\r\n", end);
        if (end == std::string::npos) {
            ADD_FAILURE() << "the version text has fewer than three lines: " << text;
            return text;
        }
        end += 2;
    }
    return text.substr(end);
}

TEST_F(ProgramTest, LogFolderCheckAndStartUp) {
    const std::string prog = quoted(kProgram);
    const std::string overLog = "mount -t tmpfs tmpfs /var/log && ";
    const std::string withFolder = overLog + "mkdir /var/log/vtworm && ";

    struct Case {
        const char* what;
        std::string script;
        std::string out;     // exact, unless version is set
        bool version;        // out is the version text followed by `out`
    };
    // With exec the program takes the shell's place, so its own exit status is the one checked.
    // The case with the missing parents uses ";" instead, as the folder tests must follow whatever
    // the program returns, and there the status is that of the last test.
    const std::vector<Case> cases = {
        {"missing log folder", overLog + "exec " + prog + " -version", kMissingFolder, false},
        {"missing log folder stops help too", overLog + "exec " + prog + " -help -switch on", kMissingFolder,
         false},
        {"missing parents are made, the folder is not",
         "mount -t tmpfs tmpfs /var && " + prog + " -version; test -d /var/log && echo parent; "
                                                  "test -d /var/log/vtworm || echo nofolder",
         std::string(kMissingFolder) + "parent\nnofolder\n", false},
        {"no arguments write nothing", withFolder + "exec " + prog, "", false},
        {"version", withFolder + "exec " + prog + " -version -mount /m -addr a", "", true},
        {"help", withFolder + "exec " + prog + " -help -mount /m -addr a -switch on",
         "\r\n" + usageFor(kProgram), true},
        {"a check message", withFolder + "exec " + prog + " -mount /m", "The server address required.", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Result r = inNamespace(c.script);
        // Also holds when the log folder is missing: the program reports that on standard output
        // and still exits with 0.
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        if (c.version) {
            EXPECT_EQ(afterVersion(r.out), c.out);
        } else {
            EXPECT_EQ(r.out, c.out);
        }
    }
}

} // namespace
