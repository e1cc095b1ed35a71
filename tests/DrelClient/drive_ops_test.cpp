// The drive's path operations against the simulated appliance: what goes on
// the wire, what comes back to FUSE and what the folder behind the storage
// holds afterwards.
#include <errno.h>
#include <fuse.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <fcntl.h>

#include <climits>
#include <cstdint>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "drive_fixture.h"

namespace drivetest {
namespace {

using Codes = std::vector<std::string>;

// ---------------------------------------------------------------- getattr

TEST_F(DriveTest, GetattrReportsTheAppliancesAttributes) {
    // The sizes probe how two 32-bit words are joined. 5000000000 is a high word of 1 and a low
    // word of 705032704, so losing the high word shows at once. 0x180000010 and 0x80000010 have a
    // low word of 0x80000010, which would turn the size negative or lower the high word if it were
    // widened as a signed number.
    struct Row {
        const char* name;
        std::function<void(DriveTest*)> prepare;
        const char* path;
        long long size;  // -1: a folder, size not checked
    } rows[] = {
        {"root folder", [](DriveTest*) {}, "/", -1},
        {"small file", [](DriveTest* t) { t->put("/a.txt", "hello"); }, "/a.txt", 5},
        {"file above 4 GiB", [](DriveTest* t) { t->sparse("/big", 5000000000LL); }, "/big", 5000000000LL},
        {"low word's top bit set",
         [](DriveTest* t) { t->sparse("/odd", 0x180000010LL); }, "/odd", 0x180000010LL},
        {"below 4 GiB, top bit set", [](DriveTest* t) { t->sparse("/half", 0x80000010LL); }, "/half",
         0x80000010LL},
    };
    for (Row& r : rows) {
        SCOPED_TRACE(r.name);
        r.prepare(this);
        sim().clearJournal();
        struct stat st;
        // Filled with a non-zero pattern so that a field getattr forgets to set cannot pass for
        // the 0 expected at the end of the loop.
        memset(&st, 0x5a, sizeof(st));
        ASSERT_EQ(drive->getattr(r.path, &st), 0);

        std::vector<Json> mac5 = entries("MAC5");
        // One getattr costs exactly one request; the ASSERT also guards the index on the next
        // line.
        ASSERT_EQ(mac5.size(), 1u);
        EXPECT_EQ(mac5[0]["fields"]["vPath"].str(), r.path);

        // The expected values come from the folder behind the simulated storage, so mode, link
        // count and times are checked against the real entry instead of fixed numbers.
        struct stat real;
        ASSERT_EQ(stat(local(r.path).c_str(), &real), 0);
        EXPECT_EQ(st.st_mode, real.st_mode);
        EXPECT_EQ(st.st_nlink, real.st_nlink);
        if (r.size >= 0) {
            EXPECT_EQ(st.st_size, r.size);
        }
        EXPECT_EQ(st.st_mtime, real.st_mtime);
        EXPECT_EQ(st.st_ctime, real.st_ctime);
        // Everything the appliance does not report stays 0.
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_gid, 0u);
        EXPECT_EQ(st.st_blocks, 0);
        EXPECT_EQ(st.st_mtim.tv_nsec, 0);
        EXPECT_EQ(st.st_atim.tv_nsec, 0);
    }
}

TEST_F(DriveTest, GetattrTellsAMissingEntryFromAnUnreachableAppliance) {
    // A refusal reads the same as a missing entry, while silence must not: -ENOENT would tell a
    // program that the file is gone when only the connection is. The unanswered row needs three
    // faults because the request is tried three times, and with fewer a later attempt would be
    // answered.
    struct Row {
        const char* name;
        std::function<void()> arm;
        int expected;
    } rows[] = {
        {"missing file", [] {}, -ENOENT},
        {"refused", [] { sim().fault("MAC5", "refuse", 1); }, -ENOENT},
        {"no answer in three attempts", [] { sim().fault("MAC5", "close_before", 3); }, -EIO},
    };
    for (Row& r : rows) {
        SCOPED_TRACE(r.name);
        r.arm();
        struct stat st;
        EXPECT_EQ(drive->getattr("/missing", &st), r.expected);
        // Faults that were not used up would otherwise hit the next row's request.
        sim().clearFaults();
    }
}

// ---------------------------------------------------------------- readdir

TEST_F(DriveTest, ReaddirListsTheFolderOrFails) {
    // The search reply itself brings the first name, and each F102 asks for one more until the end
    // is reported. Two entries therefore take two F102: one brings the second name, the other
    // finds the end. An empty folder needs none, and its filler gets no names at all, not even the
    // dot entries. A failed F101 opens no listing, so there is nothing to close; a failed F102
    // leaves one open, which must still be closed.
    struct Row {
        const char* name;
        std::function<void(DriveTest*)> prepare;
        const char* path;
        int result;
        std::vector<std::string> names;   // what the filler was given
        bool closed;  // an F103 was sent for the listing
        size_t nexts; // F102 requests
    } rows[] = {
        {"two files",
         [](DriveTest* t) {
             // Written in reverse, so the expected order a.txt, b.txt cannot come from the order
             // of creation.
             t->put("/d/b.txt", "b");
             t->put("/d/a.txt", "a");
         },
         "/d", 0, {".", "..", "a.txt", "b.txt"}, true, 2},
        {"a sub-folder and a file",
         [](DriveTest* t) {
             t->put("/e/sub/x", "x");
             t->put("/e/f", "f");
         },
         "/e", 0, {".", "..", "f", "sub"}, true, 2},
        {"empty folder",
         [](DriveTest* t) { ASSERT_EQ(::mkdir(t->local("/empty").c_str(), 0755), 0); }, "/empty", 0, {}, true, 0},
        {"missing folder: search refused", [](DriveTest*) {}, "/nowhere", -EACCES, {}, false, 0},
        {"search refused for an existing folder",
         [](DriveTest* t) {
             t->put("/h/a", "a");
             // Refuses the search although the folder exists, which shows that -EACCES follows
             // from the refusal and not from a check of the folder.
             sim().fault("F101", "refuse", 1);
         },
         "/h", -EACCES, {}, false, 0},
        {"search not answered",
         [](DriveTest* t) {
             t->put("/f/a", "a");
             sim().fault("F101", "close_before", 3);
         },
         "/f", -EIO, {}, false, 0},
        // The listing fails: the names handed over so far are not the
        // folder. An F102 that went out is not sent again: it would skip
        // an entry.
        {"next entry not answered",
         [](DriveTest* t) {
             t->put("/g/a", "a");
             t->put("/g/b", "b");
             // Three faults are armed but only one F102 may go out. A request that was retried
             // would show up as a higher count in nexts.
             sim().fault("F102", "close_before", 3);
         },
         "/g", -EIO, {".", "..", "a"}, true, 1},
        {"next entry carried out, its answer lost",
         [](DriveTest* t) {
             t->put("/i/a", "a");
             t->put("/i/b", "b");
             t->put("/i/c", "c");
             // Here the appliance does advance past b before the answer is lost. A second F102
             // would bring c, and the listing would look complete without b.
             sim().fault("F102", "close_before", 1, R"({"run": true})");
         },
         "/i", -EIO, {".", "..", "a"}, true, 1},
        {"next entry refused",
         [](DriveTest* t) {
             t->put("/j/a", "a");
             t->put("/j/b", "b");
             sim().fault("F102", "refuse", 1);
         },
         "/j", -EIO, {".", "..", "a"}, true, 1},
        {"next entry's length word cut to 12",
         [](DriveTest* t) {
             t->put("/k/a", "a");
             t->put("/k/b", "b");
             sim().fault("F102", "bad_length", 1, R"({"value": 12})");
         },
         "/k", -EIO, {".", "..", "a"}, true, 1},
        {"next entry cut off mid-frame",
         [](DriveTest* t) {
             t->put("/l/a", "a");
             t->put("/l/b", "b");
             sim().fault("F102", "close_mid", 1, R"({"bytes": 9})");
         },
         "/l", -EIO, {".", "..", "a"}, true, 1},
    };
    for (Row& r : rows) {
        SCOPED_TRACE(r.name);
        r.prepare(this);
        sim().clearJournal();
        Listing listing;
        EXPECT_EQ(drive->readdir(r.path, &listing, &recordName, 0, nullptr), r.result);
        // The names handed over before a failure stay with the filler, so the result code is what
        // tells the caller that the listing is incomplete.
        EXPECT_EQ(listing.names, r.names);

        std::vector<Json> f101 = entries("F101");
        ASSERT_FALSE(f101.empty());
        // The last F101 is the one that counts: an unanswered search leaves an entry for each
        // attempt, and only the last can have a usable reply.
        EXPECT_EQ(f101.back()["fields"]["vDir"].str(), r.path);
        EXPECT_EQ(f101.back()["fields"]["vFind"].str(), "*");
        EXPECT_EQ(entries("F102").size(), r.nexts);
        std::vector<Json> f103 = entries("F103");
        if (r.closed) {
            ASSERT_EQ(f103.size(), 1u);
            // The close must name the handle that the search reply gave out, since closing another
            // one would leave this listing open at the appliance.
            EXPECT_EQ(f103[0]["fields"]["vHandle"].integer(), f101.back()["reply"]["vHandle"].integer());
        } else {
            EXPECT_TRUE(f103.empty());
        }
        sim().clearFaults();
    }
    // Every listing that was opened was closed again.
    Json handles = sim().command("handles");
    EXPECT_EQ(handles["finds"].size(), 0u);
}

// ---------------------------------------------------------------- open, create, release

TEST_F(DriveTest, OpenChecksTheFileAndDefersTheApplianceOpen) {
    put("/doc.txt", "content");
    struct fuse_file_info fi;
    memset(&fi, 0, sizeof(fi));
    ASSERT_EQ(drive->open("/doc.txt", &fi), 0);
    // A non-zero fh marks an open context; the tests use 0 throughout to mean that there is none.
    EXPECT_NE(fi.fh, 0u);
    // Opening only looks up the attributes. The O101 is left to the first transfer, so a file that
    // is opened and released without one costs a single request.
    EXPECT_EQ(codes(), (Codes{"MAC5"}));
    EXPECT_EQ(entries("MAC5")[0]["fields"]["vPath"].str(), "/doc.txt");

    // Released without any transfer: nothing was opened, nothing to close.
    EXPECT_EQ(drive->release("/doc.txt", &fi), 0);
    // Release resets fh, so the structure no longer refers to the context that was given up.
    EXPECT_EQ(fi.fh, 0u);
    EXPECT_EQ(codes(), (Codes{"MAC5"}));
    // A release without file information is accepted as a no-op and reports success.
    EXPECT_EQ(drive->release("/doc.txt", nullptr), 0);
}

// An open that fails must leave fh at 0, because FUSE sends no release for it and a context made
// here would stay in the drive's count of open files.
TEST_F(DriveTest, OpenFailures) {
    struct Row {
        const char* name;
        std::function<void()> arm;
        int expected;
    } rows[] = {
        {"missing file", [] {}, -ENOENT},
        {"attributes refused", [] { sim().fault("MAC5", "refuse", 1); }, -ENOENT},
        {"attributes not answered", [] { sim().fault("MAC5", "close_before", 3); }, -EIO},
    };
    for (Row& r : rows) {
        SCOPED_TRACE(r.name);
        r.arm();
        sim().clearJournal();
        struct fuse_file_info fi;
        memset(&fi, 0, sizeof(fi));
        EXPECT_EQ(drive->open("/missing.txt", &fi), r.expected);
        EXPECT_EQ(fi.fh, 0u);
        EXPECT_TRUE(entries("O101").empty());
        sim().clearFaults();
    }
}

// Unlike open, create does its work at the appliance at once: the file has to exist when the call
// returns, even if nothing is written later.
TEST_F(DriveTest, CreateMakesTheFileOnTheAppliance) {
    struct fuse_file_info fi;
    memset(&fi, 0, sizeof(fi));
    ASSERT_EQ(drive->create("/new.txt", S_IFREG | 0644, &fi), 0);
    EXPECT_NE(fi.fh, 0u);
    std::vector<Json> c102 = entries("C102");
    ASSERT_EQ(c102.size(), 1u);
    const Json& f = c102[0]["fields"];
    EXPECT_EQ(f["vPath"].str(), "/new.txt");
    EXPECT_FALSE(f["vReadOnly"].truth());
    EXPECT_FALSE(f["vExistOnly"].truth());
    EXPECT_FALSE(f["vIsDirectory"].truth());
    EXPECT_TRUE(f["vSilenceCreate"].truth());
    EXPECT_EQ(f["vSessionId"].str(), sessionId());
    // The comparison above would also pass if both sides were empty, so the session itself is
    // checked as well.
    EXPECT_FALSE(sessionId().empty());
    EXPECT_TRUE(exists("/new.txt"));
    EXPECT_EQ(content("/new.txt"), "");
    EXPECT_EQ(drive->release("/new.txt", &fi), 0);

    // An existing file is created again without losing its content.
    put("/kept.txt", "keep me");
    memset(&fi, 0, sizeof(fi));
    // With vExistOnly false the same request serves both cases: it makes a missing file and
    // accepts one that is there, whose content must survive.
    ASSERT_EQ(drive->create("/kept.txt", S_IFREG | 0644, &fi), 0);
    EXPECT_EQ(content("/kept.txt"), "keep me");
    EXPECT_EQ(drive->release("/kept.txt", &fi), 0);
}

// The question mark is caught before anything is sent. A refusal must become -EACCES whatever code
// it carries: passing a code of 0 through would look like success to FUSE. Only a missing answer
// gives -EIO.
TEST_F(DriveTest, CreateFailures) {
    struct Row {
        const char* name;
        const char* path;
        std::function<void()> arm;
        int expected;
        bool sent;  // a C102 went out
    } rows[] = {
        {"question mark in the path", "/what?.txt", [] {}, -EACCES, false},
        {"refused with the code 0", "/r.txt", [] { sim().fault("C102", "refuse", 1); }, -EACCES, true},
        {"refused by the appliance", "/nodir/x.txt", [] {}, -EACCES, true},
        {"not answered", "/n.txt", [] { sim().fault("C102", "close_before", 3); }, -EIO, true},
    };
    for (Row& r : rows) {
        SCOPED_TRACE(r.name);
        r.arm();
        sim().clearJournal();
        struct fuse_file_info fi;
        memset(&fi, 0, sizeof(fi));
        EXPECT_EQ(drive->create(r.path, S_IFREG | 0644, &fi), r.expected);
        EXPECT_EQ(fi.fh, 0u);
        EXPECT_EQ(entries("C102").empty(), !r.sent);
        // Holds for the unanswered row too, because close_before drops the connection before the
        // request is carried out.
        EXPECT_FALSE(exists(r.path));
        sim().clearFaults();
    }
}

// The appliance's create requests carry no mode: a file or folder asked for
// with other permission bits than the appliance gives (0644, 0755) gets
// them by a CHMD right after; the usual ones cost no request. A CHMD that
// fails fails the call.
TEST_F(DriveTest, CreatedEntriesGetTheModeAskedFor) {
    // When the CHMD is refused the entry is not taken back: the call fails with -1, yet the file
    // stays with 0644 or the folder with 0755. A mode of 0000 is a real request for no rights and
    // must not be read as "no mode given".
    struct Row {
        const char* name;
        bool folder;
        mode_t mode;                      // as FUSE hands it over
        std::function<void()> arm;
        int expected;
        std::vector<std::string> codes;   // the requests sent
        mode_t onAppliance;               // permission bits afterwards
    } rows[] = {
        {"a file as the appliance makes it", false, S_IFREG | 0644, [] {}, 0, {"C102"}, 0644},
        {"a private file", false, S_IFREG | 0600, [] {}, 0, {"C102", "CHMD"}, 0600},
        {"a file with wider rights", false, S_IFREG | 0664, [] {}, 0, {"C102", "CHMD"}, 0664},
        {"a file with no rights", false, S_IFREG | 0000, [] {}, 0, {"C102", "CHMD"}, 0000},
        {"a file whose CHMD is refused", false, S_IFREG | 0600, [] { sim().fault("CHMD", "refuse", 1); }, -1,
         {"C102", "CHMD"}, 0644},
        {"a folder as the appliance makes it", true, 0755, [] {}, 0, {"C101"}, 0755},
        {"a private folder", true, 0700, [] {}, 0, {"C101", "CHMD"}, 0700},
        {"a shared folder with the sticky bit", true, 01777, [] {}, 0, {"C101", "CHMD"}, 01777},
        {"a folder whose CHMD is refused", true, 0700, [] { sim().fault("CHMD", "refuse", 1); }, -1,
         {"C101", "CHMD"}, 0755},
    };
    int n = 0;
    for (Row& r : rows) {
        SCOPED_TRACE(r.name);
        // A fresh name for each row, since the mkdir of a folder that exists is refused and an old
        // file would keep its earlier mode.
        const std::string path = "/mode" + std::to_string(n++);
        r.arm();
        // The free-space answer is cached on the fake clock.
        ASSERT_TRUE(drive->isSpaceAvail(0));
        // Cleared after the free-space check above, so that its G102 does not turn up among the
        // codes compared below.
        sim().clearJournal();
        struct fuse_file_info fi;
        memset(&fi, 0, sizeof(fi));
        int result = r.folder ? drive->mkdir(path.c_str(), r.mode) : drive->create(path.c_str(), r.mode, &fi);
        EXPECT_EQ(result, r.expected);
        // Only a file that was created successfully gets a context. mkdir is not handed fi, and a
        // file whose CHMD failed must not leave a context behind, because no release would follow.
        EXPECT_EQ(fi.fh != 0, !r.folder && r.expected == 0);
        EXPECT_EQ(codes(), r.codes);
        std::vector<Json> chmd = entries("CHMD");
        if (!chmd.empty()) {
            // The file type bits are masked off before sending: S_IFREG | 0600 goes out as 0600.
            // The mask keeps the sticky bit, so 01777 goes out whole.
            EXPECT_EQ(chmd[0]["fields"]["vMode"].integer(), static_cast<long long>(r.mode & 07777));
        }
        struct stat st;
        // Reads only the entry's attributes, which works for the file with mode 0000 as well,
        // where opening it could fail.
        ASSERT_EQ(lstat(local(path).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, r.onAppliance);
        if (fi.fh != 0) {
            EXPECT_EQ(drive->release(path.c_str(), &fi), 0);
        }
        sim().clearFaults();
    }
}

// When the FUSE loop ends on a signal, the library sends no release: the
// files still open are closed at the appliance with their totals, and only
// those; a file released before is not closed twice, one never opened at the
// appliance sends nothing, and a late release of a context closed this way
// touches nothing.
TEST_F(DriveTest, FilesLeftOpenAtTheLoopsEndAreClosedWithTheirTotals) {
    // The four files cover four states at the loop's end: read from, written to, opened without a
    // transfer, and already released.
    put("/r.txt", "read me");
    put("/w.txt", "");
    put("/idle.txt", "idle");
    put("/done.txt", "done");
    struct fuse_file_info r, w, idle, done;
    for (struct fuse_file_info* fi : {&r, &w, &idle, &done})
        memset(fi, 0, sizeof(*fi));
    ASSERT_EQ(drive->open("/r.txt", &r), 0);
    ASSERT_EQ(drive->open("/w.txt", &w), 0);
    ASSERT_EQ(drive->open("/idle.txt", &idle), 0);
    ASSERT_EQ(drive->open("/done.txt", &done), 0);
    char buf[16];
    // The buffer holds 16 bytes and the file 7, so the read stops at the end of the file; the 7 is
    // the read total expected in the close.
    ASSERT_EQ(drive->read("/r.txt", buf, sizeof buf, 0, &r), 7);
    ASSERT_EQ(drive->write("/w.txt", "abc", 3, 0, &w), 3);
    ASSERT_EQ(drive->read("/done.txt", buf, sizeof buf, 0, &done), 4);
    ASSERT_EQ(drive->release("/done.txt", &done), 0);
    // The two counts differ on purpose. The drive still has contexts for r, w and idle, while the
    // appliance has handles only for r and w, because idle never got as far as an O101.
    EXPECT_EQ(drive->openFileCount(), 3u);
    EXPECT_EQ(sim().command("handles")["handles"].size(), 2u);

    // A close request names only the handle, so the path behind each close is looked up through
    // the replies to the opens. This must be read before the journal is cleared.
    std::map<long long, std::string> opened;  // appliance handle -> path
    for (const Json& e : entries("O101"))
        opened[e["reply"]["vHandle"].integer()] = e["fields"]["vPath"].str();
    sim().clearJournal();

    drive->closeAllFiles();
    EXPECT_EQ(drive->openFileCount(), 0u);
    std::vector<Json> closes = entries("C201");
    // Two closes for three contexts: the idle one is dropped on the drive's side alone.
    ASSERT_EQ(closes.size(), 2u);
    // Keyed by path, with the bytes read first and the bytes written second. The map makes the
    // check independent of the order in which the files are closed.
    std::map<std::string, std::pair<long long, long long>> totals;
    for (const Json& c : closes) {
        EXPECT_TRUE(c["result"].truth());
        const Json& f = c["fields"];
        totals[opened[f["vHandle"].integer()]] = {f["vReadAmount"].integer(), f["vWriteAmount"].integer()};
    }
    EXPECT_EQ(totals, (std::map<std::string, std::pair<long long, long long>>{{"/r.txt", {7, 0}},
                                                                              {"/w.txt", {0, 3}}}));
    EXPECT_EQ(sim().command("handles")["handles"].size(), 0u);

    sim().clearJournal();
    // closeAllFiles is not handed r, so this release comes with whatever fh r was left with. It
    // must notice that the context is gone, report success and send no second close.
    EXPECT_EQ(drive->release("/r.txt", &r), 0);
    // A second run finds nothing open and must send nothing either.
    drive->closeAllFiles();
    EXPECT_TRUE(codes().empty());
}

// ---------------------------------------------------------------- folders, removal, moves

TEST_F(DriveTest, MkdirRmdirUnlinkRename) {
    put("/old.txt", "moved");
    put("/taken.txt", "stays");
    put("/full/inner", "x");
    put("/other/o", "o");
    put("/busy/inner", "b");
    // The rows share one storage and build on each other. /made is created, refused a second time
    // and removed; /full cannot be removed while inner is in it, and the unlink row then takes
    // inner away; the content of /old.txt moves on to /new.txt and then to /taken.txt, which the
    // last row looks for. Moving or removing a row changes what the later ones find.
    struct Row {
        const char* name;
        std::function<int(DriveHandler*)> op;
        int expected;
        const char* code;  // the one request sent (null: none)
        std::function<void(DriveTest*)> check;
    } rows[] = {
        {"mkdir", [](DriveHandler* d) { return d->mkdir("/made", 0755); }, 0, "C101",
         [](DriveTest* t) {
             struct stat st;
             ASSERT_EQ(stat(t->local("/made").c_str(), &st), 0);
             EXPECT_TRUE(S_ISDIR(st.st_mode));
             const Json f = t->entries("C101")[0]["fields"];
             EXPECT_EQ(f["vDir"].str(), "/made");
             EXPECT_EQ(f["vSessionId"].str(), t->sessionId());
         }},
        {"mkdir of an existing folder", [](DriveHandler* d) { return d->mkdir("/made", 0755); }, -EACCES, "C101",
         [](DriveTest*) {}},
        {"mkdir with a question mark", [](DriveHandler* d) { return d->mkdir("/what?", 0755); }, -EACCES, nullptr,
         [](DriveTest* t) { EXPECT_FALSE(t->exists("/what?")); }},
        {"rmdir", [](DriveHandler* d) { return d->rmdir("/made"); }, 0, "D101",
         [](DriveTest* t) {
             EXPECT_FALSE(t->exists("/made"));
             const Json f = t->entries("D101")[0]["fields"];
             EXPECT_EQ(f["vPath"].str(), "/made");
             EXPECT_EQ(f["vSessionId"].str(), t->sessionId());
             // Deleting a folder and deleting a file go out as the same D101, and force stays off,
             // so a folder with content is refused by the appliance instead of being emptied.
             EXPECT_TRUE(f["vSilenceDelete"].truth());
             EXPECT_FALSE(f["vForceDelete"].truth());
             EXPECT_EQ(f["vTrashFolder"].str(), "");
             EXPECT_EQ(f["vMountedPath"].str(), "");
             EXPECT_EQ(f["vClientMountedLetter"].str(), "");
         }},
        {"rmdir of a folder that is not empty", [](DriveHandler* d) { return d->rmdir("/full"); }, -EACCES, "D101",
         [](DriveTest* t) { EXPECT_TRUE(t->exists("/full/inner")); }},
        {"unlink", [](DriveHandler* d) { return d->unlink("/full/inner"); }, 0, "D101",
         [](DriveTest* t) {
             EXPECT_FALSE(t->exists("/full/inner"));
             EXPECT_TRUE(t->entries("D101")[0]["fields"]["vSilenceDelete"].truth());
         }},
        {"unlink of a missing file", [](DriveHandler* d) { return d->unlink("/none"); }, -EACCES, "D101",
         [](DriveTest*) {}},
        {"rename", [](DriveHandler* d) { return d->rename("/old.txt", "/new.txt"); }, 0, "M101",
         [](DriveTest* t) {
             EXPECT_FALSE(t->exists("/old.txt"));
             EXPECT_EQ(t->content("/new.txt"), "moved");
             const Json f = t->entries("M101")[0]["fields"];
             EXPECT_EQ(f["vOldPath"].str(), "/old.txt");
             EXPECT_EQ(f["vNewPath"].str(), "/new.txt");
             EXPECT_EQ(f["vOldClientMountedLetter"].str(), "A");
             EXPECT_EQ(f["vNewClientMountedLetter"].str(), "A");
             // rename(2) replaces an existing target (editors save that way).
             EXPECT_TRUE(f["vReplaceExisting"].truth());
             EXPECT_TRUE(f["vSilenceMove"].truth());
             EXPECT_EQ(f["vSessionId"].str(), t->sessionId());
         }},
        {"rename onto an existing file replaces it",
         [](DriveHandler* d) { return d->rename("/new.txt", "/taken.txt"); }, 0, "M101",
         [](DriveTest* t) {
             EXPECT_FALSE(t->exists("/new.txt"));
             EXPECT_EQ(t->content("/taken.txt"), "moved");
         }},
        {"rename of a folder onto a folder that is not empty",
         [](DriveHandler* d) { return d->rename("/other", "/busy"); }, -EACCES, "M101",
         [](DriveTest* t) {
             EXPECT_EQ(t->content("/other/o"), "o");
             EXPECT_EQ(t->content("/busy/inner"), "b");
         }},
        {"rename not answered",
         [](DriveHandler* d) {
             // Armed inside the operation, after the loop has cleared the journal. A rename that
             // gets no answer reports -EACCES, unlike getattr, open and create, where silence
             // gives -EIO.
             sim().fault("M101", "close_before", 3);
             return d->rename("/taken.txt", "/elsewhere.txt");
         },
         -EACCES, "M101",
         [](DriveTest* t) {
             EXPECT_EQ(t->content("/taken.txt"), "moved");
             EXPECT_FALSE(t->exists("/elsewhere.txt"));
         }},
    };
    for (Row& r : rows) {
        SCOPED_TRACE(r.name);
        sim().clearJournal();
        EXPECT_EQ(r.op(drive.get()), r.expected);
        // mkdir measures the free space first, and whether that costs a G102 depends on the cached
        // answer, so the measurement is left out of the comparison.
        Codes sent;
        for (const std::string& c : codes())
            if (c != "G102")
                sent.push_back(c);
        if (r.code == nullptr) {
            EXPECT_TRUE(sent.empty());
        } else {
            ASSERT_FALSE(sent.empty());
            // Looks at the last request instead of the count, because the unanswered rename
            // appears once for each attempt.
            EXPECT_EQ(sent.back(), r.code);
        }
        // Runs while the journal still holds this row's requests, since several checks read their
        // fields from it.
        r.check(this);
        sim().clearFaults();
    }
}

// ---------------------------------------------------------------- value-returning requests

TEST_F(DriveTest, AttributeRequestsReturnTheAppliancesValue) {
    put("/f.txt", "0123456789");
    // The two times and their nanosecond parts all differ, so swapped access and modification
    // fields would be noticed.
    struct timespec times[2] = {{1600000000, 5}, {1650000000, 7}};
    // These calls pass the appliance's own value on: a missing file gives -ENOENT, not the general
    // -EACCES of the removal calls. A refusal and a missing answer both end as -1. The truncate
    // rows are in order: the first cuts the ten digits to "0123", and the refused one must leave
    // exactly that.
    struct Row {
        const char* name;
        std::function<int(DriveHandler*)> op;
        int expected;
        const char* code;
        std::function<void(DriveTest*)> check;
    } rows[] = {
        {"truncate", [](DriveHandler* d) { return d->truncate("/f.txt", 4); }, 0, "TRCT",
         [](DriveTest* t) {
             EXPECT_EQ(t->content("/f.txt"), "0123");
             EXPECT_EQ(t->entries("TRCT")[0]["fields"]["vOffset"].integer(), 4);
         }},
        {"truncate of a missing file", [](DriveHandler* d) { return d->truncate("/none", 4); }, -ENOENT, "TRCT",
         [](DriveTest*) {}},
        {"truncate refused",
         [](DriveHandler* d) {
             sim().fault("TRCT", "refuse", 1);
             return d->truncate("/f.txt", 1);
         },
         -1, "TRCT", [](DriveTest* t) { EXPECT_EQ(t->content("/f.txt"), "0123"); }},
        {"truncate not answered",
         [](DriveHandler* d) {
             sim().fault("TRCT", "close_before", 3);
             return d->truncate("/f.txt", 1);
         },
         -1, "TRCT", [](DriveTest*) {}},
        {"access", [](DriveHandler* d) { return d->access("/f.txt", R_OK); }, 0, "ACCS",
         [](DriveTest* t) { EXPECT_EQ(t->entries("ACCS")[0]["fields"]["vMode"].integer(), R_OK); }},
        {"access of a missing file", [](DriveHandler* d) { return d->access("/none", F_OK); }, -ENOENT, "ACCS",
         [](DriveTest*) {}},
        {"chmod", [](DriveHandler* d) { return d->chmod("/f.txt", 0600); }, 0, "CHMD",
         [](DriveTest* t) {
             struct stat st;
             ASSERT_EQ(stat(t->local("/f.txt").c_str(), &st), 0);
             EXPECT_EQ(st.st_mode & 07777, 0600u);
         }},
        {"utimens",
         [&times](DriveHandler* d) { return d->utimens("/f.txt", times); }, 0, "UTIM",
         [](DriveTest* t) {
             struct stat st;
             ASSERT_EQ(stat(t->local("/f.txt").c_str(), &st), 0);
             EXPECT_EQ(st.st_atime, 1600000000);
             EXPECT_EQ(st.st_mtime, 1650000000);
             const Json f = t->entries("UTIM")[0]["fields"];
             // The nanoseconds are compared on the wire only; the file itself is compared in whole
             // seconds.
             EXPECT_EQ(f["vLastAccessNsec"].integer(), 5);
             EXPECT_EQ(f["vLastModifyNsec"].integer(), 7);
         }},
        {"chown to the owner it has",
         [](DriveHandler* d) { return d->chown("/f.txt", getuid(), getgid()); }, 0, "CHOW",
         [](DriveTest* t) {
             const Json f = t->entries("CHOW")[0]["fields"];
             EXPECT_EQ(f["vOwner"].integer(), static_cast<long long>(getuid()));
             EXPECT_EQ(f["vGroup"].integer(), static_cast<long long>(getgid()));
         }},
    };
    for (Row& r : rows) {
        SCOPED_TRACE(r.name);
        sim().clearJournal();
        EXPECT_EQ(r.op(drive.get()), r.expected);
        std::vector<Json> sent = entries(r.code);
        // Makes sure there is an entry before the checks take the first one by index.
        ASSERT_FALSE(sent.empty());
        r.check(this);
        sim().clearFaults();
    }
}

// The time fields carry signed 32-bit seconds: a time beyond them (2040,
// or before 1901) would come back wrapped, so it is refused with -EOVERFLOW
// before anything is sent and the file keeps its times. The ends of the
// range still go out.
TEST_F(DriveTest, TimesBeyondTheTimeFieldsAreRefusedAndNothingIsSent) {
    // Above INT32_MAX, which is 2147483647. Cut to a signed 32-bit field it would become
    // -2072745074, a time in 1904.
    const long long y2040 = 2222222222LL;   // 2040-06-01
    // Both times are checked, each on its own: leaving the modification time alone with UTIME_OMIT
    // does not excuse an access time out of range. INT32_MIN is cast to time_t before 1 is taken
    // off, because the subtraction would overflow in int.
    struct Row {
        const char* name;
        struct timespec times[2];
        int expected;
    } rows[] = {
        {"modification time in 2040", {{1600000000, 0}, {y2040, 0}}, -EOVERFLOW},
        {"access time in 2040", {{y2040, 0}, {1600000000, 0}}, -EOVERFLOW},
        {"access time in 2040, modification time left as it is", {{y2040, 0}, {0, UTIME_OMIT}}, -EOVERFLOW},
        {"one second before the range", {{1600000000, 0}, {static_cast<time_t>(INT32_MIN) - 1, 0}}, -EOVERFLOW},
        {"the last second of the range", {{1600000000, 0}, {INT32_MAX, 0}}, 0},
        {"the first second of the range", {{INT32_MIN, 0}, {1600000000, 0}}, 0},
    };
    for (Row& r : rows) {
        SCOPED_TRACE(r.name);
        put("/t.txt", "t");
        // Writing the file sets its times to now, so both are put back to a known value
        // afterwards. A refused call must leave exactly these, and none of the rows asks for them.
        struct timespec before[2] = {{1500000000, 0}, {1500000000, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, local("/t.txt").c_str(), before, 0), 0);
        sim().clearJournal();

        EXPECT_EQ(drive->utimens("/t.txt", r.times), r.expected);
        struct stat st;
        ASSERT_EQ(stat(local("/t.txt").c_str(), &st), 0);
        if (r.expected == 0) {
            ASSERT_EQ(entries("UTIM").size(), 1u);
            EXPECT_EQ(entries("UTIM")[0]["fields"]["vLastModifySec"].integer(), r.times[1].tv_sec);
            EXPECT_EQ(st.st_mtime, r.times[1].tv_sec);
            EXPECT_EQ(st.st_atime, r.times[0].tv_sec);
        } else {
            // Not even an attribute lookup goes out; the range is checked before the appliance is
            // asked for anything.
            EXPECT_TRUE(codes().empty());
            EXPECT_EQ(st.st_mtime, 1500000000);
            EXPECT_EQ(st.st_atime, 1500000000);
        }
    }
}

TEST_F(DriveTest, ExtendedAttributesRoundTrip) {
    put("/x.txt", "x");
    // The length is passed separately, so the value is ten bytes with no terminator, and the calls
    // below count ten as well.
    EXPECT_EQ(drive->setxattr("/x.txt", "user.tag", "0123456789", 10, 0), 0);
    char value[16] = {0};
    // A size of 0 asks only how long the value is, which is how callers find the buffer size they
    // need.
    EXPECT_EQ(drive->getxattr("/x.txt", "user.tag", nullptr, 0), 10);
    // A buffer smaller than the value receives what fits: 4 of the 10 bytes, with 4 as the result.
    EXPECT_EQ(drive->getxattr("/x.txt", "user.tag", value, 4), 4);
    EXPECT_EQ(std::string(value, 4), "0123");
    // A missing attribute has to come back negative, so that it differs from an attribute with an
    // empty value, whose length would be 0.
    EXPECT_EQ(drive->getxattr("/x.txt", "user.none", value, sizeof(value)), -61);
    char list[64] = {0};
    int n = drive->listxattr("/x.txt", list, sizeof(list));
    // Eight characters of "user.tag" and the zero byte that ends each name in the list.
    ASSERT_EQ(n, 9);
    // Both strings are built with an explicit length, because without it they would stop at the
    // zero byte and the terminator would go unchecked.
    EXPECT_EQ(std::string(list, 9), std::string("user.tag\0", 9));
    EXPECT_EQ(drive->removexattr("/x.txt", "user.tag"), 0);
    EXPECT_EQ(drive->listxattr("/x.txt", nullptr, 0), 0);
    // With the attribute removed again, the -1 can only come from the refusal.
    sim().fault("SXAT", "refuse", 1);
    EXPECT_EQ(drive->setxattr("/x.txt", "user.tag", "v", 1, 0), -1);
}

// ---------------------------------------------------------------- statfs

TEST_F(DriveTest, StatfsKeepsTheSixtyFourBitBlockCounts) {
    // Counts are in blocks of 512 bytes, and the total is used plus free: 524288 + 524288 bytes
    // make 2048 blocks, of which 1024 are free. In the second row the free count of 8589934592 is
    // two to the power of 33, so its lower 32 bits are all 0 and a 32-bit field would report a
    // full drive. Each row has its own storage settings, so statfs must not answer from the
    // measurement of the row before.
    struct Row {
        const char* name;
        const char* storage;  // the appliance's storage settings; null: G102 not answered
        unsigned long long blocks, freeBlocks;
    } rows[] = {
        {"one mebibyte, half used", R"({"storage": {"used": 524288, "free": 524288}})", 2048, 1024},
        {"five tebibytes, one used", R"({"storage": {"used": 1099511627776, "free": 4398046511104}})",
         10737418240ULL, 8589934592ULL},
        {"free size whose low word has its top bit set", R"({"storage": {"used": 0, "free": 6442450944}})",
         12582912, 12582912},
        {"size request not answered", nullptr, 77, 66},
    };
    for (Row& r : rows) {
        SCOPED_TRACE(r.name);
        if (r.storage != nullptr)
            sim().set(r.storage);
        else
            sim().fault("G102", "close_before", 3);
        struct statvfs st;
        memset(&st, 0, sizeof(st));
        // Values that no answered row expects. They show whether the counts were written: when the
        // size request fails, the call still returns 0 and these must be left as they are, while
        // the block size and name length are set regardless.
        st.f_blocks = 77;
        st.f_bfree = 66;
        st.f_bavail = 66;
        EXPECT_EQ(drive->statfs("/", &st), 0);
        EXPECT_EQ(st.f_bsize, 512u);
        EXPECT_EQ(st.f_frsize, 0u);
        EXPECT_EQ(st.f_namemax, 256u);
        EXPECT_EQ(static_cast<unsigned long long>(st.f_blocks), r.blocks);
        EXPECT_EQ(static_cast<unsigned long long>(st.f_bfree), r.freeBlocks);
        EXPECT_EQ(static_cast<unsigned long long>(st.f_bavail), r.freeBlocks);
        sim().clearFaults();
    }
}

// ---------------------------------------------------------------- free space

class DriveSpaceTest : public DriveTest {
protected:
    // Replaces the base class's SetUp, so the drive is started with a limit of 1000 bytes. That
    // small number lets the tests reach a full drive with simple settings.
    void SetUp() override { startDrive(true, 1000); }

    size_t sizeRequests() { return entries("G102").size(); }
    // create, mkdir and write, each on a fresh name.
    std::vector<int> addData(int round) {
        // The round number keeps the names apart, since entries made by an earlier round would
        // change what create and mkdir do. The results come in the order create, mkdir, write, so
        // a round with room gives 0, 0 and 3, the last being the bytes written.
        std::string n = std::to_string(round);
        std::vector<int> out;
        struct fuse_file_info fi;
        memset(&fi, 0, sizeof(fi));
        out.push_back(drive->create(("/c" + n).c_str(), S_IFREG | 0644, &fi));
        // A refused create leaves fh at 0, and then there is nothing to release.
        if (fi.fh != 0)
            drive->release(("/c" + n).c_str(), &fi);
        out.push_back(drive->mkdir(("/m" + n).c_str(), 0755));
        // Put straight into the storage behind the appliance, past the drive's space check, so
        // that there is a file to open even when the drive is full. Opening adds no data and must
        // succeed; only the write is refused.
        put("/w" + n, "");
        memset(&fi, 0, sizeof(fi));
        EXPECT_EQ(drive->open(("/w" + n).c_str(), &fi), 0);
        out.push_back(drive->write(("/w" + n).c_str(), "abc", 3, 0, &fi));
        drive->release(("/w" + n).c_str(), &fi);
        return out;
    }
};

TEST_F(DriveSpaceTest, FullDriveRefusesNewDataUntilAMeasurementMoreThanTenSecondsLater) {
    // Used equals the limit of 1000, so nothing is left.
    sim().set(R"({"storage": {"used": 1000}})");
    time_t start = fakeNow().load();

    EXPECT_EQ(addData(1), (std::vector<int>{-ENOSPC, -ENOSPC, -ENOSPC}));
    // Three refusals from one measurement: the first call asks and the other two use its answer.
    EXPECT_EQ(sizeRequests(), 1u);
    EXPECT_EQ(entries("G102")[0]["fields"]["vDir"].str(), "/");
    EXPECT_FALSE(exists("/c1"));
    EXPECT_FALSE(exists("/m1"));
    // The file was there before the write, so its empty content shows that no part of the data got
    // through.
    EXPECT_EQ(content("/w1"), "");
    EXPECT_TRUE(entries("C102").empty());
    EXPECT_TRUE(entries("W101").empty());

    // Space comes free, but the measurement is kept for 10 whole seconds.
    sim().set(R"({"storage": {"used": 100}})");
    // Exactly ten seconds old still counts as fresh, so the round is refused although 900 bytes
    // are free by now.
    fakeNow().store(start + 10);
    EXPECT_EQ(addData(2), (std::vector<int>{-ENOSPC, -ENOSPC, -ENOSPC}));
    EXPECT_EQ(sizeRequests(), 1u);

    // One second more and the measurement is too old. The first call of the round asks again, and
    // the other two share that answer, which brings the count to two.
    fakeNow().store(start + 11);
    EXPECT_EQ(addData(3), (std::vector<int>{0, 0, 3}));
    EXPECT_EQ(sizeRequests(), 2u);
    EXPECT_TRUE(exists("/c3"));
    EXPECT_TRUE(exists("/m3"));
    EXPECT_EQ(content("/w3"), "abc");
}

TEST_F(DriveSpaceTest, UnansweredMeasurementAssumesTheLimitAndAsksAgain) {
    // Enough faults for the three attempts of one measurement, so the first check below uses them
    // all up and the second is answered.
    sim().fault("G102", "close_before", 3);
    // With no measurement the whole limit counts as free. The amount must be smaller than what is
    // free, so 999 fits into 1000 and 1000 does not.
    EXPECT_TRUE(drive->isSpaceAvail(999));
    EXPECT_FALSE(drive->isSpaceAvail(1000));
    // Not cached: the second check asked again, and was answered.
    EXPECT_EQ(sizeRequests(), 4u);

    sim().set(R"({"storage": {"used": 400}})");
    // Eleven seconds on, the answer from the second check is too old to be used, so the new
    // setting is seen.
    fakeNow().store(fakeNow().load() + 11);
    // 1000 minus 400 leaves 600. An amount of exactly 600 is refused and 599 is accepted, and both
    // checks share one new measurement, the fifth request.
    EXPECT_FALSE(drive->isSpaceAvail(600));
    EXPECT_TRUE(drive->isSpaceAvail(599));
    EXPECT_EQ(sizeRequests(), 5u);
}

} // namespace
} // namespace drivetest
