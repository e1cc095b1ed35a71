// The mount handler: the FUSE operation table, the forwarding of every
// callback to the drive (seen on the simulated appliance's journal and in
// its folder), the drive set-up without FUSE and the session binding.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Bridge.h"
#include "DriveHandler.h"
#include "Edition.h"
#include "LockHandler.h"
#include "MountHandler.h"
#include "Network.h"
#include "NetworkPackage.h"
#include "SimFixture.h"
#include "SimHarness.h"
#include "olvo/log.h"

namespace {

using drelTransfer::DriveHandler;
using drelTransfer::LockHandler;
using drelTransfer::MountHandler;

// Lets possibly null C strings be compared and printed; null and "" look the same afterwards.
std::string text(const char* s) { return s != nullptr ? s : ""; }

// The process log goes to the fixture's private folder, removed when the
// test program ends.
void privateLog() { simtest::logFolder(); }

// ---------------------------------------------------------------- table

TEST(MountOperationTable, RegistersExactlyTheServedCallbacks) {
    // The handler is one object for the whole process, so what init stores here is visible to
    // later tests until they call init again.
    MountHandler::instance()->init("/mnt/vt-table", 3);
    EXPECT_EQ("/mnt/vt-table", text(MountHandler::instance()->baseMountPath.get()));
    EXPECT_EQ(3, MountHandler::instance()->networkChannels);

    const fuse_operations& ops = drel_operations;
    EXPECT_EQ(&drelfuse_getattr, ops.getattr);
    EXPECT_EQ(&drelfuse_mkdir, ops.mkdir);
    EXPECT_EQ(&drelfuse_unlink, ops.unlink);
    EXPECT_EQ(&drelfuse_rmdir, ops.rmdir);
    EXPECT_EQ(&drelfuse_rename, ops.rename);
    EXPECT_EQ(&drelfuse_chmod, ops.chmod);
    EXPECT_EQ(&drelfuse_truncate, ops.truncate);
    EXPECT_EQ(&drelfuse_open, ops.open);
    EXPECT_EQ(&drelfuse_read, ops.read);
    EXPECT_EQ(&drelfuse_write, ops.write);
    EXPECT_EQ(&drelfuse_statfs, ops.statfs);
    EXPECT_EQ(&drelfuse_release, ops.release);
    EXPECT_EQ(&drelfuse_readdir, ops.readdir);
    EXPECT_EQ(&drelfuse_init, ops.init);
    EXPECT_EQ(&drelfuse_access, ops.access);
    EXPECT_EQ(&drelfuse_create, ops.create);
    EXPECT_EQ(&drelfuse_utimens, ops.utimens);
    // At the loop's end, also when a signal ended it: closes the files left open.
    EXPECT_EQ(&drelfuse_destroy, ops.destroy);

    // The library answers everything else itself; chown has a callback that
    // is not registered.
    const void* unset[] = {
        reinterpret_cast<const void*>(ops.readlink), reinterpret_cast<const void*>(ops.getdir),
        reinterpret_cast<const void*>(ops.mknod),    reinterpret_cast<const void*>(ops.symlink),
        reinterpret_cast<const void*>(ops.link),     reinterpret_cast<const void*>(ops.chown),
        reinterpret_cast<const void*>(ops.utime),    reinterpret_cast<const void*>(ops.flush),
        reinterpret_cast<const void*>(ops.fsync),    reinterpret_cast<const void*>(ops.setxattr),
        reinterpret_cast<const void*>(ops.getxattr), reinterpret_cast<const void*>(ops.listxattr),
        reinterpret_cast<const void*>(ops.removexattr), reinterpret_cast<const void*>(ops.opendir),
        reinterpret_cast<const void*>(ops.releasedir), reinterpret_cast<const void*>(ops.fsyncdir),
        reinterpret_cast<const void*>(ops.ftruncate),
        reinterpret_cast<const void*>(ops.fgetattr), reinterpret_cast<const void*>(ops.lock),
        reinterpret_cast<const void*>(ops.bmap),     reinterpret_cast<const void*>(ops.ioctl),
        reinterpret_cast<const void*>(ops.poll),
    };
    // The casts give callbacks of different signatures one common type, so a single loop can check
    // them. A failure names the position in the array above, counted from 0.
    for (size_t i = 0; i < sizeof unset / sizeof unset[0]; ++i)
        EXPECT_EQ(nullptr, unset[i]) << "member " << i;
    // With both flags at 0 the library works out a path for the file callbacks too, instead of
    // passing null for calls that have an open file.
    EXPECT_EQ(0u, ops.flag_nullpath_ok);
    EXPECT_EQ(0u, ops.flag_nopath);
    EXPECT_EQ(1u, ops.flag_utime_omit_ok);  // one-sided time changes reach the drive
}

// ---------------------------------------------------------------- FUSE start

long refuseToStart(drelTransfer::MountReportThread*) { return 0; }

// The library's argument vector: the program name, the mount point and the
// edition's one option, or nothing more when it has none.
TEST(MountStart, ArgumentVectorFollowsTheEdition) {
    struct Row {
        const char* options;
        std::vector<std::string> argv;
    };
    // The option string stays one argument behind "-o", commas included. A null option drops "-o"
    // as well, which leaves two arguments instead of four.
    const Row rows[] = {
        {"max_write=1048576,big_writes", {"vtkesta", "/mnt/k", "-o", "max_write=1048576,big_writes"}},
        {nullptr, {"vtkesta", "/mnt/k"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(text(r.options));
        // Starts from the bare edition, so a row changes the one field it is about.
        Edition ed = kBareEdition;
        ed.fuseOptions = r.options;
        installEdition(&ed);
        // The vector starts out empty and buildArguments appends to it. The strings are allocated
        // by the library, which is why each row ends with fuse_opt_free_args.
        struct fuse_args args = FUSE_ARGS_INIT(0, nullptr);
        EXPECT_TRUE(drelTransfer::FuseMountThread::buildArguments(&args, "/mnt/k"));
        std::vector<std::string> got(args.argv, args.argv + args.argc);
        EXPECT_EQ(r.argv, got);
        fuse_opt_free_args(&args);
    }
    // Goes back to the bare edition, so no later test runs with the settings of the last row.
    installEdition(&kBareEdition);
}

// The init callback never raises the write size above what the library
// set (its receive buffer is only that large), lowers a larger one to the
// edition's write size, leaves it alone when the edition has none, and a
// report thread that cannot start leaves no waiter behind.
TEST(MountInit, KeepsTheLibrarysWriteSizeAndCancelsAReportThatCannotStart) {
    privateLog();
    MountHandler* handler = MountHandler::instance();
    LockHandler* registry = LockHandler::instance();
    // The wait is set to twice the 10 seconds allowed below. If the announcement stayed in place,
    // the lookup would run for the full 20 seconds and miss the limit.
    registry->setSessionWait(20000);
    // A starter that returns 0 stands for a thread that could not be created, so no report ever
    // completes in this test.
    MountHandler::setReportStarter(&refuseToStart);
    struct Row {
        unsigned int limit; // the edition's write size; 0: the library's own
        unsigned int set;
        unsigned int kept;
    };
    // The kept value is the smaller of limit and set when there is a limit: 1048577 is cut to
    // 1048576, while 4096 stays. With limit 0 even 16 MiB passes unchanged.
    const Row rows[] = {
        {1048576, 131072, 131072}, {1048576, 4096, 4096},         {1048576, 1048576, 1048576},
        {1048576, 1048577, 1048576}, {1048576, 16u << 20, 1048576}, {0, 131072, 131072},
        {0, 16u << 20, 16u << 20},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.limit << " " << r.set);
        Edition ed = kBareEdition;
        ed.fuseMaxWrite = r.limit;
        installEdition(&ed);
        struct fuse_conn_info conn;
        // Clears the members that the test does not set, so the callback reads no random values
        // from the stack.
        memset(&conn, 0, sizeof conn);
        conn.max_write = r.set;
        olvo::datetime before = olvo::datetime::getCurrent();
        EXPECT_EQ(nullptr, drelfuse_init(&conn));
        EXPECT_EQ(r.kept, conn.max_write);
        // Every call of the init callback sets the mount time anew; a value from an earlier row
        // would lie before this row's start and give a negative difference.
        EXPECT_GE(static_cast<long long>(handler->mountedAt - before), 0);
        // The announcement was withdrawn: nobody waits for the session.
        auto start = std::chrono::steady_clock::now();
        (void)registry->waitServerInfo('A');
        // Far above the time of a lookup that does not wait and far below the 20 second session
        // wait, so a slow machine does not blur the two cases.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    }
    // Edition, report starter and session wait are shared by the whole process, so all three
    // return to their usual values here.
    installEdition(&kBareEdition);
    MountHandler::setReportStarter(nullptr);
    registry->setSessionWait(LockHandler::defaultSessionWaitMs);
}

TEST(MountPoint, ACreatedMountPointGetsMode0755AndAnExistingOneStaysAsItIs) {
    char tmpl[] = "/tmp/vt-mountpoint-XXXXXX";
    // mkdtemp writes the final name into the array, so tmpl has to be a writable array and not a
    // pointer to a literal.
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    std::string base = tmpl;
    // Mode 0700 differs from the 0755 of a new mount point, so a handler that changed an existing
    // folder would be noticed.
    ASSERT_EQ(0, ::mkdir((base + "/existing").c_str(), 0700));
    MountHandler* handler = MountHandler::instance();
    olvo::string saved(handler->mountpoint.get());
    // With mask 0 the mode on disk is exactly the one the handler asked for. Under the common mask
    // 022 a request for 0777 would also end up as 0755 and go unnoticed.
    mode_t oldMask = umask(0);
    struct Row {
        std::string path;
        mode_t mode;
    };
    const Row rows[] = {{base + "/fresh", 0755}, {base + "/existing", 0700}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.path);
        // prepareMountPoint takes its path from this member. The old value was saved above because
        // other tests use the same handler.
        handler->mountpoint = r.path.c_str();
        handler->prepareMountPoint();
        struct stat st;
        ASSERT_EQ(0, ::stat(r.path.c_str(), &st));
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        // Strips the file type and keeps the permission, setuid, setgid and sticky bits.
        EXPECT_EQ(r.mode, st.st_mode & 07777);
    }
    umask(oldMask);
    handler->mountpoint = saved.get();
    std::filesystem::remove_all(base);
}

// Which mounts a stale-mount clearing may detach: only this program's FUSE
// mount, only at exactly the path, only when nothing is stacked on it.
TEST(StaleMount, OnlyTheTopmostMountOfThisProgramAtExactlyThePathIsOurs) {
    // The lines have the form of /proc/self/mountinfo: mount ID, parent ID, device, root, mount
    // point, options, optional fields, then "-", type, source and super options. The number of
    // optional fields varies, so the type has to be found by the "-" and not by its column.
    const std::string root = "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n";
    const std::string ours =
        "40 22 0:50 / /mnt/k rw,nosuid,nodev,relatime shared:30 - fuse.vtkesta vtkesta rw,user_id=0,group_id=0\n";
    struct Row {
        const char* name;
        std::string mountinfo;
        const char* path;
        bool expected;
    };
    // Stacking shows in the parent ID: a mount with ID 41 and parent 40 at the same path lies on
    // top of mount 40, wherever its line stands. A space in a mount point is written as \040, so
    // it has to be decoded before it is compared with the plain path. This is why "my disk"
    // matches and a path that literally contains the backslash and digits does not.
    const Row rows[] = {
        {"ours", root + ours, "/mnt/k", true},
        {"trailing slash", root + ours, "/mnt/k/", true},
        {"a longer name", root + ours, "/mnt/kx", false},
        {"the parent folder", root + ours, "/mnt", false},
        {"a folder inside", root + ours, "/mnt/k/sub", false},
        {"no optional fields", root + "40 22 0:50 / /mnt/k rw - fuse.vtkesta vtkesta rw\n", "/mnt/k", true},
        {"a tmpfs", root + "41 22 0:51 / /mnt/k rw shared:31 - tmpfs tmpfs rw\n", "/mnt/k", false},
        {"another FUSE program", root + "41 22 0:51 / /mnt/k rw - fuse.sshfs host:/ rw\n", "/mnt/k", false},
        {"a FUSE mount without type", root + "41 22 0:51 / /mnt/k rw - fuse vtkesta rw\n", "/mnt/k", false},
        {"something stacked on ours", root + ours + "41 40 0:51 / /mnt/k rw - tmpfs tmpfs rw\n", "/mnt/k", false},
        {"ours stacked on something",
         root + "39 22 0:49 / /mnt/k rw - tmpfs tmpfs rw\n" + "40 39 0:50 / /mnt/k rw - fuse.vtkesta vtkesta rw\n",
         "/mnt/k", true},
        {"ours stacked on ours, listed out of order",
         root + "41 40 0:51 / /mnt/k rw - fuse.vtkesta vtkesta rw\n" + ours, "/mnt/k", true},
        {"escaped space", root + "40 22 0:50 / /mnt/my\\040disk rw - fuse.vtkesta vtkesta rw\n", "/mnt/my disk",
         true},
        {"escapes are not the path", root + "40 22 0:50 / /mnt/my\\040disk rw - fuse.vtkesta vtkesta rw\n",
         "/mnt/my\\040disk", false},
        {"no final line end", root + "40 22 0:50 / /mnt/k rw - fuse.vtkesta vtkesta rw", "/mnt/k", true},
        {"a broken line", root + "40 22 0:50 / /mnt/k\n", "/mnt/k", false},
        {"nothing mounted", "", "/mnt/k", false},
        {"an empty path", root + ours, "", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.expected, MountHandler::ownMountOnTop(r.mountinfo.c_str(), r.path));
    }
}

// ---------------------------------------------------------------- forwarding

struct Listing {
    // The names are kept in the order in which the readdir callback delivers them.
    std::vector<std::string> names;
};

// Takes the place of the library's fill function; buf is whatever was handed to the readdir
// callback, here a Listing. Returning 0 says that there is room for more entries, while any other
// value would mean that the buffer is full.
int recordName(void* buf, const char* name, const struct stat*, off_t) {
    static_cast<Listing*>(buf)->names.push_back(name != nullptr ? name : "");
    return 0;
}

class MountForwarding : public ::testing::Test {
protected:
    void SetUp() override {
        privateLog();
        // Short limits keep a failed connection or exchange from holding up the test run: 3
        // seconds to connect and 20 seconds for an exchange.
        drelTransfer::NetworkTimings t;
        t.connectTimeoutSecs = 3;
        t.exchangeLimitMs = 20000;
        drelTransfer::Network::setDefaultTimings(t);
        sim.reset(new simtest::SimHarness());
    }
    void TearDown() override { sim.reset(); }

    unsigned int port() const { return static_cast<unsigned int>(sim->port()); }

    // Builds the drive for the appliance, as an administration login does.
    void mountVoid(unsigned int p, long long maxSize = 1LL << 40) {
        // The network is registered before the drive is built, because the handler's remote file
        // takes its pool from the bridge, by this same address and port.
        Bridge::getInstance()->AddNetwork("127.0.0.1", p, "mt-host", "", "", "", "1.3", nullptr);
        // A failed assertion leaves this helper only, not the calling test. The default maximum
        // size of 1LL << 40 is one tebibyte.
        ASSERT_TRUE(MountHandler::instance()->mountVoid("/", "127.0.0.1", p, "mt-host", "/.trash", "0", "0", "0",
                                                        maxSize, "/", "1.3", false, true, false, false, "0"));
    }

    // The argument has no leading slash, as one is added here: "f.txt" is the file that the
    // callbacks call "/f.txt".
    std::string local(const std::string& relative) const { return sim->root() + "/" + relative; }

    std::string fileText(const std::string& relative) const {
        // Reads the file from the appliance's folder and not through the drive, so it shows what
        // really arrived there. A file that cannot be opened gives "", the same as an empty one.
        std::ifstream in(local(relative), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::unique_ptr<simtest::SimHarness> sim;
};

TEST_F(MountForwarding, EveryCallbackReachesTheDrive) {
    // The registry lasts as long as the process, and a record left by an earlier test would belong
    // to an appliance that is gone by now.
    LockHandler::ServerInfo* a = LockHandler::instance()->findServerInfo('A');
    if (a != nullptr)
        GTEST_SKIP() << "drive A was reported earlier in this process; run this test on its own (ctest does)";
    MountHandler* handler = MountHandler::instance();
    // Without a drive a callback has to answer with an I/O error. This can be checked only while
    // no earlier test of the process has built one.
    if (handler->getDriveHandler() == nullptr) {
        struct stat st;
        EXPECT_EQ(-EIO, drelfuse_getattr("/", &st)); // no drive yet
    }
    sim->writeFile("f.txt", "hello");
    // The order matters: the drive has to exist and the report has to have registered the session
    // before postInit can bind that session to the remote files.
    mountVoid(port());
    LockHandler::instance()->reportMount("127.0.0.1", port(), "/", 'A', "mt-host", "", "0", "0", "1.3");
    handler->postInit();

    // Each structure carries its file handle from create or open to the later calls in the table.
    // Starting from zero makes a nonzero fh proof that the callback stored one.
    struct fuse_file_info created;
    memset(&created, 0, sizeof created);
    struct fuse_file_info opened;
    memset(&opened, 0, sizeof opened);
    struct fuse_file_info leftOpen;
    memset(&leftOpen, 0, sizeof leftOpen);
    struct stat st;
    struct statvfs vfs;
    memset(&vfs, 0, sizeof vfs);
    Listing listing;
    char buf[16] = {0};
    // The first element is the access time and the second the modification time. Different values
    // reveal a mix-up of the two.
    const struct timespec times[2] = {{1000, 0}, {2000, 0}};

    // The functions capture the variables above by reference, so what one row stores, such as a
    // file handle, is there for the next.
    struct Row {
        const char* name;
        std::function<int()> call;
        int result;
        const char* code; // a request the call must have sent
        std::function<void(const simtest::Json& fields)> checkFields;
        std::function<void()> after;
    };
    auto none = [](const simtest::Json&) {};
    auto nothing = [] {};
    // The rows must run in this order because each works on what the earlier ones left. "hello" is
    // truncated to "hel", f.txt becomes g.txt, and reading 2 bytes at offset 1 then gives "el".
    // The files and folders to be removed at the end are made by earlier rows.
    const Row rows[] = {
        {"getattr", [&] { return drelfuse_getattr("/f.txt", &st); }, 0, "MAC5",
         [](const simtest::Json& f) { EXPECT_EQ("/f.txt", f["vPath"].str()); }, [&] { EXPECT_EQ(5, st.st_size); }},
        {"getattr of a missing file", [&] { return drelfuse_getattr("/missing", &st); }, -ENOENT, "MAC5", none,
         nothing},
        {"access", [&] { return drelfuse_access("/f.txt", R_OK); }, 0, "ACCS",
         [](const simtest::Json& f) {
             EXPECT_EQ("/f.txt", f["vPath"].str());
             EXPECT_EQ(R_OK, f["vMode"].integer());
         },
         nothing},
        {"chmod", [&] { return drelfuse_chmod("/f.txt", 0640); }, 0, "CHMD",
         [](const simtest::Json& f) { EXPECT_EQ(0640, f["vMode"].integer()); },
         [&] {
             // Looks at the file in the appliance's folder, so the check does not depend on the
             // drive's own getattr.
             struct stat l;
             ASSERT_EQ(0, ::stat(local("f.txt").c_str(), &l));
             EXPECT_EQ(0640u, l.st_mode & 07777);
         }},
        {"truncate", [&] { return drelfuse_truncate("/f.txt", 3); }, 0, "TRCT",
         [](const simtest::Json& f) { EXPECT_EQ(3, f["vOffset"].integer()); },
         [&] { EXPECT_EQ("hel", fileText("f.txt")); }},
        {"utimens", [&] { return drelfuse_utimens("/f.txt", times); }, 0, "UTIM",
         [](const simtest::Json& f) {
             EXPECT_EQ(1000, f["vLastAccessSec"].integer());
             EXPECT_EQ(2000, f["vLastModifySec"].integer());
         },
         [&] {
             struct stat l;
             ASSERT_EQ(0, ::stat(local("f.txt").c_str(), &l));
             EXPECT_EQ(2000, l.st_mtime);
         }},
        {"chown (reached only directly)",
         [&] { return drelfuse_chown("/f.txt", getuid(), getgid()); }, 0, "CHOW",
         [](const simtest::Json& f) {
             EXPECT_EQ(static_cast<long long>(getuid()), f["vOwner"].integer());
             EXPECT_EQ(static_cast<long long>(getgid()), f["vGroup"].integer());
         },
         nothing},
        {"mkdir", [&] { return drelfuse_mkdir("/newdir", 0755); }, 0, "C101",
         [](const simtest::Json& f) { EXPECT_EQ("/newdir", f["vDir"].str()); },
         [&] { EXPECT_TRUE(std::filesystem::is_directory(local("newdir"))); }},
        {"rename", [&] { return drelfuse_rename("/f.txt", "/g.txt"); }, 0, "M101",
         [](const simtest::Json& f) {
             EXPECT_EQ("/f.txt", f["vOldPath"].str());
             EXPECT_EQ("/g.txt", f["vNewPath"].str());
         },
         [&] {
             EXPECT_FALSE(std::filesystem::exists(local("f.txt")));
             EXPECT_EQ("hel", fileText("g.txt"));
         }},
        {"statfs", [&] { return drelfuse_statfs("/", &vfs); }, 0, "G102", none,
         [&] { EXPECT_EQ(512u, vfs.f_bsize); }},
        {"readdir", [&] { return drelfuse_readdir("/", &listing, &recordName, 0, nullptr); }, 0, "F101",
         [](const simtest::Json& f) { EXPECT_EQ("/", f["vDir"].str()); },
         [&] {
             // Searches for the two names anywhere in the list, because neither its order nor its
             // other entries matter here.
             std::vector<std::string> n = listing.names;
             EXPECT_NE(n.end(), std::find(n.begin(), n.end(), "g.txt"));
             EXPECT_NE(n.end(), std::find(n.begin(), n.end(), "newdir"));
         }},
        {"create", [&] { return drelfuse_create("/c.txt", S_IFREG | 0644, &created); }, 0, "C102",
         [](const simtest::Json& f) { EXPECT_EQ("/c.txt", f["vPath"].str()); },
         [&] { EXPECT_NE(0u, created.fh); }},
        {"write", [&] { return drelfuse_write("/c.txt", "abc", 3, 0, &created); }, 3, "W101", none, nothing},
        {"release after write", [&] { return drelfuse_release("/c.txt", &created); }, 0, "C201", none,
         [&] {
             // Release sets the handle back to 0, so the structure no longer refers to an open
             // file. By this point the three written bytes have to be in the folder.
             EXPECT_EQ(0u, created.fh);
             EXPECT_EQ("abc", fileText("c.txt"));
         }},
        {"open", [&] { return drelfuse_open("/g.txt", &opened); }, 0, "MAC5", none,
         [&] { EXPECT_NE(0u, opened.fh); }},
        {"read", [&] { return drelfuse_read("/g.txt", buf, 2, 1, &opened); }, 2, "R101", none,
         [&] { EXPECT_EQ("el", std::string(buf, 2)); }},
        {"release after read", [&] { return drelfuse_release("/g.txt", &opened); }, 0, "C201", none, nothing},
        {"open, to be left open", [&] { return drelfuse_open("/g.txt", &leftOpen); }, 0, "MAC5", none, nothing},
        {"read, left open", [&] { return drelfuse_read("/g.txt", buf, 3, 0, &leftOpen); }, 3, "R101", none, nothing},
        {"destroy closes the file left open",
         [&] {
             // The callback returns nothing, so the function supplies the 0 that the table
             // compares. The real proof is the C201 request: its read amount of 3 matches the
             // bytes read through leftOpen, which no row releases.
             drelfuse_destroy(nullptr);
             return 0;
         },
         0, "C201", [](const simtest::Json& f) { EXPECT_EQ(3, f["vReadAmount"].integer()); },
         [&] { EXPECT_EQ(0u, handler->getDriveHandler()->openFileCount()); }},
        {"unlink", [&] { return drelfuse_unlink("/c.txt"); }, 0, "D101",
         [](const simtest::Json& f) { EXPECT_EQ("/c.txt", f["vPath"].str()); },
         [&] { EXPECT_FALSE(std::filesystem::exists(local("c.txt"))); }},
        {"rmdir", [&] { return drelfuse_rmdir("/newdir"); }, 0, "D101",
         [](const simtest::Json& f) { EXPECT_EQ("/newdir", f["vPath"].str()); },
         [&] { EXPECT_FALSE(std::filesystem::exists(local("newdir"))); }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Cleared for each row, because codes such as C201 and MAC5 occur in several rows and an
        // earlier request would otherwise satisfy a later check.
        sim->clearJournal();
        EXPECT_EQ(r.result, r.call());
        // Filters by code, since a call may send other requests as well.
        std::vector<simtest::Json> sent = sim->journal(r.code);
        // An empty vector has no last element, so the test has to stop here before back() is
        // called.
        ASSERT_FALSE(sent.empty()) << "no " << r.code << " sent";
        r.checkFields(sent.back()["fields"]);
        r.after();
    }
}

TEST_F(MountForwarding, MountVoidReplacesTheDriveAndKeepsTheFirstPool) {
    MountHandler* handler = MountHandler::instance();
    // Noted before the first drive is built. If an earlier test already bound the remote file, its
    // pool stays in place and cannot be the one of this test's appliance.
    bool freshHandler = handler->drelFile.getNetworkPackage() == nullptr && handler->drelFile.getServerInfo() == nullptr;
    // A second appliance with its own port and journal, so a replaced drive can be told from the
    // first by its port.
    simtest::SimHarness second;
    handler->init("/mnt/vt-void", 1);

    mountVoid(port(), 1000);
    DriveHandler* first = handler->getDriveHandler();
    ASSERT_NE(nullptr, first);
    // With one drive the mount point is the base path given to init.
    EXPECT_EQ("/mnt/vt-void", text(handler->mountpoint.get()));
    EXPECT_EQ(port(), first->serverPort);
    EXPECT_EQ(1000, first->maxSize);
    drelTransfer::NetworkPackage* firstPool = handler->drelFile.getNetworkPackage();
    if (freshHandler) {
        EXPECT_EQ(Bridge::getInstance()->GetNetworkPackage("127.0.0.1", port()), firstPool);
    }

    mountVoid(static_cast<unsigned int>(second.port()), 2000);
    // The drive has to be asked for again, since the pointer obtained earlier belongs to the drive
    // that was replaced.
    DriveHandler* replaced = handler->getDriveHandler();
    ASSERT_NE(nullptr, replaced);
    EXPECT_EQ(static_cast<unsigned int>(second.port()), replaced->serverPort);
    EXPECT_EQ(2000, replaced->maxSize);
    // The new drive points at the second port, but the handler's own remote file keeps the pool it
    // was given first.
    EXPECT_EQ(firstPool, handler->drelFile.getNetworkPackage());
    // Nothing went to either appliance: building a drive sends nothing.
    EXPECT_TRUE(second.codes().empty());
    EXPECT_TRUE(sim->codes().empty());
}

TEST_F(MountForwarding, VolumeSizeIsMeasuredAtMostOnceInTenSeconds) {
    MountHandler* handler = MountHandler::instance();
    // A remote file that is already bound would send its question to an earlier appliance, and the
    // journal of this one would stay empty.
    if (handler->drelFile.getNetworkPackage() != nullptr || handler->drelFile.getServerInfo() != nullptr)
        GTEST_SKIP() << "the handler's remote file is bound from an earlier test; run this test on its own";
    // The size is 6 GiB plus 5 bytes, which does not fit into 32 bits, so a cut anywhere on the
    // way would change the result.
    sim->set(R"({"storage": {"size": 6442450949, "used": 1000}})");
    mountVoid(port());
    sim->clearJournal();
    EXPECT_EQ(6442450949LL, handler->getVolumeSize());
    // Free space is size minus used, here 6442449949. It comes from the measurement made by the
    // call before.
    EXPECT_EQ(6442450949LL - 1000, handler->getVolumeFreeSize());
    std::vector<simtest::Json> g102 = sim->journal("G102");
    // Two questions led to one G102 request, so the second was answered from the stored values.
    ASSERT_EQ(1u, g102.size());
    EXPECT_EQ("/", g102[0]["fields"]["vDir"].str());
}

// The report binds the session while callbacks already look it up: every
// lookup ends with the registered record, and the binding reaches both
// remote files.
TEST_F(MountForwarding, SessionBindingRacesWithLookups) {
    if (LockHandler::instance()->findServerInfo('A') != nullptr)
        GTEST_SKIP() << "drive A was reported earlier in this process; run this test on its own (ctest does)";
    MountHandler* handler = MountHandler::instance();
    mountVoid(port());
    DriveHandler* drive = handler->getDriveHandler();
    LockHandler* registry = LockHandler::instance();
    // Leaves ample time for the report; the lookups normally end as soon as the record is
    // registered.
    registry->setSessionWait(30000);
    // Has to come before the workers start: a lookup waits only for a report that was announced,
    // and one that came too early would otherwise return without a record.
    registry->announceReport('A');

    const int threads = 16;
    std::atomic<int> started(0);
    // Has its full size from the beginning and each worker writes its own element alone, so no
    // lock is needed. The vector is read after the workers are joined.
    std::vector<LockHandler::ServerInfo*> found(threads, nullptr);
    std::vector<std::thread> workers;
    for (int i = 0; i < threads; ++i)
        workers.emplace_back([&, i] {
            ++started;
            // Readers of the binding run alongside it.
            (void)handler->drelFile.getServerInfo();
            (void)drive->drelFile.getServerInfo();
            found[i] = registry->waitServerInfo('A');
        });
    // Holds the report back until every worker is running, so the lookups and the binding overlap
    // as far as possible.
    while (started.load() < threads)
        std::this_thread::yield();
    // Runs the same two steps as a real mount: the first registers the record and ends the
    // waiting, the second binds it to the remote files.
    std::thread reporter([&] {
        registry->reportMount("127.0.0.1", port(), "/", 'A', "mt-host", "", "0", "0", "1.3");
        handler->postInit();
    });
    // Once the reporter has finished, the record is in place and every worker can finish too.
    reporter.join();
    for (std::thread& t : workers)
        t.join();

    LockHandler::ServerInfo* rec = registry->findServerInfo('A');
    ASSERT_NE(nullptr, rec);
    EXPECT_FALSE(text(rec->getSessionId()).empty());
    // All threads must get the very same record, so pointers are compared and not contents.
    for (int i = 0; i < threads; ++i)
        EXPECT_EQ(rec, found[i]) << "thread " << i;
    EXPECT_EQ(rec, handler->drelFile.getServerInfo());
    EXPECT_EQ(rec, drive->drelFile.getServerInfo());
    registry->setSessionWait(LockHandler::defaultSessionWaitMs);
}

// The init callback's worker reports drive 'A', loads the lock policies and
// binds the session to both remote files; callbacks that need the session
// meanwhile wait for it instead of going on without one.
TEST_F(MountForwarding, TheInitCallbackReportsTheMountOnItsOwnThread) {
    if (LockHandler::instance()->findServerInfo('A') != nullptr)
        GTEST_SKIP() << "drive A was reported earlier in this process; run this test on its own (ctest does)";
    sim->set(R"({"lock_policies": [{"ext": "doc", "module": "winword.exe", "always_warning": true}]})");
    // Delays the report's L901 request by one second, so that the lookup below meets a report that
    // is still under way.
    sim->fault("L901", "delay", 1, R"({"seconds": 1})");
    MountHandler* handler = MountHandler::instance();
    mountVoid(port());
    DriveHandler* drive = handler->getDriveHandler();
    // Much longer than the one second delay, so the lookup ends with the record and not because
    // its time ran out.
    LockHandler::instance()->setSessionWait(20000);

    struct fuse_conn_info conn;
    memset(&conn, 0, sizeof conn);
    conn.max_write = 131072;
    EXPECT_EQ(nullptr, drelfuse_init(&conn));
    // Waits for the report that the callback announced.
    LockHandler::ServerInfo* rec = LockHandler::instance()->waitServerInfo('A');
    ASSERT_NE(nullptr, rec);
    EXPECT_FALSE(text(rec->getSessionId()).empty());

    // The record is there before the worker is done, since the policies are loaded after it. The
    // LP02 request shows that the worker has got as far as fetching the table.
    ASSERT_TRUE(sim->waitForJournal([](const std::vector<simtest::Json>& entries) {
        for (const simtest::Json& e : entries)
            if (e["code"].str() == "LP02")
                return true;
        return false;
    }));
    // The journal does not show the binding, so it is polled: at most 500 times with 10
    // milliseconds between, about 5 seconds. The checks below then report a binding that never
    // came.
    for (int i = 0; i < 500 && drive->drelFile.getServerInfo() != rec; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(rec, handler->drelFile.getServerInfo());
    EXPECT_EQ(rec, drive->drelFile.getServerInfo());
    // Keeps just the two codes whose order matters. The comparison also fails if either of them
    // was sent twice.
    std::vector<std::string> codes = sim->codes();
    std::vector<std::string> order;
    for (const std::string& c : codes)
        if (c == "L901" || c == "LP01")
            order.push_back(c);
    EXPECT_EQ((std::vector<std::string>{"L901", "LP01"}), order);
    // Returns once the worker has said its last word.
    handler->waitForReport();
    // Comes after the worker has ended, so the shared session wait does not change while the
    // report is still running.
    LockHandler::instance()->setSessionWait(LockHandler::defaultSessionWaitMs);
}

} // namespace
