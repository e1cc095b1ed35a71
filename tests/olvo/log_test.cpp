// Daily log: file names, month folders, line form, failures and threads.

#include "olvo/log.h"

#include <dirent.h>
#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// ---- a clock the tests set -------------------------------------------------

std::mutex g_clockLock;
// Guarded by g_clockLock. It must hold at least one reading before the clock is used, since
// testClock falls back to the element at size() - 1.
std::vector<time_t> g_readings;  // next readings; the last one repeats
// Counts the calls since setReadings and isn't capped at the size, so it goes on growing while the
// last reading repeats.
size_t g_next = 0;

// The clock handed to the logger. With readings A and B, successive calls return A, B, B and so
// on, so a test with one reading has a clock that stands still.
time_t testClock()
{
    std::lock_guard<std::mutex> hold(g_clockLock);
    const time_t t = g_readings[g_next < g_readings.size() ? g_next : g_readings.size() - 1];
    g_next++;
    return t;
}

// Replaces the readings and starts again at the first one. Tests call it between log lines to move
// time on.
void setReadings(std::vector<time_t> readings)
{
    std::lock_guard<std::mutex> hold(g_clockLock);
    g_readings = std::move(readings);
    g_next = 0;
}

// Seconds since the epoch of a UTC calendar time.
time_t utc(int y, int mo, int d, int h, int mi, int s)
{
    // Zeroed first, so that the members not set below don't hold stray values. tm counts years
    // from 1900 and months from 0: March 2026 becomes 126 and 2.
    struct tm tm = {};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    // timegm reads the fields as UTC whatever TZ says, where mktime would shift them by the local
    // zone.
    return timegm(&tm);
}

// ---- files -------------------------------------------------------------------

