// The drive's features about a file's history, revisions, tags and links,
// the configuration and the general request, against the simulated
// appliance; the fetch of a revision into the temporary folder and the
// local copy routine.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <functional>

#include "feature_fixture.h"
#include "olvo/json.h"

namespace featuretest {
namespace {

class FileFeatures : public FeatureTest {
protected:
    // GoogleTest runs this before each test on a new fixture object. The tests count on an
    // untouched appliance, for example when they expect the first createRevision to return 1.
    void SetUp() override { start(true); }

    std::string a() { return local("/docs/a.txt"); }
    // The folder getRevision copies into. The fixture does not create it, so a test that wants it
    // in a particular state makes it with mkdir, which would fail if it existed already.
    std::string tempFolder() { return tempBase + "/Veltra"; }

    // A read open and read of a file through the drive, as a program would.
    void readThroughDrive(const std::string& fusePath) {
        // One struct serves open, read and release, because FUSE carries the handle of an open
        // file in it. It is zeroed so that open finds no indeterminate fields. A failed assertion
        // below leaves only this helper, and the calling test goes on.
        struct fuse_file_info fi;
        memset(&fi, 0, sizeof(fi));
        ASSERT_EQ(drive()->open(fusePath.c_str(), &fi), 0);
        char buf[16];
        EXPECT_GT(drive()->read(fusePath.c_str(), buf, sizeof(buf), 0, &fi), 0);
        drive()->release(fusePath.c_str(), &fi);
    }

    // The names in a folder.
    std::vector<std::string> names(const std::string& folder) {
        std::vector<std::string> out;
        // With the error code, a folder that is missing gives an empty list instead of an
        // exception. Tests that expect nothing in a folder which may not exist depend on this.
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(folder, ec))
            out.push_back(e.path().filename().string());
        // Directory order is unspecified, so the names are sorted to let tests compare whole
        // lists.
        std::sort(out.begin(), out.end());
        return out;
    }
};

// Whether text has the form 2024/05/06 13:05:09.
bool isDate(const std::string& text) {
    // In the form, d stands for one digit and any other character for itself. The text must have
    // exactly its 19 characters.
    const std::string form = "dddd/dd/dd dd:dd:dd";
    if (text.size() != form.size())
        return false;
    // The length check above keeps text[i] in range. The cast matters because isdigit is undefined
    // for a negative char. For "2024/05/06 13:05:0x" the loop gets to index 18, where x is not a
    // digit, and the answer is false.
    for (size_t i = 0; i < form.size(); ++i)
        if (form[i] == 'd' ? !isdigit(static_cast<unsigned char>(text[i])) : text[i] != form[i])
            return false;
    return true;
}

// ---------------------------------------------------------------- history

TEST_F(FileFeatures, ChangeHistoryEntriesInTheirKeyOrder) {
    // The tag change and the revision leave one history entry each, in that order. The journal is
    // cleared afterwards so that codes() shows only the listing's own requests.
    ASSERT_TRUE(drive()->setTags(a().c_str(), "red"));
    ASSERT_EQ(drive()->createRevision(a().c_str(), "one"), 1);
    sim->clearJournal();
    std::vector<std::string> entries;
    // Each entry is copied into a string before the next call, so the test does not depend on how
    // long a returned pointer stays valid.
    for (char* e = drive()->getFirstFileHistory(a().c_str()); e != nullptr; e = drive()->getNextFileHistory())
        entries.push_back(e);
    ASSERT_EQ(entries.size(), 2u);
    // The entry is compared as text, since parsing it would hide the order of the keys. The head
    // stops just before the date value, whose 19 characters vary from run to run and are checked
    // by form only; after them just the closing quote and brace may follow.
    const std::string head = R"({"operation":"SetTags","user_id":"feature-host","user_name":"feature-host",)"
                             R"("relative_path":"/docs/a.txt","date":")";
    ASSERT_EQ(entries[0].substr(0, head.size()), head);
    EXPECT_TRUE(isDate(entries[0].substr(head.size(), 19))) << entries[0];
    EXPECT_EQ(entries[0].substr(head.size() + 19), "\"}");
    EXPECT_NE(entries[1].find(R"("operation":"CreateRevision")"), std::string::npos);
    // FH01 brings the first entry and the first FH02 the second. The last FH02 is the one answered
    // without an entry, which ends the loop.
    EXPECT_EQ(codes(), (std::vector<std::string>{"FH01", "FH02", "FH02"}));
    EXPECT_EQ(only("FH01")["vPath"].str(), "/docs/a.txt");
    EXPECT_EQ(sim->journal("FH02")[0]["length"].integer(), 8);

    // An empty user name still gives its key.
    sim->fault("FH01", "fields", 1, R"({"fields": {"vUserName": "", "vDate": "d"}})");
    EXPECT_EQ(text(drive()->getFirstFileHistory(a().c_str())),
              R"({"operation":"SetTags","user_id":"feature-host","user_name":"","relative_path":"/docs/a.txt","date":"d"})");
}

// One way for a next-entry request to go wrong. kind and params are handed to the simulator's
// fault as they stand. The call returns null in every case, so the failed flag alone separates a
// broken list from a finished one.
struct HistoryPageCase {
    const char* name;
    const char* kind;
    const char* params;
    bool failed;   // the list fails rather than ends
};

