// The remote file's metadata requests that the drive's callbacks do not
// reach directly: file information, sizes, times, end of file, the file
// pointer, deletability and the list of open files.
#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "drive_fixture.h"

namespace drivetest {
namespace {

using drelTransfer::DrelFile;

// Exercises the metadata calls of the remote file object against a simulated appliance and checks
// both ends of each exchange. A test prepares files in the directory behind the appliance, makes
// the call, then compares the returned value with the expected one and, where the wire form
// matters, with the fields recorded in the journal. The journal and the armed faults outlast a
// single call, so the journal is cleared just before the requests to be counted. Most calls go
// through the drive's own file object; tests that need an open handle build a separate one.
class DrelFileTest : public DriveTest {
protected:
    DrelFile& file() { return drive->drelFile; }
};

TEST_F(DrelFileTest, FileInformationFromTheAppliance) {
    put("/plain.txt", "plain");
    put("/locked-down.txt", "ro");
    ASSERT_EQ(::chmod(local("/locked-down.txt").c_str(), 0444), 0);
    ASSERT_EQ(::mkdir(local("/folder").c_str(), 0755), 0);
    // The size is 1 * 2^32 + 0xC0000005. The low half has its top bit set, so a signed conversion
    // of either half would show up in the comparison.
    sparse("/huge", 0x1C0000005LL);
    struct Row {
        const char* path;
        // The file type bits of st_mode, with permission bits expected only for the read-only
        // file: 0x8000 | 0444 (0x124) = 0x8124.
        unsigned int attributes;
        unsigned long long sizeHigh, sizeLow;
    } rows[] = {
        {"/plain.txt", 0x8000, 0, 5},
        {"/locked-down.txt", 0x8124, 0, 2},
        {"/folder", 0x4000, 0, 0},
        {"/huge", 0x8000, 1, 0xC0000005ULL},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.path);
        sim().clearJournal();
        olvo::smartPtr<DrelFile::FileInformation> info(file().getFileInformation("", r.path, nullptr));
        ASSERT_NE(info.getPtr(), nullptr);
        EXPECT_EQ(info->fileAttributes, r.attributes);
        EXPECT_EQ(file().getFileAttributes(r.path), static_cast<long>(r.attributes));
        struct stat st;
        ASSERT_EQ(stat(local(r.path).c_str(), &st), 0);
        // The appliance sends local calendar times; they come back as the
        // same instants.
        EXPECT_EQ(info->lastWriteTime, static_cast<long long>(st.st_mtime));
        EXPECT_EQ(info->lastAccessTime, static_cast<long long>(st.st_atime));
        // st_ctime is the time of the last inode change, so the chmod above moves it too.
        EXPECT_EQ(info->createTime, static_cast<long long>(st.st_ctime));
        EXPECT_FALSE(info->isLocked);
        EXPECT_FALSE(info->isSymlink);
        // The size reported for a folder is not compared; the zeros in its row are placeholders.
        if (r.attributes != 0x4000) {
            EXPECT_EQ(info->fileSizeHigh, r.sizeHigh);
            EXPECT_EQ(info->fileSizeLow, r.sizeLow);
        }
        // Cleared at the start of the row, the journal has this row's first request at index 0.
        std::vector<Json> g101 = entries("G101");
        ASSERT_FALSE(g101.empty());
        EXPECT_EQ(g101[0]["fields"]["vPath"].str(), r.path);
        EXPECT_EQ(g101[0]["fields"]["vSessionId"].str(), sessionId());
    }
    EXPECT_EQ(file().getFileInformation("", "/missing", nullptr), nullptr);
    // Zero can stand for a missing path because the existing entries above all have a type bit
    // set.
    EXPECT_EQ(file().getFileAttributes("/missing"), 0);
}

TEST_F(DrelFileTest, SizeInfoJoinsTheHalvesUnsigned) {
    struct Row {
        const char* storage;
        // 6442450944 is 1 * 2^32 + 0x80000000: a low half taken as signed would lose 2^32 and give
        // 2147483648. The total is the sum of the other two.
        long long freeSize, usedSize, totalSize;
    } rows[] = {
        {R"({"storage": {"free": 3000000000, "used": 1000}})", 3000000000LL, 1000, 3000001000LL},
        {R"({"storage": {"free": 6442450944, "used": 2147483649}})", 6442450944LL, 2147483649LL,
         8589934593LL},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.storage);
        sim().set(r.storage);
        olvo::smartPtr<DrelFile::SizeInfo> info(file().getSizeInfo("/"));
        ASSERT_NE(info.getPtr(), nullptr);
        EXPECT_EQ(info->freeSize, r.freeSize);
        EXPECT_EQ(info->usedSize, r.usedSize);
        EXPECT_EQ(info->totalSize, r.totalSize);
    }
    EXPECT_EQ(file().getSizeInfo("/no/such/folder"), nullptr);
}

