// olvo::profile: reading, writing and saving INI files.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "olvo/log.h"
#include "olvo/profile.h"

namespace {

namespace fs = std::filesystem;

// Each test gets a folder of its own with a path in it where no file exists yet, so a test that
// wants one calls write() first. The log goes to a subfolder, which lets tests assert that a save
// logged a given reason or nothing at all.
class ProfileFile : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X in place, so the pattern has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/olvo_profile_test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        path = dir + "/app.conf";
        // A failed save logs why: the lines go to a log folder of the test.
        logRoot = dir + "/log";
        ASSERT_EQ(mkdir(logRoot.c_str(), 0700), 0);
        olvo::_log::setPath(logRoot.c_str());
    }
    // The log path is reset before the folder goes, so nothing is logged into a removed folder.
    // The error_code form of remove_all reports a failure instead of throwing. Tests that lock the
    // folder with chmod must unlock it first, or its entries cannot be removed by an ordinary
    // user.
    void TearDown() override {
        olvo::_log::setPath("");
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // Every line logged so far.
    std::string logText() const {
        std::string all;
        std::error_code ec;
        // The walk goes into subfolders, so callers need not know how the log arranges its files.
        // Files come in no fixed order, so tests search the result for lines. With the error code,
        // a missing folder yields an empty text instead of an exception.
        for (const auto& e : fs::recursive_directory_iterator(logRoot, ec))
            if (e.is_regular_file())
                all += read(e.path().string());
        return all;
    }
    // lstat looks at a link itself and not at its target. The mask drops the file type and keeps
    // the permission, setuid, setgid and sticky bits. A missing file gives 0, the same as a file
    // with no permissions.
    mode_t modeOf(const std::string& file) const {
        struct stat st;
        return lstat(file.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
    }

    // Binary mode keeps carriage returns and line feeds as given. The stream closes on return, so
    // a load that follows sees the whole content.
    void write(const std::string& content) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << content;
    }
    // A file that cannot be opened reads as an empty string, just like an empty file; a test that
    // must tell the two apart also calls exists().
    std::string read(const std::string& file) const {
        std::ifstream in(file, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string read() const { return read(path); }
    // Because of lstat, a link whose target is missing still counts as existing.
    bool exists(const std::string& file) const {
        struct stat st;
        return lstat(file.c_str(), &st) == 0;
    }
    // The temporary files of saves left beside the file ("<file>.tmp.*").
    std::vector<std::string> temporaries() const {
        std::vector<std::string> names;
        // The final dot matters: "app.conf.tmp.x" counts, while plain "app.conf.tmp" is shorter
        // than the prefix and does not match.
        const std::string prefix = fs::path(path).filename().string() + ".tmp.";
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().filename().string().compare(0, prefix.size(), prefix) == 0)
                names.push_back(e.path().filename().string());
        return names;
    }

    std::string dir;
    std::string path;
    std::string logRoot;
};

// Reads one value of a file's content.
std::string valueOf(olvo::profile& p, const char* section, const char* key) {
    // The marker separates a null result from an empty text. The load cases expect an empty text
    // for a key that is not there, so a null would fail them.
    const char* v = p.section(section)[key];
    return v == nullptr ? "<none>" : v;
}

// Each case loads one small content and looks up a single value. An expected empty text means that
// the line in question must not have produced a value under that section and key.
TEST_F(ProfileFile, LoadsLinesAsTheFormatSays) {
    struct loadCase {
        const char* name;
        std::string content;
        const char* section;
        const char* key;
        std::string expected;
    };
    // In the carriage return case the blank before "\r" survives trimming because it is not at the
    // end. In the long line case "k=" and 4093 letters make a first piece of 4095 characters; the
    // other 907 letters follow without an equals sign and are skipped like any such line, so the
    // value is cut and not continued.
    const std::vector<loadCase> cases = {
        {"names ignore case", "[Storage]\nMountPoint=/mnt/a\n", "storage", "mountpoint", "/mnt/a"},
        {"blanks around name and value", "[s]\n  key  =  a b  \n", "s", "key", "a b"},
        {"lookup trims blanks", "[s]\nkey=v\n", "  s ", " key  ", "v"},
        {"first equals sign splits", "[s]\nkey=a=b\n", "s", "key", "a=b"},
        {"carriage return stays", "[s]\r\nkey=value \r\n", "s", "key", "value \r"},
        {"last line without line feed", "[s]\nkey=end", "s", "key", "end"},
        {"hash line is a value", "[s]\n# key=1\n", "s", "# key", "1"},
        {"semicolon line is a value", "[s]\n;k=2\n", "s", ";k", "2"},
        {"dash line is a comment", "[s]\n-key=1\n", "s", "-key", ""},
        {"value before any section dropped", "k=1\n[s]\n", "s", "k", ""},
        {"header without bracket keeps the section", "[s]\n[t\nk=1\n", "s", "k", "1"},
        {"header without bracket opens nothing", "[s]\n[t\nk=1\n", "t", "k", ""},
        {"text after the bracket ignored", "[ s ] x ]\nk=1\n", "s", "k", "1"},
        {"line without equals skipped", "[s]\nk\nk2=2\n", "s", "k", ""},
        {"later line replaces", "[s]\nk=1\nK=2\n", "s", "k", "2"},
        {"reopened section continues", "[s]\na=1\n[t]\nb=2\n[ S ]\nc=3\n", "s", "a", "1"},
        {"reopened section adds", "[s]\na=1\n[t]\nb=2\n[ S ]\nc=3\n", "s", "c", "3"},
        {"long line read in pieces", "[s]\nk=" + std::string(5000, 'v') + "\n", "s", "k", std::string(4093, 'v')},
    };
    for (const loadCase& c : cases) {
        write(c.content);
        // A profile made with false does not write, so neither the lookup nor the destructor
        // changes the file under test.
        olvo::profile p(false);
        ASSERT_TRUE(p.loadDirect(path.c_str())) << c.name;
        EXPECT_EQ(valueOf(p, c.section, c.key), c.expected) << c.name;
    }
}

// Each content is loaded and saved without any assignment, so the difference between content and
// saved is exactly what a round trip alters.
TEST_F(ProfileFile, SavesSortedWithoutComments) {
    struct saveCase {
        const char* name;
        std::string content;
        std::string saved;
    };
    // In the second case "x=1" stands before any section and is lost, while "[c]" has no values
    // and is still saved as a bare header. In the third case the header loses its carriage return,
    // as text after the bracket is ignored, but the one after "value" belongs to the value and
    // comes back.
    const std::vector<saveCase> cases = {
        {"round trip keeps capitals", "[Storage]\nMountPoint=/mnt/a\n", "[Storage]\nMountPoint=/mnt/a\n"},
        {"sections and values sorted ignoring case", "x=1\n[b]\nk=1\n[A]\nz=1\nY=2\n[c]\n",
         "[A]\nY=2\nz=1\n[b]\nk=1\n[c]\n"},
        {"carriage return written back", "[s]\r\nkey=value\r\n", "[s]\nkey=value\r\n"},
        {"comments and blank lines dropped", "- note\n\n[s]\n\n- more\nk = v\n", "[s]\nk=v\n"},
        {"first spelling of a name kept", "[Net]\nHost=a\n[ NET ]\nhost=b\n", "[Net]\nHost=b\n"},
        {"empty file", "", ""},
    };
    for (const saveCase& c : cases) {
        write(c.content);
        {
            // The inner scope ends the profile's life before the second read, so that read checks
            // the file after the destructor's save and not just after reflush().
            olvo::profile p(true);
            ASSERT_TRUE(p.loadDirect(path.c_str())) << c.name;
            EXPECT_TRUE(p.reflush()) << c.name;
            EXPECT_EQ(read(), c.saved) << c.name;
        }
        // The destructor saved the same content once more.
        EXPECT_EQ(read(), c.saved) << c.name;
        EXPECT_TRUE(temporaries().empty()) << c.name;
    }
}

// Writes text and number values into a section the file does not have yet, then reads them with a
// second profile, so the results come from the disk and not from the first one's memory.
TEST_F(ProfileFile, SettingsWrittenThenReadBack) {
    write("[other]\nkeep=1\n");
    {
        olvo::profile p(true);
        ASSERT_TRUE(p.loadDirect(path.c_str()));
        // section() selects the section and the index operator a value in it; the assignment then
        // fills that value. Neither name is in the file before, and both appear in the saved text.
        p.section("storage")["mountpoint"] = "/mnt/k";
        // The cast makes this an assignment from char*, where the line above assigns from a const
        // char*.
        p.section("storage")["server_address"] = const_cast<char*>("10.0.0.5");
        p.section("storage")["service_port"] = 10080;
        EXPECT_TRUE(p.reflush());
    }
    EXPECT_EQ(read(), "[other]\nkeep=1\n[storage]\nmountpoint=/mnt/k\nserver_address=10.0.0.5\nservice_port=10080\n");

    olvo::profile q(false);
    ASSERT_TRUE(q.loadDirect(path.c_str()));
    // The pointer is compared only after another value has been looked up, so it has to stay valid
    // while the selection moves on.
    char* mountpoint = q.section("storage")["mountpoint"];
    int port = q.section("storage")["service_port"];
    EXPECT_STREQ(mountpoint, "/mnt/k");
    EXPECT_EQ(port, 10080);
    // With a section selected, a missing key converts to an empty text and to 0. Without a
    // selection the text conversion gives a null pointer instead, as the next test shows.
    EXPECT_STREQ(static_cast<char*>(q.section("storage")["missing"]), "");
    EXPECT_EQ(static_cast<int>(q.section("storage")["missing"]), 0);
}

// Once p["v"] has selected a value, conversions on p itself read that value, so each pair of
// checks shows the stored text and what it converts back to.
TEST_F(ProfileFile, AssignmentsAndConversions) {
    write("");
    olvo::profile p(false);
    ASSERT_TRUE(p.loadDirect(path.c_str()));
    // The file is empty, so this selects a section that was not loaded; the lookups below stay
    // inside it.
    p.section("s");

    p["v"] = 42L;
    EXPECT_STREQ(static_cast<char*>(p), "42");
    EXPECT_EQ(static_cast<long>(p), 42L);
    // The largest unsigned long is stored as the text "-1". Converting -1 to unsigned long wraps
    // round to ULONG_MAX, so the number survives although its text looks negative.
    p["v"] = ULONG_MAX;
    EXPECT_STREQ(static_cast<char*>(p), "-1");
    EXPECT_EQ(static_cast<unsigned long>(p), ULONG_MAX);
    // The same wrap at the width of unsigned int: "-1" comes back as UINT_MAX.
    p["v"] = UINT_MAX;
    EXPECT_STREQ(static_cast<char*>(p), "-1");
    EXPECT_EQ(static_cast<unsigned int>(p), UINT_MAX);
    p["v"] = -5;
    EXPECT_EQ(static_cast<int>(p), -5);
    // A char is stored as the character, not as its number: the text is "x" and not "120".
    p["v"] = 'x';
    EXPECT_STREQ(static_cast<char*>(p), "x");
    EXPECT_EQ(static_cast<char>(p), 'x');
    p["v"] = 2.5f;
    EXPECT_STREQ(static_cast<char*>(p), "2.50");
    EXPECT_FLOAT_EQ(static_cast<float>(p), 2.5f);
    // Fractions are stored with two decimals, so one third becomes "0.33" and the rest is lost.
    // The value read back equals 0.33, not the number assigned.
    p["v"] = 1.0 / 3.0;
    EXPECT_STREQ(static_cast<char*>(p), "0.33");
    EXPECT_DOUBLE_EQ(static_cast<double>(p), 0.33);
    p["v"] = "text";
    EXPECT_STREQ(static_cast<const char*>(p), "text");
    EXPECT_STREQ(p.Name(), "v");

    // No value selected: assignments do nothing, conversions give nothing.
    olvo::profile none(false);
    none["v"] = 5;
    EXPECT_EQ(static_cast<char*>(none), nullptr);
    EXPECT_EQ(static_cast<int>(none), 0);
    EXPECT_EQ(static_cast<double>(none), 0.0);
    EXPECT_EQ(static_cast<char>(none), 0);
    EXPECT_EQ(none.Name(), nullptr);
    EXPECT_EQ(none.getValueCount(), 0u);
    EXPECT_FALSE(none.containsKey("v"));
}

// Indexes follow the sorted order that ignores case, not the order in the file: b, A, c is counted
// as A, b, c.
TEST_F(ProfileFile, SelectsByIndexAndRemoves) {
    write("[s]\nb=2\nA=1\nc=3\n[t]\nx=1\n");
    olvo::profile p(true);
    ASSERT_TRUE(p.loadDirect(path.c_str()));
    p.section("s");
    EXPECT_EQ(p.getValueCount(), 3u);
    // The UL suffix marks the argument as an index. A bare 0 is also a null pointer constant and
    // could be taken for a name.
    EXPECT_STREQ(p[0UL].Name(), "A");
    EXPECT_STREQ(p[2UL].Name(), "c");
    // Index 3 is one past the last of three values, which leaves no value selected.
    EXPECT_EQ(p[3UL].Name(), nullptr);
    // The list of names ends with a null pointer. The result is the first name that is missing, or
    // null when all are there; "B" finds "b" because case is ignored.
    EXPECT_EQ(p.checkContainsKey("a", "B", nullptr), nullptr);
    EXPECT_STREQ(p.checkContainsKey("a", "zz", "c", nullptr), "zz");

    // Selects the value that is removed next, so the check after it proves that the selection does
    // not outlive the value.
    p["b"];
    EXPECT_TRUE(p.removeValue("B"));
    EXPECT_EQ(p.Name(), nullptr);
    EXPECT_FALSE(p.isExistValue("b"));
    EXPECT_FALSE(p.removeValue("b"));
    // Removing another section leaves the current one selected and its values in place, as the
    // saved text below shows.
    EXPECT_TRUE(p.removeSection("T"));
    EXPECT_FALSE(p.removeSection("t"));
    EXPECT_TRUE(p.reflush());
    EXPECT_EQ(read(), "[s]\nA=1\nc=3\n");
    // This time the selected section itself goes, and the count has to fall to 0.
    EXPECT_TRUE(p.removeSection("s"));
    EXPECT_EQ(p.getValueCount(), 0u);
}

// Loading a missing path creates an empty file, even for a profile that may not change. Missing
// folders on the way are not created, so the second half has a load that must fail.
TEST_F(ProfileFile, MissingFileIsCreatedEmpty) {
    {
        olvo::profile p(false);
        ASSERT_TRUE(p.loadDirect(path.c_str()));
        EXPECT_TRUE(exists(path));
        EXPECT_STREQ(static_cast<char*>(p.section("storage")["mountpoint"]), "");
        // The load succeeded, so this refusal comes from the profile not being allowed to change.
        EXPECT_FALSE(p.reflush());
    }
    // A read-only profile never writes, not even on destruction.
    EXPECT_EQ(read(), "");

    const std::string nested = dir + "/no/such/folder/app.conf";
    olvo::profile q(true);
    EXPECT_FALSE(q.loadDirect(nested.c_str()));
    EXPECT_FALSE(q.reflush());
    EXPECT_FALSE(exists(nested + ".tmp"));
    EXPECT_FALSE(q.loadDirect(""));
    EXPECT_FALSE(q.loadDirect(nullptr));
}

TEST_F(ProfileFile, SaveReplacesTheFileThroughATemporaryFile) {
    write("[s]\nk=old\n");
    // A second hard link keeps the old content reachable. A save that rewrote the file in place
    // would change it under both names; a rename leaves the old content under this one. The link
    // also keeps the old inode in use, so its number cannot go to the new file.
    const std::string link = dir + "/hardlink";
    ASSERT_EQ(::link(path.c_str(), link.c_str()), 0);
    struct stat before;
    ASSERT_EQ(stat(path.c_str(), &before), 0);

    olvo::profile p(true);
    ASSERT_TRUE(p.loadDirect(path.c_str()));
    p.section("s")["k"] = "new";
    ASSERT_TRUE(p.reflush());

    struct stat after;
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_NE(before.st_ino, after.st_ino) << "the file is replaced, not rewritten in place";
    EXPECT_EQ(read(), "[s]\nk=new\n");
    EXPECT_EQ(read(link), "[s]\nk=old\n");
    EXPECT_TRUE(temporaries().empty());
}

// "<file>.tmp", the temporary name of earlier versions, may hold a save of
// such a version that is running: the save leaves whatever lies there as it
// is, follows no link there, and the file comes out whole with mode 0644
// even under umask 000.
TEST_F(ProfileFile, SaveLeavesTheEarlierTemporaryNameAlone) {
    // This name has no dot after "tmp", so temporaries() does not count what the cases put there.
    const std::string tmp = path + ".tmp";
    const std::string victim = dir + "/victim";
    struct Case {
        const char* name;
        std::function<void()> plant; // after the load, before the save
        std::function<void()> check; // what lies at the name afterwards
    };
    // Each plant puts something different at the name, and its check shows it unchanged. Every
    // write to /dev/full fails for lack of space, so a save that followed that link could not
    // succeed.
    const std::vector<Case> cases = {
        {"nothing there", [] {}, [&] { EXPECT_FALSE(exists(tmp)); }},
        {"a file of a save cut short", [&] { std::ofstream(tmp) << "[s]\nk=ha"; },
         [&] { EXPECT_EQ(read(tmp), "[s]\nk=ha"); }},
        {"a link to another file", [&] { ASSERT_EQ(symlink(victim.c_str(), tmp.c_str()), 0); },
         [&] { EXPECT_TRUE(fs::is_symlink(tmp)); }},
        {"a link to a file that does not exist",
         [&] {
             // The loop has just created the victim. Removing it leaves the link pointing at
             // nothing, and an open that followed it with permission to create would make the file
             // appear.
             fs::remove(victim);
             ASSERT_EQ(symlink(victim.c_str(), tmp.c_str()), 0);
         },
         [&] { EXPECT_TRUE(fs::is_symlink(tmp)); }},
        {"a link to a device", [&] { ASSERT_EQ(symlink("/dev/full", tmp.c_str()), 0); },
         [&] { EXPECT_TRUE(fs::is_symlink(tmp)); }},
        {"a folder", [&] { ASSERT_EQ(mkdir(tmp.c_str(), 0755), 0); },
         [&] { EXPECT_TRUE(fs::is_directory(tmp)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write("[s]\nk=old\n");
        std::ofstream(victim) << "precious\n";
        // Mode 0600 differs from the 0644 of a saved file, so a mode change that went through the
        // link would show.
        ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
        olvo::profile p(true);
        ASSERT_TRUE(p.loadDirect(path.c_str()));
        p.section("s")["k"] = "new";
        c.plant();
        // The umask belongs to the whole process. It is changed only around the save, and the
        // result is kept in a variable so that the mask is back before any check runs.
        const mode_t mask = umask(0);
        const bool saved = p.reflush();
        umask(mask);
        EXPECT_TRUE(saved);
        EXPECT_EQ(read(), "[s]\nk=new\n");
        EXPECT_EQ(modeOf(path), 0644u);
        EXPECT_TRUE(temporaries().empty());
        c.check();
        // This compares with the case's name in the table above, so both texts have to change
        // together.
        if (std::string(c.name) == "a link to a file that does not exist") {
            EXPECT_FALSE(exists(victim)) << "nothing is created at the link's target";
        } else {
            EXPECT_EQ(read(victim), "precious\n");
            EXPECT_EQ(modeOf(victim), 0600u);
        }
        // Keeps the destructor from saving again at the end of the round, after the checks have
        // run.
        p.setAllowChange(false);
        std::error_code ec;
        // Removes a link itself and not its target, and a folder with its content. The name must
        // be free for the next case, since symlink and mkdir fail on an existing name.
        fs::remove_all(tmp, ec);
    }
    EXPECT_EQ(logText(), "");
}

// Saves that run at once, each with a profile of its own, never install a
// file that is not whole and never undo each other: every load and save
// succeeds (the first loads race to create the missing file), every read of
// the file in the meantime finds one complete content (or, before the first
// save, the empty file), and no temporary file is left.
TEST_F(ProfileFile, ConcurrentSavesAlwaysLeaveAWholeFile) {
    const int kSavers = 8;
    const int kSavesEach = 40;
    // Large enough that a write takes several system calls.
    const size_t kValueLength = 64 * 1024;
    // The text matches the sorted form of a save: "end" before "k". Both values name the saver, so
    // a cut file or a mix of two savers equals none of the eight texts. Saver 3, for example,
    // writes end=3 and 65536 times the letter d.
    auto contentOf = [&](int saver) {
        return "[s]\nend=" + std::to_string(saver) + "\nk=" + std::string(kValueLength, char('a' + saver)) + "\n";
    };
    std::atomic<int> failedSaves{0};
    std::atomic<int> running{kSavers};
    std::vector<std::thread> savers;
    for (int t = 0; t < kSavers; ++t) {
        // The saver's number is captured by value because the loop changes it; everything else is
        // shared by reference and outlives the threads, which are joined below.
        savers.emplace_back([&, t] {
            const std::string value(kValueLength, char('a' + t));
            for (int i = 0; i < kSavesEach; ++i) {
                olvo::profile p(true);
                if (!p.loadDirect(path.c_str())) {
                    ++failedSaves;
                    continue;
                }
                // Both values are set in every round, since the load may have brought in those of
                // another saver, with the long one cut by the line length.
                p.section("s")["k"] = value.c_str();
                p.section("s")["end"] = t;
                if (!p.reflush())
                    ++failedSaves;
                // Without this each round would save a second time in the destructor, where a
                // failure would not be counted.
                p.setAllowChange(false);
            }
            // Counted down after the last save, so once the reader sees 0 no save is under way.
            --running;
        });
    }
    // Reads until every saver is done, and once more after.
    std::vector<std::string> wholes;
    for (int t = 0; t < kSavers; ++t)
        wholes.push_back(contentOf(t));
    int reads = 0;
    int broken = 0;
    bool saved = false;
    std::string firstBroken;
    for (bool last = false; !last; ++reads) {
        // The counter is checked before the file is read. If it is already 0, this read sees the
        // final state; checking afterwards could end the loop on a read made while a save was
        // still running.
        last = running.load() == 0;
        std::string seen = read();
        bool whole = std::find(wholes.begin(), wholes.end(), seen) != wholes.end();
        saved = saved || whole;
        // An empty file is accepted only until the first whole content has been seen. From then on
        // it would mean that a save had emptied the file in place.
        if (!whole && (saved || !seen.empty())) {
            if (broken++ == 0)
                firstBroken = seen.substr(0, 40) + "... (" + std::to_string(seen.size()) + " bytes)";
        }
    }
    for (std::thread& s : savers)
        s.join();
    EXPECT_EQ(failedSaves.load(), 0);
    EXPECT_EQ(broken, 0) << "of " << reads << " reads; first: " << firstBroken;
    EXPECT_TRUE(temporaries().empty());
    const std::string log = logText();
    EXPECT_TRUE(log.empty()) << log.substr(0, 400);
}

TEST_F(ProfileFile, CreatedFileHasMode0644WhateverTheUmask) {
    // The two masks pull in opposite directions: 0 takes nothing away from the mode asked for,
    // while 0077 would cut 0644 down to 0600.
    for (mode_t mask : {mode_t(0), mode_t(0077)}) {
        SCOPED_TRACE(mask);
        fs::remove(path);
        const mode_t old = umask(mask);
        olvo::profile p(false);
        // The result is kept and asserted only after the umask is restored, as a failed ASSERT
        // leaves the test at once.
        const bool loaded = p.loadDirect(path.c_str());
        umask(old);
        ASSERT_TRUE(loaded);
        EXPECT_EQ(modeOf(path), 0644u);
    }
}

// Each case loads a good file, then breaks one step of the save. The order is fixed: the sabotage
// must come after the load, and the check must undo it before the next case writes its file.
TEST_F(ProfileFile, FailedSaveKeepsTheOriginalAndLogsWhy) {
    const std::string original = "[s]\nk=old\n";
    struct rlimit sizeLimit;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &sizeLimit), 0);
    struct failCase {
        const char* name;
        std::function<void()> sabotage; // after the load, before the save
        std::function<void()> check;
        std::string logged;             // after "Can't save <path>: "
    };
    const std::vector<failCase> cases = {
        {"writing the temporary file fails",
         [&] {
             // Files of this process may not grow past 64 KiB: the log's
             // short lines fit, the 256 KiB value does not.
             signal(SIGXFSZ, SIG_IGN);
             struct rlimit small = sizeLimit;
             // Only the soft limit is lowered, so the process may raise it again without
             // privileges. The signal is ignored first because exceeding the limit would otherwise
             // end the process; ignored, the write just fails.
             small.rlim_cur = 65536;
             ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
         },
         [&] {
             ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &sizeLimit), 0);
             signal(SIGXFSZ, SIG_DFL);
             EXPECT_EQ(read(), original);
             EXPECT_TRUE(temporaries().empty()) << "the failed temporary file is removed";
         },
         "can't write"},
        {"the rename fails",
         [&] {
             // A file cannot be renamed over a folder, so the save gets as far as its last step
             // and fails there.
             fs::remove(path);
             fs::create_directories(path + "/inside");
         },
         [&] {
             EXPECT_TRUE(fs::is_directory(path + "/inside"));
             EXPECT_TRUE(temporaries().empty());
             fs::remove_all(path);
         },
         "can't rename"},
    };
    for (const failCase& c : cases) {
        SCOPED_TRACE(c.name);
        write(original);
        olvo::profile p(true);
        ASSERT_TRUE(p.loadDirect(path.c_str()));
        p.section("s")["k"] = std::string(256 * 1024, 'n').c_str();
        c.sabotage();
        EXPECT_FALSE(p.reflush());
        c.check();
        // The log grows from case to case, but the reasons differ, so a line left by an earlier
        // case cannot satisfy a later one.
        EXPECT_NE(logText().find("Can't save " + path + ": " + c.logged), std::string::npos) << logText();
        p.setAllowChange(false); // no second attempt from the destructor
    }
}

