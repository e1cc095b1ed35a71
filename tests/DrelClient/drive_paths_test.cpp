// Path mapping of the drive and the names a listing may hand to the kernel.
// No appliance is needed: building a drive only registers its pool.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "DriveHandler.h"
#include "MountHandler.h"

namespace {

using drelTransfer::DriveHandler;
using drelTransfer::MountHandler;

std::unique_ptr<DriveHandler> makeDrive() {
    // Nothing listens on port 1; no request is sent by these tests.
    return std::unique_ptr<DriveHandler>(new DriveHandler("127.0.0.1", 1, "/", "kesta", "host", "", "/.trash", "0",
                                                          "0", "0", 1000, "/", "1.3", false, true, false, false,
                                                          "0"));
}

// Sets the mount handler's mount point for one test.
class MountPoint {
public:
    explicit MountPoint(const char* value) : saved(MountHandler::instance()->mountpoint) {
        MountHandler::instance()->mountpoint = value;
    }
    ~MountPoint() { MountHandler::instance()->mountpoint = saved; }

private:
    olvo::string saved;
};

std::string text(const char* p) { return p != nullptr ? p : "<null>"; }

TEST(DrivePaths, FusePathsMapToThemselvesWhateverTheMountPoint) {
    MountPoint mp("/mnt/k");
    std::unique_ptr<DriveHandler> drive = makeDrive();
    struct Row {
        const char* fusePath;
        const char* server;
    } rows[] = {
        {"/", "/"},
        {"", "/"},
        {nullptr, "/"},
        {"/a/b", "/a/b"},
        // A folder of the appliance that happens to spell the mount point
        // stays where it is.
        {"/mnt/k/x", "/mnt/k/x"},
        {"/mnt/k", "/mnt/k"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(text(drive->getServerPath(r.fusePath)), r.server) << text(r.fusePath);
}

TEST(DrivePaths, LocalPathsInsideTheMountPointAtAComponentBoundary) {
    struct Row {
        const char* mountpoint;
        const char* local;
        const char* server;  // null: outside the mount
    } rows[] = {
        {"/mnt/k", "/mnt/k", "/"},
        {"/mnt/k", "/mnt/k/", "/"},
        {"/mnt/k", "/mnt/k/x", "/x"},
        {"/mnt/k", "/mnt/k/x/y z", "/x/y z"},
        {"/mnt/k", "/mnt/kx", nullptr},
        {"/mnt/k", "/mnt/kx/y", nullptr},
        {"/mnt/k", "/mnt", nullptr},
        {"/mnt/k", "/other/x", nullptr},
        {"/mnt/k", "mnt/k/x", nullptr},
        {"/mnt/k", nullptr, nullptr},
        {"/mnt/k/", "/mnt/k/x", "/x"},
        {"/mnt/k/", "/mnt/k", "/"},
        {"/mnt/k/", "/mnt/kx", nullptr},
        {"", "/mnt/k/x", nullptr},
        // Resolved before the test: "." and ".." stay within the mount
        // point or make the path outside.
        {"/mnt/k", "/mnt/k/a/./b/../c", "/a/c"},
        {"/mnt/k", "/mnt/k/a/..", "/"},
        {"/mnt/k", "/mnt/k/../k/a", "/a"},
        {"/mnt/k", "/mnt//k//a", "/a"},
        {"/mnt/k", "/mnt/k/..", nullptr},
        {"/mnt/k", "/mnt/k/../kx", nullptr},
        {"/mnt/k", "/mnt/k/a/../../etc/passwd", nullptr},
        {"/", "/../etc", "/etc"},
        {"/", "/etc/./x", "/etc/x"},
    };
    for (const Row& r : rows) {
        MountPoint mp(r.mountpoint);
        std::unique_ptr<DriveHandler> drive = makeDrive();
        EXPECT_EQ(text(drive->getServerPathEx(r.local)), text(r.server))
            << "mount point " << r.mountpoint << ", path " << text(r.local);
    }
}

TEST(DrivePaths, ListingNamesTheKernelWouldRejectAreNotListable) {
    struct Row {
        std::string name;
        bool listable;
    } rows[] = {
        {"a", true},
        {"...", true},
        {".hidden", true},
        {"with space", true},
        {std::string(255, 'n'), true},
        {std::string(256, 'n'), false},
        {"", false},
        {".", false},
        {"..", false},
        {"a/b", false},
        {"/", false},
    };
    for (const Row& r : rows)
        EXPECT_EQ(DriveHandler::isListableName(r.name.c_str()), r.listable) << "'" << r.name << "'";
    EXPECT_FALSE(DriveHandler::isListableName(nullptr));
}

} // namespace