// The next-entry requests of both history lists go wrong: the caller can
// tell a list that ended from one that failed, and an FH02 or FVH2 that
// went out is never sent twice.
TEST_F(FileFeatures, HistoryListingsAreWholeOrFail) {
    // Only the last case is a proper end: the appliance accepts the request and says there is no
    // entry. A lost answer, a wrong length and a refusal all have to set the flag, or a caller
    // would take a partial list for a whole one.
    const std::vector<HistoryPageCase> cases = {
        {"answer lost after the appliance moved on", "close_before", R"({"run": true})", true},
        {"length word cut to 12", "bad_length", R"({"value": 12})", true},
        {"refused", "refuse", "{}", true},
        {"accepted without an entry", "fields", R"({"fields": {"vExists": false}})", false},
    };
    // The two tag changes fill the change history and the read leaves a view, so both lists open
    // with an entry and the next-entry request is the one that meets the fault.
    ASSERT_TRUE(drive()->setTags(a().c_str(), "red"));
    ASSERT_TRUE(drive()->setTags(a().c_str(), "blue"));
    readThroughDrive("/docs/a.txt");
    DriveHandler* d = drive();
    for (const char* code : {"FH02", "FVH2"}) {
        const bool views = std::string(code) == "FVH2";
        for (const HistoryPageCase& c : cases) {
            SCOPED_TRACE(std::string(code) + ": " + c.name);
            // The case before may have cost the connection, and the
            // appliance's lists belong to it: name the file again.
            bool failed = true;
            ASSERT_NE(d->getFirstFileHistory(a().c_str(), &failed), nullptr);
            // In the FVH2 round the view list is opened on top of the change history just listed;
            // in the FH02 round the change history is simply opened again.
            ASSERT_NE(views ? d->getFirstFileViewHistory(a().c_str(), &failed)
                            : d->getFirstFileHistory(a().c_str(), &failed),
                      nullptr);
            // The flag was set to true beforehand, so false shows that the successful call wrote
            // it rather than leaving it alone.
            EXPECT_FALSE(failed);
            sim->clearJournal();
            sim->fault(code, c.kind, 1, c.params);
            EXPECT_EQ(views ? d->getNextFileViewHistory(&failed) : d->getNextFileHistory(&failed), nullptr);
            EXPECT_EQ(failed, c.failed);
            // A repeated request could move the appliance's list on twice and silently drop an
            // entry. One journal record shows that the drive gave up instead of sending the
            // request again, even when the connection was lost.
            EXPECT_EQ(sim->journal(code).size(), 1u);
            sim->clearFaults();
        }
    }
}

// The drive remembers which file the appliance's history list stands on, and a view listing names
// its file again only if it differs from that one.
TEST_F(FileFeatures, ViewHistoryNamesItsFileWithFh01OnlyWhenNeeded) {
    // Two reads of the first file by the same user are meant to end up in a single view entry with
    // hits 2, checked at the end. The read of the second file gives the steps another file to
    // switch to.
    readThroughDrive("/docs/a.txt");
    readThroughDrive("/docs/a.txt");
    readThroughDrive("/docs/b.txt");
    const std::string b = local("/docs/b.txt");
    struct Step {
        const char* name;
        std::function<char*()> call;
        std::vector<std::string> codes;
    };
    DriveHandler* d = drive();
    // The steps depend on their order, as each starts from the file the one before left behind: a,
    // a, b, b, a, a. FH01 appears for the view listings only where the file changes, and the plain
    // history listing in the fifth step counts as naming the file too.
    const Step steps[] = {
        {"first view listing of the drive", [&] { return d->getFirstFileViewHistory(a().c_str()); }, {"FH01", "FVH1"}},
        {"the same file again", [&] { return d->getFirstFileViewHistory(a().c_str()); }, {"FVH1"}},
        {"another file", [&] { return d->getFirstFileViewHistory(b.c_str()); }, {"FH01", "FVH1"}},
        {"that file again", [&] { return d->getFirstFileViewHistory(b.c_str()); }, {"FVH1"}},
        {"the history of the first file", [&] { return d->getFirstFileHistory(a().c_str()); }, {"FH01"}},
        {"the file whose history was listed", [&] { return d->getFirstFileViewHistory(a().c_str()); }, {"FVH1"}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        sim->clearJournal();
        // The entry is ignored here, since only the requests sent matter for these steps.
        s.call();
        EXPECT_EQ(codes(), s.codes);
    }
    std::string entry = text(d->getFirstFileViewHistory(a().c_str()));
    const std::string head = R"({"user_id":"feature-host","user_name":"feature-host","date":")";
    ASSERT_EQ(entry.substr(0, head.size()), head) << entry;
    // The 19 characters of the date are skipped. Both reads were counted in this one entry, which
    // is why the next call finds nothing more.
    EXPECT_EQ(entry.substr(head.size() + 19), R"(","hits":2})");
    EXPECT_EQ(d->getNextFileViewHistory(), nullptr);

    // An answer without an entry, and a refused one, give null.
    sim->fault("FVH1", "fields", 1, R"({"fields": {"vExists": false}})");
    EXPECT_EQ(d->getFirstFileViewHistory(a().c_str()), nullptr);
    sim->fault("FVH2", "refuse");
    EXPECT_EQ(d->getNextFileViewHistory(), nullptr);
}

