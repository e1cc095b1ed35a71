// The directory listing of vtkesta (-l) on a fixture folder: the line about
// the folder, then one line per entry in the folder's own order with its
// widths, this-year or other-year form, mark and colour; the requests it
// sends for each entry, also in a folder outside the mount point, and none
// for the ".." of the mount root.

#include <dirent.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Dispatch.h"
#include "KestaEdition.h"
#include "ProgramChild.h"
#include "SimHarness.h"

namespace {

using cmdtest::runInChild;
using cmdtest::writeAll;
using simtest::Json;
using simtest::SimHarness;

class KestaFolder : public cmdtest::ProgramFolder {
public:
    KestaFolder() : ProgramFolder(kKestaEdition, "kesta.conf") {}
};

const uid_t kNamedUid = 1;        // "daemon", longer than "root"
const gid_t kUnnamedGid = 54321;  // no name here: listed as the number

std::string padLeft(const std::string& text, size_t width) {
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

std::string modeText(mode_t mode) {
    std::string s = S_ISDIR(mode) ? "d" : "-";
    const char* marks = "rwxrwxrwx";
    for (int i = 0; i < 9; ++i)
        s += (mode & (0400 >> i)) != 0 ? marks[i] : '-';
    return s + ".";
}

std::string ownerName(uid_t uid) { return uid == kNamedUid ? "daemon" : uid == 0 ? "root" : std::to_string(uid); }
std::string groupName(gid_t gid) { return gid == 0 ? "root" : std::to_string(gid); }

enum Mark { none, frozen, antiFreeze };

// The expected listing of folder, built from the folder itself in its
// readdir order; marks by entry name.
std::string expectedEntries(const std::string& folder, const std::map<std::string, Mark>& marks) {
    struct Entry {
        std::string name;
        struct stat st;
    };
    std::vector<Entry> entries;
    DIR* dir = opendir(folder.c_str());
    for (struct dirent* e = dir != nullptr ? readdir(dir) : nullptr; e != nullptr; e = readdir(dir)) {
        Entry entry{e->d_name, {}};
        if (stat((folder + "/" + entry.name).c_str(), &entry.st) == 0)
            entries.push_back(entry);
    }
    if (dir != nullptr)
        closedir(dir);
    size_t idWidth = 0, sizeWidth = 0;
    for (const Entry& e : entries) {
        idWidth = std::max({idWidth, ownerName(e.st.st_uid).size(), groupName(e.st.st_gid).size()});
        sizeWidth = std::max(sizeWidth, std::to_string(e.st.st_size).size());
    }
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    time_t now = time(nullptr);
    struct tm today;
    localtime_r(&now, &today);
    std::string out;
    for (const Entry& e : entries) {
        struct tm m;
        localtime_r(&e.st.st_mtime, &m);
        std::string when = m.tm_year == today.tm_year
                               ? padLeft(std::to_string(m.tm_hour), 2) + ":" + padLeft(std::to_string(m.tm_min), 2)
                               : padLeft(std::to_string(m.tm_year + 1900), 5);
        auto found = marks.find(e.name);
        Mark mark = found != marks.end() ? found->second : none;
        std::string name = mark == antiFreeze ? "\033[1;32m" + e.name + "\033[0m"
                           : mark == frozen   ? "\033[1;34m" + e.name + "\033[0m"
                                              : e.name;
        out += modeText(e.st.st_mode) + " " + padLeft(std::to_string(e.st.st_nlink), 2) + " " +
               padLeft(groupName(e.st.st_gid), idWidth) + " " + padLeft(ownerName(e.st.st_uid), idWidth) + " " +
               padLeft(std::to_string(e.st.st_size), sizeWidth) + " " + months[m.tm_mon] + " " +
               padLeft(std::to_string(m.tm_mday), 2) + " " + when + " " +
               padLeft(mark == antiFreeze ? "AF" : mark == frozen ? "F" : "", 2) + " " + name + "\r\n";
    }
    return out;
}

void setTimes(const std::string& path, int year, int month, int day, int hour, int minute) {
    struct tm t = {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_isdst = -1;
    struct timeval tv[2] = {{mktime(&t), 0}, {mktime(&t), 0}};
    ASSERT_EQ(0, utimes(path.c_str(), tv)) << path;
}

class KestaListing : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.ok());
        base = std::filesystem::canonical(folder.dir()).string();
        // One level below the program folder: the listing shows the mount's
        // parent ("..") with its time, and the child's output file comes
        // and goes in the program folder while the listing runs.
        mnt = base + "/storage/mnt";
        std::filesystem::create_directories(mnt + "/docs");
        std::filesystem::create_directories(mnt + "/anti");
        std::filesystem::create_directories(mnt + "/broken/escape");
        writeAll(mnt + "/plain.txt", std::string(12345, 'x'));
        writeAll(mnt + "/old.txt", "");
        writeAll(mnt + "/broken/a.txt", "a");
        ASSERT_EQ(0, chown((mnt + "/plain.txt").c_str(), kNamedUid, kUnnamedGid));
        time_t now = time(nullptr);
        struct tm today;
        localtime_r(&now, &today);
        setTimes(mnt + "/plain.txt", today.tm_year + 1900, 1, 1, 9, 5);
        setTimes(mnt + "/old.txt", 2001, 6, 15, 12, 0);

        sim.set(R"({"admin": {"frozen": ["/docs", "/anti"], "anti_freeze": ["/anti"]}})");
        sim.writeFile("docs/.keep", "");
        sim.writeFile("broken/a.txt", "a");
        // On the appliance the entry leads out of the storage: its checks are refused.
        std::filesystem::create_symlink("/", sim.root() + "/broken/escape");
        writeAll(folder.configPath(), "[storage]\nmountpoint=" + mnt + "\nserver_address=127.0.0.1\nservice_port=" +
                                          std::to_string(sim.port()) + "\n");
    }

