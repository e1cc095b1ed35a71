// revision_probe MOUNT_POINT PORT: the client side of the end-to-end
// revision case, run by the case's script inside its namespace while vtworm
// serves MOUNT_POINT from the appliance on 127.0.0.1:PORT. Logs in without
// mounting, makes a revision of MOUNT_POINT/docs/a.txt, changes the file
// through the mount and fetches the revision. Prints the fetched copy's path
// (no line end) and exits 0; on any failure prints what failed on stderr and exits 1.
// Its log goes to /tmp/work/probe-log.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "Bridge.h"
#include "DriveHandler.h"
#include "MountHandler.h"
#include "olvo/log.h"

namespace {

int failed(const char* what) {
    std::fprintf(stderr, "revision_probe: %s\n", what);
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3)
        return failed("usage: revision_probe MOUNT_POINT PORT");
    const char* mountPoint = argv[1];
    const unsigned int port = static_cast<unsigned int>(std::atoi(argv[2]));
    ::mkdir("/tmp/work/probe-log", 0700);
    olvo::_log::setPath("/tmp/work/probe-log");

    Bridge* bridge = Bridge::getInstance();
    if (!bridge->Init(mountPoint, 1))
        return failed("Init");
    if (!bridge->Mount("127.0.0.1", port, true))
        return failed("the login (Mount without FUSE)");
    drelTransfer::DriveHandler* drive = drelTransfer::MountHandler::instance()->getDriveHandler();
    if (drive == nullptr)
        return failed("no drive after the login");

    const std::string file = std::string(mountPoint) + "/docs/a.txt";
    if (drive->createRevision(file.c_str(), "before the change") != 1)
        return failed("createRevision did not give revision 1");
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << "after";
        if (!out.flush())
            return failed("the change through the mount");
    }
    const char* copy = drive->getRevision(file.c_str(), 1);
    if (copy == nullptr)
        return failed("getRevision gave no copy");
    std::fputs(copy, stdout);
    return 0;
}