// FH02, FVH1 and FVH2 walk the file of the last FH01 that reached the
// appliance, whether it accepted it or not: an FH01 that went out names its
// file (a view-history listing then sends its FVH1), one that never went out
// leaves the drive's file as it was, and its view-history listing sends no
// FVH1, which would walk another file's views.
TEST_F(FileFeatures, TheHistoryFileIsTheFileOfTheLastFH01ThatWentOut) {
    // The read gives a.txt a view, so the steps that walk its views can demand an entry.
    readThroughDrive("/docs/a.txt");
    DriveHandler* d = drive();
    ASSERT_TRUE(d->setTags(a().c_str(), "red"));
    const std::string missing = local("/docs/missing.txt");
    const std::string b = local("/docs/b.txt");
    const std::string c = local("/docs/c.txt");
    // One call in a running sequence. arrange prepares a fault, call makes the listing, and codes
    // and target are what must have been sent and remembered afterwards.
    struct Step {
        const char* name;
        std::function<void()> arrange;
        std::function<char*()> call;
        std::vector<std::string> codes;
        int answered;         // 1 an entry, 0 null, -1 the appliance's choice
        std::string target;   // the drive's history file afterwards
    };
    auto none = [] {};
    // Every connect of the next attempts loses its connection in the key
    // exchange: nothing of the message goes out.
    auto unreachable = [&] {
        // The drive is first put in idle mode so that the next request has to connect again. The
        // fault count equals the number of attempts for one request; with a smaller count a later
        // attempt would get through and FH01 would go out after all.
        d->getNetwork()->setIdleMode();
        sim->fault("GSK1", "close_before", drelTransfer::Network::requestAttempts);
    };
    // The remembered file runs through a, a, a, a, missing, missing, b, a, c, c, c. Refusals still
    // move it, as with missing, b and c, whereas a path outside the mount and an unreachable
    // appliance leave it alone. Reordering the steps would change which view listings need an
    // FH01.
    const Step steps[] = {
        {"the history of a", none, [&] { return d->getFirstFileHistory(a().c_str()); }, {"FH01"}, 1, a()},
        {"a path outside the mount: nothing sent", none, [&] { return d->getFirstFileHistory("/etc/passwd"); },
         {}, 0, a()},
        {"its view history asks its own FH01, which is not sent either", none,
         [&] { return d->getFirstFileViewHistory("/etc/passwd"); }, {}, 0, a()},
        {"a is still the drive's file", none, [&] { return d->getFirstFileViewHistory(a().c_str()); }, {"FVH1"},
         1, a()},
        {"a file the appliance does not have: FH01 refused, but it went out", none,
         [&] { return d->getFirstFileHistory(missing.c_str()); }, {"FH01"}, 0, missing},
        {"its view history: only FVH1", none, [&] { return d->getFirstFileViewHistory(missing.c_str()); },
         {"FVH1"}, -1, missing},
        {"b's FH01 refused by the appliance", [&] { sim->fault("FH01", "refuse"); },
         [&] { return d->getFirstFileHistory(b.c_str()); }, {"FH01"}, 0, b},
        {"a's view history names a again, then walks it", none,
         [&] { return d->getFirstFileViewHistory(a().c_str()); }, {"FH01", "FVH1"}, 1, a()},
        {"c's view history refused in its FH01: FVH1 follows all the same",
         [&] { sim->fault("FH01", "refuse"); }, [&] { return d->getFirstFileViewHistory(c.c_str()); },
         {"FH01", "FVH1"}, -1, c},
        {"b's FH01 never goes out", unreachable, [&] { return d->getFirstFileHistory(b.c_str()); }, {}, 0, c},
        {"nor does the FH01 of b's view history, and no FVH1 goes", unreachable,
         [&] { return d->getFirstFileViewHistory(b.c_str()); }, {}, 0, c},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        s.arrange();
        // The journal is cleared after arrange, so requests caused by the preparation do not count
        // as part of the step.
        sim->clearJournal();
        char* entry = s.call();
        EXPECT_EQ(codes(), s.codes);
        // Where the appliance is free to answer either way (-1), only the codes and the remembered
        // file are checked.
        if (s.answered >= 0) {
            EXPECT_EQ(entry != nullptr, s.answered == 1) << text(entry);
        }
        // The drive stores the local path as the caller gave it, not the appliance path sent in
        // FH01, so the targets in the table are local paths.
        EXPECT_EQ(text(d->targetFileHistory.get()), s.target);
        // A fault the step did not use up would otherwise strike the next one.
        sim->clearFaults();
    }
}

// ---------------------------------------------------------------- revisions