// A folder the user may not write: no temporary file can be made, so the
// save fails, says why, and the file stays whole.
TEST_F(ProfileFile, SaveInAFolderTheUserCannotWriteFails) {
    const std::string original = "[s]\nk=old\n";
    write(original);
    // The child may run as another user and must still be able to write the log. This comes before
    // the folder is locked, as does writing the file.
    ASSERT_EQ(chmod(logRoot.c_str(), 0777), 0);
    // Mode 0555 lets the child enter the folder and read the file but create nothing. mkdtemp made
    // the folder for its owner alone, so the bits for others are needed too.
    ASSERT_EQ(chmod(dir.c_str(), 0555), 0);
    // Root may write any folder, so the save runs as an unprivileged user.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group is given up first, because after setuid the process would no longer have the
        // right to change it. The child leaves through _exit on every path, so it never reaches
        // TearDown, which would remove the parent's folder.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(3);
        olvo::profile p(true);
        if (!p.loadDirect(path.c_str()))
            _exit(2);
        p.section("s")["k"] = "new";
        const bool saved = p.reflush();
        p.setAllowChange(false);
        _exit(saved ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Unlocked before the remaining assertions, so TearDown can remove the folder even if one of
    // them fails.
    ASSERT_EQ(chmod(dir.c_str(), 0700), 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read(), original);
    EXPECT_TRUE(temporaries().empty());
    const std::string log = logText();
    const std::string reason = "Can't save " + path + ": can't create " + path + ".tmp.";
    ASSERT_NE(log.find(reason), std::string::npos) << log;
    // The end of the temporary name varies, so the system's reason is searched for separately,
    // starting where the first part was found.
    EXPECT_NE(log.find(": Permission denied", log.find(reason)), std::string::npos) << log;
}

// A file the load could not read, or could not create, is never written
// over: every save fails, the destructor's too, and each says why in the
// log like any other failed save.
TEST_F(ProfileFile, FileTheLoadCannotReadIsNeverWrittenAndEachSaveSaysWhy) {
    // The steps of a case run in this order: arrange, the child with its two saves, check, the
    // count of log lines, cleanUp.
    struct unreadCase {
        const char* name;
        std::function<void()> arrange;
        std::function<void()> check; // the path afterwards
        std::string logged;          // after "Can't save <path>: "
        std::function<void()> cleanUp;
    };
    const std::vector<unreadCase> cases = {
        {"a folder at the path (it opens, its first read fails)",
         [&] { ASSERT_EQ(mkdir(path.c_str(), 0755), 0); },
         [&] { EXPECT_TRUE(fs::is_directory(path) && fs::is_empty(path)) << "still an empty folder"; },
         "can't read it: Is a directory", [&] { fs::remove(path); }},
        {"a file the user may not read",
         [&] {
             write("[s]\nk=old\n");
             ASSERT_EQ(chmod(path.c_str(), 0), 0);
         },
         [&] {
             // The file gets its permissions back before it is read, since the test itself may run
             // as a user they apply to.
             ASSERT_EQ(chmod(path.c_str(), 0644), 0);
             EXPECT_EQ(read(), "[s]\nk=old\n");
         },
         "can't read it: Permission denied", [&] { fs::remove(path); }},
        {"a missing file in a folder the user may not write",
         [&] { ASSERT_EQ(chmod(dir.c_str(), 0555), 0); },
         [&] {
             ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
             EXPECT_FALSE(exists(path));
         },
         "can't create it: Permission denied", [] {}},
    };
    // The child may pass through the test's folder and write the log.
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    for (const unreadCase& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(logRoot);
        ASSERT_EQ(mkdir(logRoot.c_str(), 0777), 0);
        // The umask may take bits away from the mode given to mkdir; chmod is not subject to it.
        ASSERT_EQ(chmod(logRoot.c_str(), 0777), 0);
        // Comes after the log folder has been made anew, because the last case locks the folder
        // that holds it.
        c.arrange();
        // Root reads and writes anything, so the profile lives in a child
        // that runs as an unprivileged user.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
                _exit(3);
            // Both start as true, the wrong answer, so exit status 0 is reached only when the load
            // and the save have each reported failure.
            bool loaded = true;
            bool saved = true;
            {
                olvo::profile p(true);
                loaded = p.loadDirect(path.c_str());
                p.section("s")["k"] = "new";
                saved = p.reflush();
            } // the destructor saves once more
            _exit(loaded ? 2 : saved ? 1 : 0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // Runs before the status is asserted because some checks also restore permissions that
        // TearDown needs.
        c.check();
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "2: loaded, 1: saved";
        EXPECT_TRUE(temporaries().empty());
        // Two saves, two lines, at the level of the other failed saves.
        const std::string log = logText();
        // The line feed at the end makes the match cover the reason to its last character. The log
        // was emptied for this case, so the count of two is from this child alone.
        const std::string line = "] e Can't save " + path + ": " + c.logged + "\n";
        size_t count = 0;
        for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
            ++count;
        EXPECT_EQ(count, 2u) << log;
        c.cleanUp();
    }
}

// A profile that may not change, or has no path, never saves and logs
// nothing, whatever its load found.
TEST_F(ProfileFile, ProfileThatNeverSavesLogsNothing) {
    // A folder at the path makes the first load fail, the situation in which a profile that may
    // change would log. The scope below ends both profiles first, so their destructors are covered
    // as well.
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    {
        olvo::profile fixed(false);
        EXPECT_FALSE(fixed.loadDirect(path.c_str()));
        EXPECT_FALSE(fixed.reflush());
        olvo::profile pathless(true);
        EXPECT_FALSE(pathless.loadDirect(""));
        EXPECT_FALSE(pathless.reflush());
    }
    EXPECT_TRUE(fs::is_empty(path));
    EXPECT_EQ(logText(), "");
}

TEST_F(ProfileFile, PathFromTheEnvironment) {
    write("[s]\nk=env\n");
    ASSERT_EQ(setenv("OLVO_PROFILE_TEST_PATH", path.c_str(), 1), 0);
    // The constructor is given the variable's name, not the path, and loads at once, so no load
    // call follows.
    olvo::profile p("OLVO_PROFILE_TEST_PATH", false);
    EXPECT_TRUE(p.isLoaded());
    EXPECT_EQ(valueOf(p, "s", "k"), "env");
    unsetenv("OLVO_PROFILE_TEST_PATH");
    olvo::profile q(false);
    // The variable is gone by now, and a load through an unset variable fails.
    EXPECT_FALSE(q.loadEnviron("OLVO_PROFILE_TEST_PATH"));
}

} // namespace