    std::string list(const std::vector<std::string>& args, const std::string& cwd = "") {
        std::vector<std::string> words = {"vtkesta", "-l"};
        words.insert(words.end(), args.begin(), args.end());
        return runInChild(folder, [&] {
            if (!cwd.empty() && chdir(cwd.c_str()) != 0)
                return;
            std::vector<char*> argv;
            for (std::string& w : words)
                argv.push_back(&w[0]);
            argv.push_back(nullptr);
            optionProcess(static_cast<int>(words.size()), argv.data());
        });
    }

    // The paths that the listing's checks asked about, in order.
    std::vector<std::string> askedPaths() {
        std::vector<std::string> paths;
        for (const Json& e : sim.journal())
            if (e["code"].isString() && (e["code"].str() == "KIAF" || e["code"].str() == "KIFF"))
                paths.push_back(e["code"].str() + " " + e["fields"]["vPath"].str());
        return paths;
    }

    KestaFolder folder;
    SimHarness sim;
    std::string base;
    std::string mnt;
};

// The mount root: "." is the root itself, ".." lies outside the storage
// and is listed unmarked without a request; every other entry is asked.
TEST_F(KestaListing, TheMountRootWithMarksWidthsAndBothTimeForms) {
    std::string out = list({mnt});
    std::string expected = mnt + " is not frozen folder.\r\n" +
                           expectedEntries(mnt, {{"docs", frozen}, {"anti", antiFreeze}});
    EXPECT_EQ(out, expected);
    // The columns are as wide as the longest name ("daemon"), the unnamed
    // group shows its number, and both time forms occur.
    EXPECT_NE(out.find(" 54321 daemon 12345 Jan  1  9: 5    plain.txt\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find(" Jun 15  2001    old.txt\r\n"), std::string::npos) << out;

    std::vector<std::string> asked = askedPaths();
    std::vector<std::string> want = {"KIAF " + std::string("/"), "KIFF /"};
    DIR* dir = opendir(mnt.c_str());
    for (struct dirent* e = readdir(dir); e != nullptr; e = readdir(dir)) {
        std::string name = e->d_name;
        if (name == "..")
            continue;
        std::string path = name == "." ? "/" : "/" + name;
        want.push_back("KIAF " + path);
        want.push_back("KIFF " + path);
    }
    closedir(dir);
    EXPECT_EQ(asked, want);
}

// A folder outside the mount point: the folder and every entry, "." and
// ".." included, are asked about as the folder commands ask (a path below
// the appliance's root), and marked by the answers.
TEST_F(KestaListing, AFolderOutsideTheMountIsAskedAboutEveryEntry) {
    const std::string outside = base + "/elsewhere/list";
    std::filesystem::create_directories(outside + "/sub");
    std::filesystem::create_directories(outside + "/keep");
    writeAll(outside + "/f.txt", "f");
    sim.set(R"({"admin": {"frozen": [")" + outside + R"(/sub", ")" + outside + R"(/keep"], "anti_freeze": [")" +
            outside + R"(/keep"]}})");
    sim.clearJournal();
    EXPECT_EQ(list({outside}), outside + " is not frozen folder.\r\n" +
                                   expectedEntries(outside, {{"sub", frozen}, {"keep", antiFreeze}}));

    std::vector<std::string> want = {"KIAF " + outside, "KIFF " + outside};
    DIR* dir = opendir(outside.c_str());
    for (struct dirent* e = readdir(dir); e != nullptr; e = readdir(dir)) {
        std::string name = e->d_name;
        std::string path = name == "." ? outside : name == ".." ? base + "/elsewhere" : outside + "/" + name;
        want.push_back("KIAF " + path);
        want.push_back("KIFF " + path);
    }
    closedir(dir);
    EXPECT_EQ(askedPaths(), want);
}

TEST_F(KestaListing, FolderCases) {
    struct Row {
        const char* what;
        std::vector<std::string> args;
        std::string cwd;
        std::function<std::string()> expected;
    };
    const std::vector<Row> rows = {
        {"an anti-freeze folder is not listed", {mnt + "/anti"}, "",
         [&] { return mnt + "/anti is the anti-freeze folder.\r\n"; }},
        {"a frozen folder: its entries are frozen too, its parent is not", {mnt + "/docs"}, "",
         [&] { return mnt + "/docs is frozen folder.\r\n" + expectedEntries(mnt + "/docs", {{".", frozen}}); }},
        {"no path: the current folder, named in the first line", {}, mnt + "/docs",
         [&] { return mnt + "/docs is frozen folder.\r\n" + expectedEntries(mnt + "/docs", {{".", frozen}}); }},
        {"a path that does not exist: the current folder", {mnt + "/missing"}, mnt + "/docs",
         [&] { return mnt + "/docs is frozen folder.\r\n" + expectedEntries(mnt + "/docs", {{".", frozen}}); }},
        {"a refused entry check ends the listing after the lines before it", {mnt + "/broken"}, "",
         [&] {
             std::string all = expectedEntries(mnt + "/broken", {});
             std::string head = mnt + "/broken is not frozen folder.\r\n";
             // Every line before the entry "escape", then the failure.
             size_t at = all.find(" escape\r\n");
             size_t lineStart = all.rfind("\r\n", at);
             head += lineStart == std::string::npos ? "" : all.substr(0, lineStart + 2);
             return head + "Can't check the folder '" + mnt +
                    "/broken/escape'. Access denied: the path leaves the storage\r\n";
         }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        sim.clearJournal();
        EXPECT_EQ(list(r.args, r.cwd), r.expected());
    }
}

} // namespace