TEST_F(FileFeatures, RevisionsAreCreatedDescribedCommentedRestoredAndCleansed) {
    DriveHandler* d = drive();
    EXPECT_EQ(d->getRevisionCount(a().c_str()), 0);
    EXPECT_EQ(d->createRevision(a().c_str(), "first"), 1);
    EXPECT_EQ(only("R901")["vPath"].str(), "/docs/a.txt");
    EXPECT_EQ(only("R901")["vComment"].str(), "first");
    // The content now differs from the first revision in length, 11 bytes against 5, so the size
    // and the restored text below show which revision was really used.
    sim->writeFile("docs/a.txt", "second text");
    EXPECT_EQ(d->createRevision(a().c_str(), "second"), 2);
    EXPECT_EQ(d->getRevisionCount(a().c_str()), 2);

    long long size = -1;
    olvo::datetime created;
    // The outputs start with values that cannot be right, so a call that reports success without
    // filling them fails the checks.
    created.set(2000, 1, 1, 0, 0, 0, 0);
    olvo::string user, name, comment;
    ASSERT_TRUE(d->getRevisionInfo(a().c_str(), 1, &size, &created, &user, &name, &comment));
    EXPECT_EQ(size, 5);
    EXPECT_EQ(text(user.get()), kHost);
    EXPECT_EQ(text(comment.get()), "first");
    olvo::datetime now = olvo::datetime::getCurrent();
    // A creation time left at the preset of the year 2000 would break the upper bound. The lower
    // bound tolerates a time slightly ahead of the local one.
    EXPECT_LT(now - created, 3600.0);
    EXPECT_GE(now - created, -1.0);

    EXPECT_TRUE(d->setRevisionComment(a().c_str(), 1, "renamed"));
    ASSERT_TRUE(d->getRevisionInfo(a().c_str(), 1, &size, &created, &user, &name, &comment));
    EXPECT_EQ(text(comment.get()), "renamed");

    EXPECT_TRUE(d->backToRevision(a().c_str(), 1));
    EXPECT_EQ(fileContent(a()), "alpha");
    // Removing revision 1 leaves one revision, and the remaining one is still asked for as number
    // 2 further down, so numbers do not move up.
    EXPECT_TRUE(d->cleansingRevision(a().c_str(), 1));
    EXPECT_EQ(d->getRevisionCount(a().c_str()), 1);

    // A revision that does not exist: false, outputs untouched.
    size = 77;
    // Known values are put in the outputs first, to show that a failed call leaves what the caller
    // had.
    comment = "kept";
    EXPECT_FALSE(d->getRevisionInfo(a().c_str(), 9, &size, &created, &user, &name, &comment));
    EXPECT_EQ(size, 77);
    EXPECT_EQ(text(comment.get()), "kept");
    EXPECT_FALSE(d->backToRevision(a().c_str(), 9));
    EXPECT_FALSE(d->setRevisionComment(a().c_str(), 9, "x"));
    EXPECT_FALSE(d->cleansingRevision(a().c_str(), 9));
    // A refused count gives 0 although one revision is left, so a caller cannot tell a failure
    // from a file without revisions.
    sim->fault("R902", "refuse");
    EXPECT_EQ(d->getRevisionCount(a().c_str()), 0);

    // The low half of a size is unsigned.
    sim->fault("R903", "fields", 1, R"({"fields": {"vSizeLow": -1, "vSizeHigh": 0}})");
    // With -1 as the low half and 0 as the high half, the size must be 4294967295; a sign-extended
    // low half would give -1. Below, high 1 and low 5 give 4294967296 + 5 = 4294967301. Null is
    // accepted for the outputs a caller does not want.
    ASSERT_TRUE(d->getRevisionInfo(a().c_str(), 2, &size, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(size, 4294967295LL);
    sim->fault("R903", "fields", 1, R"({"fields": {"vSizeLow": 5, "vSizeHigh": 1}})");
    ASSERT_TRUE(d->getRevisionInfo(a().c_str(), 2, &size, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(size, 4294967301LL);
}

TEST_F(FileFeatures, GetRevisionCopiesTheApplianceCopyIntoThePrivateTemporaryFolder) {
    DriveHandler* d = drive();
    ASSERT_EQ(d->createRevision(a().c_str(), "c"), 1);
    // The file is changed after the revision was made, so finding "alpha" in the copy proves that
    // it holds the revision and not the present content.
    sim->writeFile("docs/a.txt", "changed since");
    sim->clearJournal();
    std::string copy = text(d->getRevision(a().c_str(), 1));
    // Searching backwards from position 0 is a test for a prefix. It also fails for "<null>", the
    // text of a null result.
    ASSERT_EQ(copy.rfind(tempFolder() + "/", 0), 0u) << copy;
    EXPECT_EQ(fileContent(copy), "alpha");
    std::string name = copy.substr(tempFolder().size() + 1);
    // The second code is spelled with the letter O and is a request of its own: R905 makes the
    // appliance lay out a temporary copy, and R9O5, which carries the bare name of that copy, has
    // it removed.
    EXPECT_EQ(codes(), (std::vector<std::string>{"R905", "R9O5"}));
    EXPECT_EQ(only("R905")["vPath"].str(), "/docs/a.txt");
    EXPECT_EQ(only("R905")["vSeq"].integer(), 1);
    EXPECT_EQ(only("R9O5")["vPath"].str(), name);
    // The appliance's copy is gone again; the file itself is untouched.
    EXPECT_EQ(names(sim->root() + "/docs"), (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_EQ(fileContent(a()), "changed since");
    // The folder is made private, the copy readable by its owner only.
    struct stat st;
    ASSERT_EQ(lstat(tempFolder().c_str(), &st), 0);
    // lstat describes the entry itself, so a link in place of the folder would not pass for it.
    // The mask keeps the permission bits together with the setuid, setgid and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(lstat(copy.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // A refused fetch sends no R9O5.
    sim->clearJournal();
    // Revision 5 does not exist, so there is no copy on the appliance and no name to send for
    // removal.
    EXPECT_EQ(d->getRevision(a().c_str(), 5), nullptr);
    EXPECT_EQ(codes(), std::vector<std::string>{"R905"});
}

// The name of the appliance's copy is joined to two folders: only one plain
// file name is used; otherwise nothing is copied, and the appliance is
// still told to remove its copy.
TEST_F(FileFeatures, GetRevisionRefusesTemporaryNamesThatAreNoPlainFileName) {
    DriveHandler* d = drive();
    ASSERT_EQ(d->createRevision(a().c_str(), "c"), 1);
    // This file sits one level above docs, exactly where "../outside.txt" leads. Without the name
    // check that row would find a real file to copy instead of failing for want of one.
    sim->writeFile("outside.txt", "secret");
    // The two long names mark the limit: 256 characters are refused as a name, while 255 pass the
    // check and fail only because no such file exists.
    const std::string names[] = {"../outside.txt", "sub/x", ".", "..", "", std::string(256, 'n'),
                                 std::string(255, 'n') /* plain, but there is no such copy */};
    for (const std::string& n : names) {
        SCOPED_TRACE(n.substr(0, 20));
        sim->clearJournal();
        // The name is pasted into the JSON unescaped, which works because no name in the list
        // contains a quote or a backslash.
        sim->fault("R905", "fields", 1, "{\"fields\": {\"vTempFile\": \"" + n + "\"}}");
        EXPECT_EQ(d->getRevision(a().c_str(), 1), nullptr);
        EXPECT_EQ(codes(), (std::vector<std::string>{"R905", "R9O5"}));
        EXPECT_EQ(only("R9O5")["vPath"].str(), n);
        // The local array hides the fixture's method of the same name, hence the explicit this.
        EXPECT_TRUE(this->names(tempFolder()).empty());
    }
}

TEST_F(FileFeatures, GetRevisionRefusesATemporaryFolderThatIsNotPrivate) {
    DriveHandler* d = drive();
    ASSERT_EQ(d->createRevision(a().c_str(), "c"), 1);
    const std::string elsewhere = tempBase + "/elsewhere";
    struct Row {
        const char* name;
        std::function<void()> arrange;
    };
    const Row rows[] = {
        {"a link to another folder",
         [&] {
             // The link's target is a private folder of the same user, so the link itself is the
             // only thing that can cause the refusal.
             ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
             ASSERT_EQ(symlink(elsewhere.c_str(), tempFolder().c_str()), 0);
         }},
        {"writable by others", [&] {
             ASSERT_EQ(::mkdir(tempFolder().c_str(), 0700), 0);
             // The mode given to mkdir is reduced by the umask, so chmod is needed to be sure of
             // the group and other write bits.
             ASSERT_EQ(::chmod(tempFolder().c_str(), 0777), 0);
         }},
        {"owned by another user", [&] {
             ASSERT_EQ(::mkdir(tempFolder().c_str(), 0700), 0);
             // Only root can give the folder away; otherwise make it plainly
             // unsafe in another way.
             if (geteuid() == 0)
                 ASSERT_EQ(::chown(tempFolder().c_str(), 65534, 65534), 0);
             else
                 ASSERT_EQ(::chmod(tempFolder().c_str(), 0720), 0);
         }},
        {"a file", [&] { std::ofstream(tempFolder()) << "x"; }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::error_code ec;
        // Each row starts from nothing, or its mkdir or symlink would fail on what the previous
        // row left. remove_all deletes a link itself and not the folder behind it, so elsewhere is
        // removed separately.
        std::filesystem::remove_all(tempFolder(), ec);
        std::filesystem::remove_all(elsewhere, ec);
        r.arrange();
        sim->clearJournal();
        EXPECT_EQ(d->getRevision(a().c_str(), 1), nullptr);
        // The folder is judged only after R905 was answered, when the appliance already holds a
        // copy, so R9O5 has to follow even though nothing is stored locally.
        EXPECT_EQ(codes(), (std::vector<std::string>{"R905", "R9O5"}));
        EXPECT_TRUE(names(elsewhere).empty());
        EXPECT_NE(simtest::logText().find("is not a private folder of this user"), std::string::npos);
    }
}

TEST_F(FileFeatures, GetRevisionNeverWritesThroughALinkInTheTemporaryFolder) {
    DriveHandler* d = drive();
    ASSERT_EQ(d->createRevision(a().c_str(), "c"), 1);
    // The folder passes the privacy check, which leaves the link planted under the expected name
    // as the only reason to refuse.
    ASSERT_EQ(::mkdir(tempFolder().c_str(), 0700), 0);
    const std::string victim = tempBase + "/victim";
    std::ofstream(victim) << "untouched";
    ASSERT_EQ(symlink(victim.c_str(), (tempFolder() + "/fixed.tmp").c_str()), 0);
    // The source exists under the name the appliance is made to report, so the copy gets as far as
    // opening its destination. Following the link there would replace the victim's text.
    sim->writeFile("docs/fixed.tmp", "revision bytes");
    sim->fault("R905", "fields", 1, R"({"fields": {"vTempFile": "fixed.tmp"}})");
    EXPECT_EQ(d->getRevision(a().c_str(), 1), nullptr);
    EXPECT_EQ(fileContent(victim), "untouched");
    EXPECT_NE(simtest::logText().find("Can't open destination file"), std::string::npos);
}

// ---------------------------------------------------------------- the copy routine

TEST_F(FileFeatures, CopyFileOfFilesAndFolders) {
    const std::string src = tempBase + "/src";
    const std::string dst = tempBase + "/dst";
    std::filesystem::create_directories(src + "/empty");
    std::filesystem::create_directories(src + "/sub");
    // The 20003 bytes end in a distinct tail, so a lost or repeated last part would show in the
    // comparison.
    const std::string big = std::string(20000, 'q') + "end";
    std::ofstream(src + "/big.bin") << big;
    std::ofstream(src + "/empty.txt");
    std::ofstream(src + "/sub/inner.txt") << "inner";
    std::ofstream(tempBase + "/outside.txt") << "outside";
    // Links inside the tree are not followed: a loop and a way out.
    ASSERT_EQ(symlink(src.c_str(), (src + "/sub/loop").c_str()), 0);
    ASSERT_EQ(symlink((tempBase + "/outside.txt").c_str(), (src + "/out.txt").c_str()), 0);
    // Opening a pipe for reading normally blocks until a writer appears, so a copy that did not
    // skip it would hang the test.
    ASSERT_EQ(mkfifo((src + "/pipe").c_str(), 0600), 0);

    ASSERT_TRUE(DrelFile::copyFile(src.c_str(), dst.c_str()));
    EXPECT_EQ(fileContent(dst + "/big.bin"), big);
    EXPECT_EQ(fileContent(dst + "/sub/inner.txt"), "inner");
    EXPECT_TRUE(std::filesystem::exists(dst + "/empty.txt"));
    EXPECT_EQ(fileContent(dst + "/empty.txt"), "");
    // Neither the link nor the pipe appears, and the folder called empty is missing as well: a
    // subfolder with nothing in it is not recreated at the destination.
    EXPECT_EQ(names(dst), (std::vector<std::string>{"big.bin", "empty.txt", "sub"}));
    EXPECT_EQ(names(dst + "/sub"), std::vector<std::string>{"inner.txt"});
    struct stat st;
    ASSERT_EQ(lstat((dst + "/big.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // One file onto an existing one replaces it; onto a link it fails.
    std::ofstream(dst + "/big.bin") << "old and longer than the new one";
    // The shorter content must stand alone. If the old file were not truncated, the rest of its
    // text would follow "inner".
    ASSERT_TRUE(DrelFile::copyFile((src + "/sub/inner.txt").c_str(), (dst + "/big.bin").c_str()));
    EXPECT_EQ(fileContent(dst + "/big.bin"), "inner");
    ASSERT_EQ(symlink((tempBase + "/outside.txt").c_str(), (dst + "/link.txt").c_str()), 0);
    EXPECT_FALSE(DrelFile::copyFile((src + "/sub/inner.txt").c_str(), (dst + "/link.txt").c_str()));
    EXPECT_EQ(fileContent(tempBase + "/outside.txt"), "outside");

    // The remaining failures are a missing source, a null on either side, and a destination whose
    // parent folders do not exist and are not created for a single file.
    EXPECT_FALSE(DrelFile::copyFile((src + "/missing").c_str(), (dst + "/m").c_str()));
    EXPECT_FALSE(DrelFile::copyFile(nullptr, dst.c_str()));
    EXPECT_FALSE(DrelFile::copyFile(src.c_str(), nullptr));
    EXPECT_FALSE(DrelFile::copyFile((src + "/big.bin").c_str(), (tempBase + "/no/such/folder/x").c_str()));
}

// The walk runs as a user other than root (root may change any file's mode
// through any descriptor): a copy without its owner's read bit, or without
// any bit at all, gets the owner's write bit like every other. Links, to a
// file or a folder of the same user, are neither followed nor changed.
TEST(TempFolderCleansing, AddsTheOwnersWriteBitWhateverTheModeAndLeavesLinksAlone) {
    // mkdtemp replaces the X characters in place, so the template has to be a writable array.
    char tmpl[] = "/tmp/vt-clean-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string base = tmpl;
    const std::string t = base + "/Veltra";
    std::filesystem::create_directories(t + "/sub");
    std::filesystem::create_directories(base + "/outside");
    struct Copy {
        const char* name;
        mode_t before;
    };
    const Copy copies[] = {
        {"none", 0000}, {"write-only", 0200}, {"exec-only", 0100}, {"read-only", 0400},
        {"others-only", 0044}, {"writable", 0640}, {"sub/group-read", 0440},
    };
    // The copies are written while their modes still allow it and get their final modes later,
    // since some of those would keep the owner from writing.
    for (const Copy& c : copies)
        std::ofstream(t + "/" + c.name) << "copy";
    std::ofstream(base + "/outside/file") << "o";
    ASSERT_EQ(symlink((base + "/outside/file").c_str(), (t + "/link").c_str()), 0);
    ASSERT_EQ(symlink((base + "/outside").c_str(), (t + "/dirlink").c_str()), 0);
    // This file can be reached from the temporary folder only through dirlink, so a change to its
    // mode would show that the walk followed a link to a folder.
    std::ofstream(base + "/outside/inner") << "i";
    // The other user owns everything, so a followed link would take effect.
    const bool asRoot = geteuid() == 0;
    const uid_t other = 65534;
    if (asRoot) {
        // lchown changes a link and not its target, and the iterator does not descend through
        // links to folders. It does not list the base folder either, which therefore gets its own
        // call.
        for (const auto& e : std::filesystem::recursive_directory_iterator(base))
            ASSERT_EQ(lchown(e.path().c_str(), other, other), 0) << e.path();
        ASSERT_EQ(lchown(base.c_str(), other, other), 0);
    }
    for (const Copy& c : copies)
        ASSERT_EQ(::chmod((t + "/" + c.name).c_str(), c.before), 0);
    ASSERT_EQ(::chmod((t + "/sub").c_str(), 0750), 0);
    ASSERT_EQ(::chmod((base + "/outside/file").c_str(), 0400), 0);
    ASSERT_EQ(::chmod((base + "/outside/inner").c_str(), 0400), 0);

    // The path is set before the fork, so the child inherits it along with the rest of the
    // process's memory.
    DrelFile::useTempFolder(t.c_str());
    // The walk gets its own process because giving up root cannot be undone, and the test still
    // needs its rights to inspect and remove the files.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first, because after setuid the process is no longer root and could not
        // change it. Exit code 3 marks a failed change of user and keeps the walk from running as
        // root.
        if (asRoot && (setgid(other) != 0 || setuid(other) != 0))
            _exit(3);
        DrelFile::cleasningTempFolder();
        // _exit skips the exit handlers and buffered output inherited from the test program, so
        // the child does not report or flush anything twice.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    auto mode = [](const std::string& p) {
        struct stat st;
        // A file that cannot be examined gives 07777, which is none of the expected modes, so the
        // comparison fails instead of passing by accident.
        return lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 07777u;
    };
    // The walk may add the owner's write bit and nothing else: 0000 becomes 0200, 0044 becomes
    // 0244, and 0640 stays as it is. The copy in sub shows that subfolders are walked, while sub
    // itself keeps its 0750.
    for (const Copy& c : copies)
        EXPECT_EQ(mode(t + "/" + c.name), c.before | 0200u) << c.name;
    EXPECT_EQ(mode(t + "/sub"), 0750u);
    EXPECT_EQ(mode(base + "/outside/file"), 0400u);
    EXPECT_EQ(mode(base + "/outside/inner"), 0400u);
    // The setting is static and outlives the test, so the path is given up before its folder is
    // deleted.
    DrelFile::useTempFolder("");
    std::error_code ec;
    std::filesystem::remove_all(base, ec);
}

// ---------------------------------------------------------------- tags, links, configuration

TEST_F(FileFeatures, TagsLinksAndConfiguration) {
    DriveHandler* d = drive();
    // A file without tags gives an empty text, while a path the appliance does not have gives null
    // below. Callers must keep the two apart.
    EXPECT_EQ(text(d->getTags(a().c_str())), "");
    EXPECT_TRUE(d->setTags(a().c_str(), "red,blue"));
    Json tags = only("TAGS");
    EXPECT_EQ(tags["vPath"].str(), "/docs/a.txt");
    EXPECT_EQ(tags["vTags"].str(), "red,blue");
    EXPECT_EQ(text(d->getTags(a().c_str())), "red,blue");
    EXPECT_EQ(d->getTags(local("/docs/none.txt").c_str()), nullptr);
    EXPECT_FALSE(d->setTags(local("/docs/none.txt").c_str(), "x"));

    // The link's paths are appliance paths already: sent as they are.
    EXPECT_TRUE(d->createLink("/docs/a.txt", "/links/a"));
    EXPECT_EQ(only("CRLF")["vSourcePath"].str(), "/docs/a.txt");
    EXPECT_EQ(only("CRLF")["vDestPath"].str(), "/links/a");
    EXPECT_FALSE(d->createLink("/docs/none", "/links/b"));

    // The configuration is a JSON text stored inside a JSON string. The drive hands that text back
    // unchanged, without parsing or reformatting it.
    sim->set(R"({"server_configuration": "{\"revision\":true}"})");
    EXPECT_EQ(text(d->getServerConfiguration()), R"({"revision":true})");
    EXPECT_EQ(sim->journal("SC01")[0]["length"].integer(), 8);
    sim->fault("SC01", "refuse");
    EXPECT_EQ(d->getServerConfiguration(), nullptr);
}

// ---------------------------------------------------------------- the general request

TEST_F(FileFeatures, GeneralRequestAddsTheDriveFieldsAndGoesOutOnlyWithAnObject) {
    DriveHandler* d = drive();
    // A second drive with a different host stands for another appliance. It is used only as a
    // destination, to be compared with the sending drive.
    DriveHandler other("10.9.9.9", 1, "/x", "kesta", kHost, "", "/.trash", "0", "0", "0", 0, "/", "1.3", false,
                       true, false, false, "0");
    sim->clearJournal();
    // One request and its outcome. sentParams is the exact text expected in vParam, so it also
    // fixes the order of the keys.
    struct Row {
        const char* name;
        const char* command;
        DriveHandler* dest;
        const char* params;
        bool result;
        const char* sentParams;   // null: nothing sent
    };
    // The caller's keys stay in front and the drive's are appended. The target base path is empty
    // without a destination and "/" when the drive itself is the destination. Copy and MOVE are
    // held to their destination rules in these spellings, and the command is sent just as it was
    // written.
    const Row rows[] = {
        {"rename without a destination", "rename", nullptr, R"({"from":"/a","n":1})", true,
         R"({"from":"/a","n":1,"drive_letter":"A","target_drive_letter":"A","base_path":"/","target_base_path":"",)"
         R"("folder_id":"0","trash_id":"0","trash_folder":"/.trash"})"},
        {"copy to the same appliance", "Copy", d, "{}", true,
         R"({"drive_letter":"A","target_drive_letter":"A","base_path":"/","target_base_path":"/",)"
         R"("folder_id":"0","trash_id":"0","trash_folder":"/.trash"})"},
        {"copy without a destination", "Copy", nullptr, "{}", false, nullptr},
        {"move to another appliance", "MOVE", &other, "{}", false, nullptr},
        {"no parameters", "rename", nullptr, nullptr, false, nullptr},
        {"an array", "rename", nullptr, "[1,2]", false, nullptr},
        {"no JSON", "rename", nullptr, "not json", false, nullptr},
        {"empty", "rename", nullptr, "", false, nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        sim->clearJournal();
        EXPECT_EQ(d->generalRequest("A", "A", r.dest, r.command, "inst-7", r.params, 0), r.result);
        if (r.sentParams == nullptr) {
            // The refused rows are turned down before anything is sent, so false does not come
            // from the appliance.
            EXPECT_TRUE(codes().empty());
            continue;
        }
        Json f = only("GRQ1");
        EXPECT_EQ(f["vCommand"].str(), r.command);
        EXPECT_EQ(f["vInstanceId"].str(), "inst-7");
        EXPECT_EQ(f["vParam"].str(), r.sentParams);
    }
    // True whatever the appliance answered; false only when the exchange failed.
    sim->fault("GRQ1", "fields", 1, R"({"fields": {"vResponse": "{\"result\":false}"}})");
    EXPECT_TRUE(d->generalRequest("A", "A", nullptr, "rename", "i", "{}", 0));
    failNext("GRQ1");
    EXPECT_FALSE(d->generalRequest("A", "A", nullptr, "rename", "i", "{}", 0));
}

// ---------------------------------------------------------------- refusals

// A path is resolved before it is tested against the mount point: every
// spelling of /docs/a.txt names that file, and nothing that resolves
// outside the mount point is sent.
TEST_F(FileFeatures, EverySpellingOfAFileInsideTheMountNamesIt) {
    DriveHandler* d = drive();
    ASSERT_TRUE(d->setTags(a().c_str(), "red"));
    // The last component of the mount path allows a spelling that climbs out of the mount point
    // and comes straight back in.
    const std::string own = std::filesystem::path(mount).filename().string();
    const std::string inside[] = {mount + "/../" + own + "/docs/a.txt", mount + "/./docs/a.txt",
                                  mount + "//docs/a.txt", mount + "/docs/../docs/a.txt"};
    for (const std::string& p : inside) {
        SCOPED_TRACE(p);
        sim->clearJournal();
        EXPECT_EQ(text(d->getTags(p.c_str())), "red");
        EXPECT_EQ(only("TAGG")["vPath"].str(), "/docs/a.txt");
    }
    sim->clearJournal();
    // The mount point itself maps to the appliance's root, which is a valid path without tags, so
    // the answer is an empty text and not null.
    EXPECT_EQ(text(d->getTags(mount.c_str())), "");
    EXPECT_EQ(only("TAGG")["vPath"].str(), "/");

    // These leave the mount in different ways: by climbing above it, by entering a sibling, by a
    // name that merely begins with the mount path, by passing down through docs and back out, and
    // by being relative.
    const std::string outside[] = {mount + "/..", mount + "/../other/docs/a.txt", mount + "x/docs/a.txt",
                                   mount + "/docs/../../docs/a.txt", "docs/a.txt"};
    sim->clearJournal();
    for (const std::string& p : outside)
        EXPECT_EQ(d->getTags(p.c_str()), nullptr) << p;
    EXPECT_TRUE(codes().empty());
}

TEST_F(FileFeatures, RefusalsOutsideTheMountAndOnTransportFailure) {
    DriveHandler* d = drive();
    // Revision 1 exists so that the calls naming it have a valid target. Their failure then comes
    // from the path or the broken exchange and not from a missing revision.
    ASSERT_EQ(d->createRevision(a().c_str(), "c"), 1);
    sim->clearJournal();
    // One method that takes a file path. call turns its result into text, so that numbers,
    // booleans and pointers share one table, and refused is the text of its failure value.
    struct Row {
        const char* name;
        const char* code;
        std::function<std::string(const char* file)> call;
        std::string refused;
    };
    auto yes = [](bool v) { return std::string(v ? "true" : "false"); };
    long long size = 0;
    const Row rows[] = {
        {"getFirstFileHistory", "FH01", [&](const char* f) { return text(d->getFirstFileHistory(f)); }, "<null>"},
        {"createRevision", "R901", [&](const char* f) { return std::to_string(d->createRevision(f, "c")); }, "0"},
        {"getRevisionCount", "R902", [&](const char* f) { return std::to_string(d->getRevisionCount(f)); }, "0"},
        {"getRevisionInfo", "R903",
         [&](const char* f) { return yes(d->getRevisionInfo(f, 1, &size, nullptr, nullptr, nullptr, nullptr)); },
         "false"},
        {"setRevisionComment", "R910", [&](const char* f) { return yes(d->setRevisionComment(f, 1, "x")); },
         "false"},
        {"backToRevision", "R904", [&](const char* f) { return yes(d->backToRevision(f, 1)); }, "false"},
        {"getRevision", "R905", [&](const char* f) { return text(d->getRevision(f, 1)); }, "<null>"},
        {"cleansingRevision", "R906", [&](const char* f) { return yes(d->cleansingRevision(f, 1)); }, "false"},
        {"getTags", "TAGG", [&](const char* f) { return text(d->getTags(f)); }, "<null>"},
        {"setTags", "TAGS", [&](const char* f) { return yes(d->setTags(f, "t")); }, "false"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The second path has the mount point as its prefix but resolves beside it, so a plain
        // prefix test would let it through. Neither path may cause a request.
        EXPECT_EQ(r.call("/elsewhere/docs/a.txt"), r.refused);
        EXPECT_EQ(r.call((mount + "/../docs/a.txt").c_str()), r.refused);
        EXPECT_TRUE(codes().empty());
        failNext(r.code);
        // The result is the same as for a path outside the mount, so these return values do not
        // tell a caller which of the two happened.
        EXPECT_EQ(r.call(a().c_str()), r.refused);
        sim->clearFaults();
        sim->clearJournal();
    }
    // The requests without a path fail in the same way.
    for (const char* code : {"FH02", "FVH2", "SC01", "CRLF"}) {
        SCOPED_TRACE(code);
        // All four failures are set up before the first call; each is tied to its own code and
        // waits for that request.
        failNext(code);
    }
    EXPECT_EQ(d->getNextFileHistory(), nullptr);
    EXPECT_EQ(d->getNextFileViewHistory(), nullptr);
    EXPECT_EQ(d->getServerConfiguration(), nullptr);
    EXPECT_FALSE(d->createLink("/docs/a.txt", "/l"));
}

TEST_F(FileFeatures, AdministrationPassThroughsUseTheDrivesConnection) {
    DriveHandler* d = drive();
    olvo::json doc;
    ASSERT_TRUE(doc.generate(d->protectSwitchStatus()));
    EXPECT_TRUE(doc.getBool("result", false));
    ASSERT_TRUE(doc.generate(d->getStorageSize()));
    EXPECT_TRUE(doc.getBool("result", false));
    sim->set(R"({"admin": {"anti_freeze": ["/docs"]}})");
    std::string folders = text(d->antiFreezeFolders());
    // The appliance is given /docs, but the caller receives the folder with the mount point in
    // front, as a local path.
    EXPECT_NE(folders.find(mount + "/docs"), std::string::npos) << folders;
    d->setMountInfo();
    // The list is read after setMountInfo and holds only the codes of the three calls before it,
    // so setMountInfo adds no request of its own.
    EXPECT_EQ(codes(), (std::vector<std::string>{"KPSS", "KGSS", "KAFF"}));
}

TEST(TemporaryFolder, EveryRemoteFileSetsTheFixedPathOnceWithoutCreatingTheFolder) {
    // Constructing a remote file fills in the fixed path, which is static and shared by all
    // objects. The second one must keep the path set in between, or creating any file object would
    // undo a caller's choice.
    DrelFile first("", nullptr, nullptr, false, true);
    EXPECT_EQ(text(DrelFile::getTempFolder().get()), "/tmp/Veltra");
    DrelFile::useTempFolder("/nonexistent/vt-elsewhere");
    DrelFile second("", nullptr, nullptr, false, true);
    EXPECT_EQ(text(DrelFile::getTempFolder().get()), "/nonexistent/vt-elsewhere");
}

TEST(TemporaryFolder, PlainNames) {
    struct Row {
        std::string name;
        bool plain;
    } rows[] = {{"r1.tmp", true}, {".rev1", true},  {"a b", true},        {std::string(255, 'x'), true},
                {"", false},      {".", false},     {"..", false},        {"a/b", false},
                {"/abs", false},  {"../x", false},  {std::string(256, 'x'), false}};
    // A leading dot and spaces are allowed, while a slash anywhere, the two dot names and the
    // empty name are not. 255 characters pass and 256 do not. Failure messages show at most 20
    // characters of a name.
    for (const Row& r : rows)
        EXPECT_EQ(DrelFile::isPlainName(r.name.c_str()), r.plain) << r.name.substr(0, 20);
    EXPECT_FALSE(DrelFile::isPlainName(nullptr));
}

} // namespace
} // namespace featuretest