std::string slurp(const std::string& name)
{
    // Binary mode keeps CR and LF as they are. A file that can't be opened gives an empty string,
    // so a comparison with the expected text fails without an exception.
    std::ifstream in(name, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

bool isFile(const std::string& name)
{
    struct stat info;
    // stat follows links, so a link to a regular file counts as a file too.
    return stat(name.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

int removeEntry(const char* p, const struct stat*, int, struct FTW*)
{
    // remove deletes files and empty folders alike. A result other than 0 makes nftw stop the
    // walk.
    return remove(p);
}

void removeTree(const std::string& root)
{
    // FTW_DEPTH visits the contents before their folder, which has to be empty to be removed.
    // FTW_PHYS doesn't follow links, so a link planted by a test is removed itself and its target
    // isn't entered through it. A missing root is just an ignored error, which lets TearDown run
    // after a test has deleted it.
    nftw(root.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

// Every line of every file below root.
std::vector<std::string> allLines(const std::string& root)
{
    std::vector<std::string> lines;
    DIR* months = opendir(root.c_str());
    if (months == nullptr) {
        return lines;
    }
    for (dirent* m = readdir(months); m != nullptr; m = readdir(months)) {
        // Skips "." and "..", and hidden names with them.
        if (m->d_name[0] == '.') {
            continue;
        }
        const std::string folder = root + "/" + m->d_name;
        DIR* days = opendir(folder.c_str());
        // A plain file directly below root can't be opened as a folder and is passed over.
        if (days == nullptr) {
            continue;
        }
        for (dirent* d = readdir(days); d != nullptr; d = readdir(days)) {
            if (d->d_name[0] == '.') {
                continue;
            }
            std::istringstream in(slurp(folder + "/" + d->d_name));
            // getline drops the line feed, and a last line without one still counts. The lines
            // come in the order of readdir, so callers can't rely on the days being sorted.
            for (std::string line; std::getline(in, line);) {
                lines.push_back(line);
            }
        }
        closedir(days);
    }
    closedir(months);
    return lines;
}

size_t entriesIn(const std::string& folder)
{
    size_t n = 0;
    DIR* d = opendir(folder.c_str());
    // A missing folder counts as 0, the same as an empty one.
    if (d == nullptr) {
        return 0;
    }
    for (dirent* e = readdir(d); e != nullptr; e = readdir(d)) {
        n += e->d_name[0] != '.';
    }
    closedir(d);
    return n;
}

// The path, clock, echo and folder mode of olvo::_log are set through static calls and outlive a
// test. SetUp therefore points them at a fresh folder and the test clock, and TearDown puts them
// back, so that tests may run in any order.
class DailyLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* tz = getenv("TZ");
        hadTz = tz != nullptr;
        if (hadTz) {
            // Copied before setenv, which may make the pointer from getenv invalid. hadTz keeps an
            // unset TZ apart from an empty one.
            oldTz = tz;
        }
        setenv("TZ", "UTC", 1);
        // Makes the C library take up the new TZ, so that local times in the log agree with the
        // values that utc() builds.
        tzset();
        char pattern[] = "/tmp/olvo-log-XXXXXX";
        // mkdtemp writes the final name into the pattern, which is why it is an array and not a
        // pointer to a literal.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        olvo::_log::setClock(testClock);
        olvo::_log::setPath(root.c_str());
        // setPath leaves the path empty when it doesn't accept the folder; stopping here keeps the
        // tests from running with logging off.
        ASSERT_STREQ(olvo::_log::getPath(), root.c_str());
    }

    void TearDown() override
    {
        // Logging goes off before the folder is deleted and the clock changes back.
        olvo::_log::setPath("");
        olvo::_log::setClock(nullptr);
        olvo::_log::setConsoleEcho(false);
        olvo::_log::setFolderMode(07777);
        // A test may have changed the mode; the owner needs full access to empty the folder.
        chmod(root.c_str(), 0700);
        removeTree(root);
        if (hadTz) {
            setenv("TZ", oldTz.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

    olvo::_log* log() { return olvo::_log::instance(); }

    std::string root;
    std::string oldTz;
    bool hadTz = false;
};

// ---- file names, month folders and line form ----------------------------------

TEST_F(DailyLogTest, LinesGoToTheDayFileOfTheMonthFolder)
{
    enum Level { Warn, Err, Critical, Info, Other };
    struct Case {
        const char* what;
        time_t at;
        Level level;
        const char* message;
        const char* rootSuffix;  // "" or "/"
        const char* file;        // below the root
        const char* line;        // as written, with its line feed
    };
    const Case cases[] = {
        {"critical at 13:05:09", utc(2026, 3, 5, 13, 5, 9), Critical, "Can't get the hostname!", "",
         "202603/05.log", "[13:05:09] c Can't get the hostname!\n"},
        {"warn on new year's eve", utc(2026, 12, 31, 23, 59, 58), Warn, "late", "",
         "202612/31.log", "[23:59:58] w late\n"},
        {"err, root ending in a separator", utc(2024, 1, 2, 0, 0, 0), Err, "x", "/",
         "202401/02.log", "[00:00:00] e x\n"},
        {"caller's CR LF kept", utc(2025, 10, 9, 8, 7, 6), Warn, "two\r\nlines\r\n", "",
         "202510/09.log", "[08:07:06] w two\r\nlines\r\n\n"},
        {"info tag", utc(2025, 6, 30, 1, 2, 3), Info, "i", "", "202506/30.log",
         "[01:02:03] i i\n"},
        {"unknown level tag", utc(2025, 6, 30, 1, 2, 3), Other, "o", "", "202506/30.log",
         "[01:02:03] * o\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The suffix changes only what setPath is given. The file is looked for below the plain
        // root, so a doubled or a missing separator makes no difference to the expected name.
        const std::string logRoot = root + c.rootSuffix;
        olvo::_log::setPath(logRoot.c_str());
        // One reading serves both times the logger asks, for the file name and for the stamp.
        setReadings({c.at});
        char text[64];
        // writelog takes a char*, so the constant message needs a writable copy. The buffer holds
        // 63 characters and cuts off longer ones.
        snprintf(text, sizeof(text), "%s", c.message);
        switch (c.level) {
        case Warn: log()->warn("%s", c.message); break;
        case Err: log()->err("%s", c.message); break;
        case Critical: log()->critical("%s", c.message); break;
        case Info: log()->writelog(olvo::_log::log_info, text); break;
        // 9 has no tag of its own, so the line gets the "*".
        case Other: log()->writelog(static_cast<olvo::_log::log_type>(9), text); break;
        }
        const std::string name = root + "/" + c.file;
        EXPECT_EQ(slurp(name), c.line);
        // The last two cases share 202506/30.log; without the removal the second would find the
        // first one's line ahead of its own.
        remove(name.c_str());
    }
}

TEST_F(DailyLogTest, DaysAndMonthsMakeTheirOwnFiles)
{
    setReadings({utc(2026, 2, 28, 10, 0, 0)});
    log()->warn("first %d", 1);
    log()->err("second %s", "b");
    setReadings({utc(2026, 3, 1, 0, 0, 1)});
    log()->critical("third");

    EXPECT_EQ(slurp(root + "/202602/28.log"), "[10:00:00] w first 1\n[10:00:00] e second b\n");
    EXPECT_EQ(slurp(root + "/202603/01.log"), "[00:00:01] c third\n");
    // Two month folders and nothing else beside them.
    EXPECT_EQ(entriesIn(root), 2u);
    // The name of the last file used, without folder and extension.
    EXPECT_STREQ(log()->getFile(), "01");
}

TEST_F(DailyLogTest, FileComesFromTheFirstReadingAndStampFromTheSecond)
{
    // The logger reads the clock twice for a line. The first reading picks 05.log and the second
    // gives 00:00:00, so a line written across midnight stays in the old day's file with a stamp
    // of the new day.
    setReadings({utc(2026, 3, 5, 23, 59, 59), utc(2026, 3, 6, 0, 0, 0)});
    log()->warn("across midnight");
    EXPECT_EQ(slurp(root + "/202603/05.log"), "[00:00:00] w across midnight\n");
    EXPECT_FALSE(isFile(root + "/202603/06.log"));
}

TEST_F(DailyLogTest, TextPassedThroughPercentSIsWrittenUnchanged)
{
    setReadings({utc(2026, 3, 5, 1, 1, 1)});
    // The percent signs are in the argument, not in the format. If the finished text were used as
    // a format again, "%s" and "%d" would be replaced and "%%" would shrink to "%".
    log()->warn("%s", "100% of %s and %d%%");
    // %5.2f pads 2.50 to five characters, hence the two spaces in the expected line.
    log()->err("%s=%d %5.2f", "n", -7, 2.5);
    EXPECT_EQ(slurp(root + "/202603/05.log"),
              "[01:01:01] w 100% of %s and %d%%\n[01:01:01] e n=-7  2.50\n");
}

// ---- logging off ---------------------------------------------------------------

TEST_F(DailyLogTest, EmptyOrMissingRootSwitchesLoggingOff)
{
    struct Case {
        const char* what;
        std::string path;
    };
    const Case cases[] = {{"empty root", ""}, {"missing root", root + "/nowhere"}};
    setReadings({utc(2026, 3, 5, 1, 1, 1)});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        olvo::_log::setPath(c.path.c_str());
        // Both cases end with an empty path, so a missing folder is neither created nor
        // remembered.
        EXPECT_STREQ(olvo::_log::getPath(), "");
        testing::internal::CaptureStderr();
        EXPECT_NO_THROW(log()->warn("w"));
        EXPECT_NO_THROW(log()->err("e"));
        EXPECT_NO_THROW(log()->critical("c"));
        char text[] = "direct";
        EXPECT_NO_THROW(log()->writelog(olvo::_log::log_warn, text));
        // With logging off a line is dropped without a message, unlike a file that can't be
        // opened, which is reported on stderr.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(entriesIn(root), 0u);
    }
    // A later call with an existing folder switches it on again.
    olvo::_log::setPath(root.c_str());
    log()->warn("back");
    EXPECT_EQ(slurp(root + "/202603/05.log"), "[01:01:01] w back\n");
}

// ---- failures --------------------------------------------------------------------

TEST_F(DailyLogTest, UnopenableFileIsReportedOnStderrAndNotRaisedByTheLevels)
{
    // A link at the day file's or the month folder's name points at
    // root/victim, a file or a folder that must come out unchanged.
    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas can't capture and receive the root as an
        // argument. An ASSERT inside one leaves just that lambda.
        void (*spoil)(const std::string& root);
    };
    const Case cases[] = {
        {"day file is a folder",
         [](const std::string& r) {
             mkdir((r + "/202603").c_str(), 0700);
             // A folder under the file's name can't be opened for writing.
             mkdir((r + "/202603/05.log").c_str(), 0700);
         }},
        {"root removed after start-up", [](const std::string& r) { removeTree(r); }},
        {"day file is a link to another file",
         [](const std::string& r) {
             std::ofstream(r + "/victim") << "precious\n";
             mkdir((r + "/202603").c_str(), 0700);
             ASSERT_EQ(symlink((r + "/victim").c_str(), (r + "/202603/05.log").c_str()), 0);
         }},
        {"day file is a link to no file yet",
         [](const std::string& r) {
             mkdir((r + "/202603").c_str(), 0700);
             // The target doesn't exist, so an open that followed the link would create
             // root/victim.
             ASSERT_EQ(symlink((r + "/victim").c_str(), (r + "/202603/05.log").c_str()), 0);
         }},
        {"day file is a FIFO",
         [](const std::string& r) {
             mkdir((r + "/202603").c_str(), 0700);
             // Opening a FIFO for writing without a reader normally blocks; a logger that waited
             // here would hang the test.
             mkfifo((r + "/202603/05.log").c_str(), 0600);
         }},
        {"month folder is a link to another folder",
         [](const std::string& r) {
             mkdir((r + "/victim").c_str(), 0700);
             ASSERT_EQ(symlink((r + "/victim").c_str(), (r + "/202603").c_str()), 0);
         }},
    };
    setReadings({utc(2026, 3, 5, 1, 1, 1)});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Comes before spoil because setPath wants an existing folder: in the "root removed" case
        // the path has to be accepted first and the folder vanish afterwards.
        olvo::_log::setPath(root.c_str());
        c.spoil(root);
        struct stat victimBefore;
        // lstat looks at the name itself. victimBefore is filled only when this succeeds, so
        // hadVictim is tested first wherever it is used below.
        const bool hadVictim = lstat((root + "/victim").c_str(), &victimBefore) == 0;
        // The message names the root, not the day file, so one text fits all the cases.
        const std::string expected = "can't open _log file[" + root + "]";

        testing::internal::CaptureStderr();
        EXPECT_NO_THROW(log()->warn("w %d", 1));
        EXPECT_NO_THROW(log()->err("e"));
        EXPECT_NO_THROW(log()->critical("c"));
        const std::string err = testing::internal::GetCapturedStderr();
        // One report for each of the three calls, each ended by CR LF; the text that writelog
        // raises has no line end.
        EXPECT_EQ(err, expected + "\r\n" + expected + "\r\n" + expected + "\r\n");

        // writelog itself still raises the text, and releases its lock.
        char text[] = "direct";
        bool raised = false;
        try {
            log()->writelog(olvo::_log::log_warn, text);
        } catch (char* failure) {
            // The handler type has to match what is thrown: char* here, as a const char* wouldn't
            // be caught.
            raised = true;
            EXPECT_EQ(std::string(failure), expected);
        }
        EXPECT_TRUE(raised);
        testing::internal::CaptureStderr();
        // A lock still held after the exception would make this call hang.
        log()->warn("again");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), expected + "\r\n");

        // Nothing was written or made through a link.
        struct stat victimAfter;
        // For the link to no file, this shows that victim still doesn't exist.
        EXPECT_EQ(lstat((root + "/victim").c_str(), &victimAfter) == 0, hadVictim);
        if (hadVictim && S_ISREG(victimBefore.st_mode)) {
            EXPECT_EQ(slurp(root + "/victim"), "precious\n");
        }
        if (hadVictim && S_ISDIR(victimBefore.st_mode)) {
            EXPECT_EQ(entriesIn(root + "/victim"), 0u);
        }

        removeTree(root);
        // The next case needs the root again, empty and under the same name.
        mkdir(root.c_str(), 0700);
    }
}

TEST_F(DailyLogTest, ReadOnlyDayFileDropsTheLineSilently)
{
    setReadings({utc(2026, 3, 5, 1, 1, 1)});
    // Creates the day file while it can still be written, so the child meets an existing file.
    log()->warn("kept");
    const std::string day = root + "/202603/05.log";
    ASSERT_EQ(chmod(day.c_str(), 0444), 0);
    // The writer below must reach the file to find it read-only.
    ASSERT_EQ(chmod(root.c_str(), 0755), 0);
    ASSERT_EQ(chmod((root + "/202603").c_str(), 0755), 0);

    // Root may write any file, so the writer runs as an unprivileged user.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first: once the user id is given up, the process may no longer change its
        // group.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
            _exit(3);
        }
        testing::internal::CaptureStderr();
        try {
            log()->warn("lost");
            log()->critical("lost too");
        } catch (...) {
            _exit(2);
        }
        // The exit status tells the parent what happened: 0 for silence, 1 for text on stderr, 2
        // for an exception, 3 when the privileges couldn't be dropped. _exit keeps the child from
        // running TearDown and the exit handlers, which would delete the parent's folder.
        _exit(testing::internal::GetCapturedStderr().empty() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(slurp(day), "[01:01:01] w kept\n");
}

// ---- the earlier edition's variants -------------------------------------------------

TEST_F(DailyLogTest, ConsoleEchoShowsEveryWrittenLineWithCrLf)
{
    setReadings({utc(2026, 3, 5, 13, 5, 9)});
    olvo::_log::setConsoleEcho(true);
    testing::internal::CaptureStdout();
    log()->critical("Can't mount the drive");
    // With the path empty nothing is written, and the echo follows what is written, so the second
    // line must not appear on the console.
    olvo::_log::setPath("");
    log()->critical("not shown");
    // The console line ends in CR LF while the same line in the file ends in LF alone.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[13:05:09] c Can't mount the drive\r\n");
    EXPECT_EQ(slurp(root + "/202603/05.log"), "[13:05:09] c Can't mount the drive\n");
}

TEST_F(DailyLogTest, MonthFolderTakesTheChosenModeLessTheUmask)
{
    setReadings({utc(2026, 3, 5, 1, 1, 1)});
    const mode_t mask = umask(0027);
    olvo::_log::setFolderMode(0770);
    log()->warn("x");
    // Restored before the first ASSERT, which could leave the test with the mask still changed.
    umask(mask);
    struct stat info;
    ASSERT_EQ(stat((root + "/202603").c_str(), &info), 0);
    // 0770 with the bits of 0027 taken away is 0750. The & drops the file type bits from st_mode.
    EXPECT_EQ(info.st_mode & 07777, 0750u);
}

TEST_F(DailyLogTest, NewDayFileHasMode0644WhateverTheUmask)
{
    const mode_t masks[] = {0, 0077, 0022};
    int day = 1;
    for (mode_t mask : masks) {
        SCOPED_TRACE(mask);
        // Each mask gets a day of its own, 01 to 03, so that each round creates a new file.
        setReadings({utc(2026, 3, day, 1, 1, 1)});
        const mode_t old = umask(mask);
        log()->warn("x");
        umask(old);
        char name[32];
        snprintf(name, sizeof name, "/202603/%02d.log", day++);
        struct stat info;
        ASSERT_EQ(lstat((root + name).c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        // Under 0077, creating the file with mode 0644 would by itself leave 0600, so the mode has
        // to be set independently of the umask.
        EXPECT_EQ(info.st_mode & 07777, 0644u);
    }
    // An existing day file is appended to and keeps its mode.
    setReadings({utc(2026, 3, 1, 2, 2, 2)});
    ASSERT_EQ(chmod((root + "/202603/01.log").c_str(), 0600), 0);
    log()->warn("y");
    EXPECT_EQ(slurp(root + "/202603/01.log"), "[01:01:01] w x\n[02:02:02] w y\n");
    struct stat info;
    ASSERT_EQ(stat((root + "/202603/01.log").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

// ---- threads ----------------------------------------------------------------------

TEST_F(DailyLogTest, ConcurrentLinesNeverInterleave)
{
    olvo::_log::setClock(nullptr);  // the system clock, read from every thread
    const int threads = 6;
    const int lines = 40;
    // 6 threads of 40 lines make 240 lines, all through the one shared instance.
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; t++) {
        workers.emplace_back([t] {
            for (int i = 0; i < lines; i++) {
                olvo::_log::instance()->warn("thread %d line %d %s", t, i,
                                             "padding-padding-padding-padding");
            }
        });
    }
    for (std::thread& w : workers) {
        w.join();
    }
    // Reads all the files, as a run across midnight spreads the lines over two days.
    const std::vector<std::string> written = allLines(root);
    ASSERT_EQ(written.size(), static_cast<size_t>(threads * lines));
    std::vector<std::vector<bool>> seen(threads, std::vector<bool>(lines, false));
    for (const std::string& line : written) {
        int h, m, s, t, i;
        char tail[64];
        // A line broken into by another wouldn't fill all six fields. %63s leaves room for the
        // closing zero in tail.
        ASSERT_EQ(sscanf(line.c_str(), "[%2d:%2d:%2d] w thread %d line %d %63s", &h, &m, &s, &t, &i,
                         tail),
                  6)
            << line;
        // Keeps a garbled number from indexing outside seen.
        ASSERT_TRUE(t >= 0 && t < threads && i >= 0 && i < lines) << line;
        EXPECT_STREQ(tail, "padding-padding-padding-padding");
        seen[t][i] = true;
    }
    for (int t = 0; t < threads; t++) {
        for (int i = 0; i < lines; i++) {
            // 240 lines were read and there are 240 pairs of thread and line, so if each pair was
            // seen, none was lost or written twice.
            EXPECT_TRUE(seen[t][i]) << t << " " << i;
        }
    }
}

}  // namespace
