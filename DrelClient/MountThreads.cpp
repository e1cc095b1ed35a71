// The FUSE start and the one-shot mount report.
#include <fuse.h>

#include <cstdio>

#include "Bridge.h"
#include "DriveHandler.h"
#include "Edition.h"
#include "LockHandler.h"
#include "LockPolicy.h"
#include "MountHandler.h"

namespace drelTransfer {

bool FuseMountThread::buildArguments(struct fuse_args* args, const char* mountpoint) {
    const char* options = edition().fuseOptions;
    bool built = fuse_opt_add_arg(args, MountHandler::fuseProgramName) == 0 &&
                 fuse_opt_add_arg(args, mountpoint != nullptr ? mountpoint : "") == 0;
    if (built && options != nullptr)
        built = fuse_opt_add_arg(args, "-o") == 0 && fuse_opt_add_arg(args, options) == 0;
    return built;
}

void FuseMountThread::run() {
    struct fuse_args args = FUSE_ARGS_INIT(0, nullptr);
    try {
        MountHandler* handler = MountHandler::instance();
        handler->prepareMountPoint();

        // The library forks; the parent ends without flushing, and the
        // child would write the parent's buffered text a second time.
        std::fflush(stdout);
        std::fflush(stderr);

        if (buildArguments(&args, handler->mountpoint.get())) {
            // Mounts, detaches into the background and serves there on
            // several threads; returns once the file system is unmounted.
            fuse_main_real(args.argc, args.argv, &drel_operations, sizeof drel_operations, nullptr);
        }
    } catch (...) {
        // Nothing leaves the start.
    }
    fuse_opt_free_args(&args);
}

namespace {

const char* textOf(const olvo::string& value) { return value.get() != nullptr ? value.get() : ""; }

// When the worker leaves, also by an exception: ends the announced report
// of drive 'A', so that no callback keeps waiting for it, and then, as the
// very last step, tells the handler that the report is over.
struct ReportEnd {
    ~ReportEnd() {
        LockHandler::instance()->cancelReport(Bridge::driveLetter);
        MountHandler::instance()->reportFinished();
    }
};

} // namespace

void MountReportThread::run() {
    ReportEnd end;
    MountHandler* handler = MountHandler::instance();
    DriveHandler* d = handler->getDriveHandler();
    if (d == nullptr)
        return;
    LockHandler::instance()->reportMount(textOf(d->serverIP), d->serverPort, textOf(d->path), Bridge::driveLetter,
                                         textOf(d->userID), textOf(d->password), textOf(d->corporationID),
                                         textOf(d->folderID), textOf(d->clientVersion));
    LockPolicyManager::instance()->loadLockPolicy(textOf(d->serverIP), d->serverPort, textOf(d->userID),
                                                  textOf(d->password), textOf(d->corporationID),
                                                  textOf(d->folderID), textOf(d->clientVersion));
    handler->postInit();
}

} // namespace drelTransfer
