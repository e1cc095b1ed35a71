// The client side of the end-to-end revision case: run by the case's script
// inside its namespace, with VT_REVISION_PROBE naming the mount point of a
// running vtworm and PORT the appliance's port. Anywhere else it is skipped.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "Bridge.h"
#include "DriveHandler.h"
#include "MountHandler.h"
#include "olvo/log.h"

namespace {

TEST(RevisionProbe, FetchThroughTheMount) {
    const char* mountPoint = getenv("VT_REVISION_PROBE");
    const char* port = getenv("PORT");
    if (mountPoint == nullptr || port == nullptr)
        GTEST_SKIP() << "runs inside the end-to-end revision case only";
    ::mkdir("/tmp/work/probe-log", 0700);
    olvo::_log::setPath("/tmp/work/probe-log");

    Bridge* bridge = Bridge::getInstance();
    ASSERT_TRUE(bridge->Init(mountPoint, 1));
    ASSERT_TRUE(bridge->Mount("127.0.0.1", static_cast<unsigned int>(atoi(port)), true));
    drelTransfer::DriveHandler* drive = drelTransfer::MountHandler::instance()->getDriveHandler();
    ASSERT_NE(drive, nullptr);

    const std::string file = std::string(mountPoint) + "/docs/a.txt";
    ASSERT_EQ(drive->createRevision(file.c_str(), "before the change"), 1);
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << "after";
    }
    char* copy = drive->getRevision(file.c_str(), 1);
    ASSERT_NE(copy, nullptr);
    std::ofstream("/tmp/out/probe.txt") << copy;
}

} // namespace