TEST_F(DrelFileTest, FileTimesGoOutAsUtcCalendarFields) {
    put("/t.txt", "t");
    // The times are passed as creation, last access, last write, in seconds since 1970. Three
    // distinct values make a swapped pair visible.
    ASSERT_TRUE(file().setFileTime("/t.txt", 0, 1000000000, 1700000000));
    std::vector<Json> s102 = entries("S102");
    ASSERT_EQ(s102.size(), 1u);
    const Json& f = s102[0]["fields"];
    struct Group {
        const char* prefix;
        int year, month, day, hour, minute, second;
    } groups[] = {
        {"vCreate", 1970, 1, 1, 0, 0, 0},
        {"vLastAccess", 2001, 9, 9, 1, 46, 40},
        {"vLastWrite", 2023, 11, 14, 22, 13, 20},
    };
    for (const Group& g : groups) {
        std::string p = g.prefix;
        EXPECT_EQ(f[p + "_Year"].integer(), g.year) << p;
        EXPECT_EQ(f[p + "_Month"].integer(), g.month) << p;
        EXPECT_EQ(f[p + "_Day"].integer(), g.day) << p;
        EXPECT_EQ(f[p + "_Hour"].integer(), g.hour) << p;
        EXPECT_EQ(f[p + "_Minute"].integer(), g.minute) << p;
        EXPECT_EQ(f[p + "_Second"].integer(), g.second) << p;
    }
    struct stat st;
    ASSERT_EQ(stat(local("/t.txt").c_str(), &st), 0);
    // Only these two are read back from the file, since POSIX offers no call to set st_ctime.
    EXPECT_EQ(st.st_mtime, 1700000000);
    EXPECT_EQ(st.st_atime, 1000000000);
    // One exchange without retry: a closed connection is a failure at once.
    sim().fault("S102", "close_before", 1);
    sim().clearJournal();
    // The fault is spent after one request, so a hidden second attempt would succeed and turn this
    // result true.
    EXPECT_FALSE(file().setFileTime("/t.txt", 0, 0, 0));
    EXPECT_EQ(entries("S102").size(), 1u);
}

TEST_F(DrelFileTest, EndOfFileDeletabilityAndTheFilePointer) {
    put("/e.txt", "0123456789");
    // The low half of the size comes first, then the high half: 3 + 0 * 2^32 cuts ten bytes to
    // three.
    EXPECT_TRUE(file().setEndOfFile("/e.txt", 3, 0));
    EXPECT_EQ(content("/e.txt"), "012");
    EXPECT_FALSE(file().setEndOfFile("/missing/e.txt", 3, 0));
    EXPECT_TRUE(file().isCanBeDeleted("/e.txt"));
    EXPECT_FALSE(file().isCanBeDeleted("/"));
    EXPECT_FALSE(file().isCanBeDeleted("/missing"));

    // The file pointer of an open file, sent with the handle's low word.
    DrelFile open("", LockHandler::instance()->findServerInfo('A'), "/e.txt", false, true);
    ASSERT_TRUE(open.openFile(nullptr, true));
    // A handle above 32 bits is needed here; with a smaller one the low word would equal the whole
    // and the checks below would prove nothing.
    EXPECT_GT(open.handle, 1LL << 32);
    // Low half first again: 0x1 * 2^32 + 0x10 = 0x100000010.
    EXPECT_EQ(open.setFilePointer(0x10, 0x1), 0x100000010LL);
    std::vector<Json> s101 = entries("S101");
    ASSERT_EQ(s101.size(), 1u);
    EXPECT_EQ(s101[0]["fields"]["vHandle"].integer(), open.handle & 0xFFFFFFFFLL);
    EXPECT_EQ(open.getFileHandle(), static_cast<int>(open.handle & 0xFFFFFFFFLL));

    // Must run before the close below, while the file is still open at the appliance.
    char* files = file().getUsingFiles();
    ASSERT_NE(files, nullptr);
    EXPECT_EQ(std::string(files), "/e.txt");
    EXPECT_TRUE(open.close(0, 0, 0));
    EXPECT_FALSE(open.isOpened());
    // Closing again sends nothing.
    sim().clearJournal();
    EXPECT_TRUE(open.close(0, 0, 0));
    EXPECT_TRUE(entries("C201").empty());
}

TEST_F(DrelFileTest, OpenSendsTheUpperCasedNameHash) {
    put("/h.txt", "h");
    struct Row {
        const char* processName;
        // No name gives 0, while an empty name gives the bare seed 5381. For "ab": 5381 * 33 + 65
        // = 177638, then 177638 * 33 + 66 = 5862120, the same as for "AB".
        long long hash;
    } rows[] = {
        {nullptr, 0},
        {"", 5381},
        // djb2 of "AB": (5381 * 33 + 'A') * 33 + 'B'
        {"ab", (5381LL * 33 + 'A') * 33 + 'B'},
        {"AB", (5381LL * 33 + 'A') * 33 + 'B'},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.processName != nullptr ? r.processName : "<none>");
        sim().clearJournal();
        DrelFile open("", LockHandler::instance()->findServerInfo('A'), "/h.txt", false, true);
        ASSERT_TRUE(open.openFile(r.processName, true));
        std::vector<Json> o101 = entries("O101");
        ASSERT_EQ(o101.size(), 1u);
        EXPECT_EQ(o101[0]["fields"]["vProcessHash"].integer(), r.hash);
    }
    // Each object above closed its file when it was destroyed.
    EXPECT_EQ(entries("C201").size(), 1u);
    EXPECT_EQ(sim().command("handles")["handles"].size(), 0u);
}

TEST_F(DrelFileTest, AListingIsFreedAlsoWhenItsCloseIsRefused) {
    put("/d/a", "a");
    drelTransfer::Network* net = file().getNetwork();
    DrelFile::FindInfo* find = file().findFirstFile(net, "/d", "*");
    ASSERT_NE(find, nullptr);
    // The first entry already arrives with the call that starts the listing.
    EXPECT_TRUE(find->found);
    EXPECT_EQ(std::string(find->name.get()), "a");
    sim().fault("F103", "refuse", 1);
    // The listing is gone even though the result is false, so it must not be used or closed again.
    EXPECT_FALSE(file().findClose(net, find));  // the sanitizer build sees a leak otherwise
    EXPECT_FALSE(file().findClose(net, nullptr));
}

} // namespace
} // namespace drivetest
