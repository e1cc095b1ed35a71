// The mount handler, the FUSE operation table and the FUSE callbacks.
#include "MountHandler.h"

#include <errno.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Bridge.h"
#include "Edition.h"
#include "KestaHandler.h"
#include "LockHandler.h"
#include "NetworkPackage.h"
#include "olvo/json.h"
#include "olvo/log.h"

// Empty until MountHandler::init fills it, so init has to run before the table is handed to
// libfuse.
struct fuse_operations drel_operations;

namespace drelTransfer {

MountHandler* MountHandler::instance() {
    // The pool table and the session registry outlive the handler: the
    // remote files it destroys at exit may still reach them.
    Bridge::getInstance();
    // Statics are destroyed in reverse order of construction, so both calls must stay ahead of the
    // handler's own static.
    LockHandler::instance();
    static MountHandler theHandler;
    return &theHandler;
}

MountHandler::MountHandler()
    : networkChannels(0),
      measuredSize(false),
      drelFile("", nullptr, nullptr, false, true),
      volumeSize(0),
      volumeFreeSize(0),
      usedSize(0),
      reportRunning(false) {
    // Only a starting value: measuredSize is false, so the first size query measures however
    // recent this time is.
    lastMeasuredSize = olvo::datetime::getCurrent();
    mountedAt = lastMeasuredSize;
}

MountHandler::~MountHandler() {}

// Stores the base path and fills the operation table. The path only takes effect when mount or
// mountVoid copies it to mountpoint.
void MountHandler::init(const char* baseMountPath, int networkChannels) {
    this->baseMountPath = baseMountPath != nullptr ? baseMountPath : "";
    this->networkChannels = networkChannels;

    // A slot left null tells libfuse that the operation is not provided; it then uses its default
    // or reports the operation as unsupported.
    memset(&drel_operations, 0, sizeof drel_operations);
    drel_operations.getattr = drelfuse_getattr;
    drel_operations.mkdir = drelfuse_mkdir;
    drel_operations.unlink = drelfuse_unlink;
    drel_operations.rmdir = drelfuse_rmdir;
    drel_operations.rename = drelfuse_rename;
    drel_operations.chmod = drelfuse_chmod;
    drel_operations.truncate = drelfuse_truncate;
    drel_operations.open = drelfuse_open;
    drel_operations.read = drelfuse_read;
    drel_operations.write = drelfuse_write;
    drel_operations.statfs = drelfuse_statfs;
    drel_operations.release = drelfuse_release;
    drel_operations.readdir = drelfuse_readdir;
    drel_operations.init = drelfuse_init;
    drel_operations.access = drelfuse_access;
    drel_operations.create = drelfuse_create;
    drel_operations.utimens = drelfuse_utimens;
    // Called once the loop has ended, also when a signal ended it: the
    // files still open are closed there.
    drel_operations.destroy = drelfuse_destroy;
    // Without this libfuse drops a change of only one of the two times
    // (touch -m, touch -a) and still reports success; the drive settles
    // the omitted time itself.
    drel_operations.flag_utime_omit_ok = 1;
}

// The part that mount and mountVoid share: builds the drive from the given settings and makes sure
// that the handler's own file has a connection. The size query and the administration calls go
// through that file, not through the drive.
void MountHandler::setUpDrive(const char* serverPath, const char* serverAddress, unsigned int servicePort,
                              const char* userID, const char* trashFolder, const char* folderId,
                              const char* trashId, const char* corporationId, long long maxSize,
                              const char* maxSizeBasePath, const char* clientVersion, bool readonly,
                              bool manualLockMode, bool isOrganizationDrive, bool isAdministratorOfOrganization,
                              const char* organizationId) {
    driveHandler = new DriveHandler(serverAddress, servicePort, serverPath, "kesta", userID, "", trashFolder,
                                    folderId, trashId, corporationId, maxSize, maxSizeBasePath, clientVersion,
                                    readonly, manualLockMode, isOrganizationDrive, isAdministratorOfOrganization,
                                    organizationId);
    // The handler's own file keeps the first connection it was given.
    if (drelFile.getNetworkPackage() == nullptr && drelFile.getServerInfo() == nullptr) {
        // Can be null when no pool exists for this address and port; drelFile then stays without
        // one, and a later call tries again.
        NetworkPackage* pool = Bridge::getInstance()->GetNetworkPackage(serverAddress, servicePort);
        if (pool != nullptr)
            drelFile.setNetwork(pool);
    }
}

// Clears stale mounts, builds the drive and serves it. The calling thread is busy inside run for
// as long as the drive is served.
bool MountHandler::mount(const char* serverPath, const char* serverAddress, unsigned int servicePort,
                         const char* userID, const char* trashFolder, const char* folderId, const char* trashId,
                         const char* corporationId, long long maxSize, const char* maxSizeBasePath,
                         const char* clientVersion, bool readonly, bool manualLockMode, bool isOrganizationDrive,
                         bool isAdministratorOfOrganization, const char* organizationId) {
    // Must come first: unmount works on mountpoint and does nothing while it is empty.
    mountpoint = baseMountPath;
    unmount();
    setUpDrive(serverPath, serverAddress, servicePort, userID, trashFolder, folderId, trashId, corporationId,
               maxSize, maxSizeBasePath, clientVersion, readonly, manualLockMode, isOrganizationDrive,
               isAdministratorOfOrganization, organizationId);
    // Runs here, on the calling thread; no thread is started.
    FuseMountThread fuse;
    fuse.run();
    // The report thread uses this handler and may outlast the FUSE loop, so mount does not return
    // before it has finished.
    waitForReport();
    return true;
}

// Prepares the same state as mount but neither clears stale mounts nor starts FUSE. Administration
// and folder calls can then be used without serving a drive from this process.
bool MountHandler::mountVoid(const char* serverPath, const char* serverAddress, unsigned int servicePort,
                             const char* userID, const char* trashFolder, const char* folderId,
                             const char* trashId, const char* corporationId, long long maxSize,
                             const char* maxSizeBasePath, const char* clientVersion, bool readonly,
                             bool manualLockMode, bool isOrganizationDrive, bool isAdministratorOfOrganization,
                             const char* organizationId) {
    mountpoint = baseMountPath;
    setUpDrive(serverPath, serverAddress, servicePort, userID, trashFolder, folderId, trashId, corporationId,
               maxSize, maxSizeBasePath, clientVersion, readonly, manualLockMode, isOrganizationDrive,
               isAdministratorOfOrganization, organizationId);
    return true;
}

namespace {

// The text of /proc/self/mountinfo, or the empty text.
std::string readMountInfo() {
    std::string text;
    // The e flag closes the descriptor on exec, so a child process does not inherit it.
    FILE* in = fopen("/proc/self/mountinfo", "re");
    if (in == nullptr)
        return text;
    char chunk[8192];
    size_t n;
    // Files under /proc report no useful size, so the text is read in chunks until the end.
    while ((n = fread(chunk, 1, sizeof chunk, in)) > 0)
        text.append(chunk, n);
    fclose(in);
    return text;
}

// A mountinfo field with its octal escapes (\040 for a space, \134 for a
// backslash, ...) undone.
std::string unescapeField(const std::string& field) {
    std::string out;
    out.reserve(field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        // Three more characters must follow the backslash; a shorter rest is copied unchanged.
        if (field[i] == '\\' && i + 3 < field.size()) {
            const char* d = field.c_str() + i + 1;
            // A first digit of at most 3 keeps the value within one byte: \377 is 3*64 + 7*8 + 7 =
            // 255.
            if (d[0] >= '0' && d[0] <= '3' && d[1] >= '0' && d[1] <= '7' && d[2] >= '0' && d[2] <= '7') {
                // For \040 this gives 0*64 + 4*8 + 0 = 32, the space.
                out += static_cast<char>((d[0] - '0') * 64 + (d[1] - '0') * 8 + (d[2] - '0'));
                // Skips the three digits; the loop's own increment steps past the backslash.
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

// The kernel lists mountpoints without a trailing slash, so "/mnt/k//" must become "/mnt/k" to
// match. The size test keeps the root "/" whole.
std::string withoutTrailingSlashes(const char* path) {
    std::string p = path != nullptr ? path : "";
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    return p;
}

// One mount at the wanted path. The ids stay text because they are only compared for equality.
struct MountEntry {
    std::string id;
    std::string parent;
    std::string type;
};

} // namespace

// Tells whether the topmost mount at path has this program's file system type. It collects the
// mounts at that path and picks the one that is no other's parent. With id 40 (parent 25) and id
// 52 (parent 40) at the path, 40 is covered by 52, so the type of 52 decides. A null argument, an
// empty path or no mount at the path gives false.
bool MountHandler::ownMountOnTop(const char* mountinfo, const char* path) {
    if (mountinfo == nullptr || path == nullptr || *path == 0)
        return false;
    const std::string wanted = withoutTrailingSlashes(path);
    std::vector<MountEntry> here; // the mounts at exactly that path
    const char* line = mountinfo;
    while (*line != 0) {
        const char* end = strchr(line, '\n');
        std::string text = end != nullptr ? std::string(line, end) : std::string(line);
        // For a last line without a line feed this lands on the terminating zero and ends the
        // loop.
        line = end != nullptr ? end + 1 : line + text.size();
        // id parent major:minor root mountpoint options [optional...] - type source superoptions
        std::vector<std::string> fields;
        size_t pos = 0;
        while (pos < text.size()) {
            size_t next = text.find(' ', pos);
            if (next == std::string::npos)
                next = text.size();
            // Empty pieces from repeated spaces are dropped, so they do not shift the field
            // numbers.
            if (next > pos)
                fields.push_back(text.substr(pos, next - pos));
            pos = next + 1;
        }
        // Six fixed fields and the separator are the least a line needs to be searched further.
        if (fields.size() < 7)
            continue;
        // The number of optional fields varies, so the separator has to be searched for. In "52 40
        // 0:45 / /mnt/k rw shared:7 - fuse.x x rw" it is field 7, counted from 0, and the type is
        // field 8; without shared:7 they would be 6 and 7.
        size_t dash = 6;
        while (dash < fields.size() && fields[dash] != "-")
            ++dash;
        // No separator, or nothing after it: the line has no type and is skipped.
        if (dash + 1 >= fields.size())
            continue;
        // Unescaped before comparing, because a mountpoint with a space is listed with \040 while
        // path holds the real character.
        if (unescapeField(fields[4]) != wanted)
            continue;
        here.push_back(MountEntry{fields[0], fields[1], unescapeField(fields[dash + 1])});
    }
    // The topmost mount is the one that no other mount at the path is
    // stacked on.
    for (const MountEntry& candidate : here) {
        bool covered = false;
        // Looks only at mounts of the same path; a mount deeper in the tree may have the candidate
        // as its parent without hiding it.
        for (const MountEntry& other : here)
            if (&other != &candidate && other.parent == candidate.id)
                covered = true;
        if (!covered)
            return candidate.type == fuseType;
    }
    return false;
}

// Removes mounts of this program that an earlier run left at the mountpoint, from the top down.
// The number of rounds is limited by maxStaleMounts.
void MountHandler::unmount() {
    if (mountpoint.isEmpty())
        return;
    // Only a mount of this program is ever cleared: whatever else is
    // mounted at the path (or was under the stale mount) stays.
    for (int i = 0; i < maxStaleMounts; ++i) {
        // Read anew in each round, since every unmount uncovers the mount below it, which may
        // belong to something else.
        if (!ownMountOnTop(readMountInfo().c_str(), mountpoint.get()))
            return;
        // The lazy unmount comes first because it also detaches a mount that is still in use; the
        // forced one is tried only if that fails.
        if (umount2(mountpoint.get(), MNT_DETACH) != 0 && umount2(mountpoint.get(), MNT_FORCE) != 0)
            return; // no right to unmount, or already gone
    }
}

// Creates the mountpoint when stat cannot find it. Only the last directory of the path is made, so
// its parent must exist. Whatever already exists at the path is left as it is.
void MountHandler::prepareMountPoint() {
    struct stat st;
    if (mountpoint.isEmpty() || ::stat(mountpoint.get(), &st) == 0)
        return;
    ::mkdir(mountpoint.get(), mountPointMode);
}

// Hands the session record of the drive letter to the handler's own file and to the drive's file.
// It has to follow LockHandler::reportMount, which creates the record; before that the lookup
// gives null and both files get null.
void MountHandler::postInit() {
    LockHandler::ServerInfo* rec = LockHandler::instance()->findServerInfo(Bridge::driveLetter);
    drelFile.setServerInfo(rec);
    DriveHandler* drive = driveHandler.getPtr();
    if (drive != nullptr)
        drive->drelFile.setServerInfo(rec);
}

namespace {

// Replaces the normal start of the report thread when set. Like start(), it returns 0 for a failed
// start.
MountHandler::reportStarter g_reportStarter = nullptr;

} // namespace

// Takes effect for later fuse_init calls; null brings back the normal start.
void MountHandler::setReportStarter(reportStarter starter) { g_reportStarter = starter; }

// Prepares the connection and starts the mount report on a thread of its own, so that serving can
// begin while the session is still being registered.
void* MountHandler::fuse_init(struct fuse_conn_info* conn) {
    // The library sized its receive buffer for the value it set here: a
    // larger one makes every later read of the device fail.
    const unsigned int maxWrite = edition().fuseMaxWrite;
    // Only ever lowers the value; an edition setting of 0 leaves the library's value alone.
    if (conn != nullptr && maxWrite != 0 && conn->max_write > maxWrite)
        conn->max_write = maxWrite;
    mountedAt = olvo::datetime::getCurrent();

    // Callbacks that need the session wait for this report a bounded time.
    LockHandler::instance()->announceReport(Bridge::driveLetter);
    {
        std::lock_guard<std::mutex> guard(reportSync);
        // Set before the thread starts: a quick thread could call reportFinished before start()
        // returns, and setting the flag after that would leave waitForReport waiting for good.
        reportRunning = true;
    }
    MountReportThread* report = new MountReportThread();
    long started = g_reportStarter != nullptr ? g_reportStarter(report) : report->start();
    // The thread never ran, so its object is deleted here and its two signals are given in its
    // place: cancelReport wakes the callbacks that wait for the session, and reportFinished lets
    // waitForReport return. The drive is still served.
    if (started == 0) {
        delete report;
        LockHandler::instance()->cancelReport(Bridge::driveLetter);
        reportFinished();
        olvo::_log::instance()->err("The mount report could not be started; serving without a session");
    }
    // libfuse passes this value on to the destroy callback, which ignores it.
    return nullptr;
}

void MountHandler::reportFinished() {
    // Signalled under the mutex: whoever sees the flag cleared has also
    // seen everything the thread did before.
    std::lock_guard<std::mutex> guard(reportSync);
    reportRunning = false;
    reportDone.notify_all();
}

// Has no time limit, so each started report must end in reportFinished. Returns at once if no
// report was ever started.
void MountHandler::waitForReport() {
    std::unique_lock<std::mutex> guard(reportSync);
    reportDone.wait(guard, [this] { return !reportRunning; });
}

void* MountHandler::fuse_destroy(void* data) {
    (void)data;
    // libfuse ends its loop on SIGTERM, SIGINT and SIGHUP without a release
    // for the files still open: their appliance handles would stay open and
    // their contexts be lost.
    DriveHandler* d = driveHandler.getPtr();
    // Without a drive there are no open files to close.
    if (d != nullptr)
        d->closeAllFiles();
    return nullptr;
}

// ---------------------------------------------------------------- volume size

void MountHandler::getVolumeSizeInfo() {
    // Held through the request too: callers that arrive during a measurement wait and then use its
    // figures instead of sending their own request.
    olvo::_objBlocking guard(volumeSync);
    olvo::datetime now = olvo::datetime::getCurrent();
    // Due when nothing was measured yet or the figures are older than volumeSizeCacheSecs; at
    // exactly that age they are still used.
    bool due = !measuredSize || static_cast<long long>(now - lastMeasuredSize) > volumeSizeCacheSecs;
    if (!due || drelFile.getNetwork() == nullptr)
        return;
    DrelFile::SizeInfo* info = drelFile.getSizeInfo("/");
    // A failed query keeps the old figures and their time, so the next call tries again.
    if (info == nullptr)
        return;
    measuredSize = true;
    volumeSize = info->totalSize;
    // A total of 1000 with 250 used leaves 750 free.
    volumeFreeSize = info->totalSize - info->usedSize;
    lastMeasuredSize = now;
    // getSizeInfo leaves the result to its caller to delete.
    delete info;
}

// Refreshes the figures if they are due, then reads under the lock again, because the helper has
// released it by then. If the cache expires between this call and getVolumeFreeSize, the two
// values come from different measurements.
long long MountHandler::getVolumeSize() {
    getVolumeSizeInfo();
    olvo::_objBlocking guard(volumeSync);
    return volumeSize;
}

long long MountHandler::getVolumeFreeSize() {
    getVolumeSizeInfo();
    olvo::_objBlocking guard(volumeSync);
    return volumeFreeSize;
}

// ---------------------------------------------------------------- administration

char* MountHandler::setupKestaMode(bool enableAutoMelting, int autoMeltingDetectCondition, int autoMeltingInterval,
                                   int autoMeltingGoal, const char* accountName, const char* qrCodeFile) {
    // The administration calls use the connection of the handler's own file and not the drive,
    // fetching it anew for each call.
    return KestaHandler::instance()->setupKestaMode(drelFile.getNetwork(), enableAutoMelting,
                                                    autoMeltingDetectCondition, autoMeltingInterval,
                                                    autoMeltingGoal, accountName, qrCodeFile);
}

char* MountHandler::settleSetupKestaMode() {
    return KestaHandler::instance()->settleSetupKestaMode(drelFile.getNetwork());
}

char* MountHandler::setPreserveDays(int preserveDays, int batchHour, int batchMinute, const char* passcode) {
    return KestaHandler::instance()->setPreserveDays(drelFile.getNetwork(), preserveDays, batchHour, batchMinute,
                                                     passcode);
}

char* MountHandler::resetWorm(const char* passcode) {
    return KestaHandler::instance()->resetWorm(drelFile.getNetwork(), passcode);
}

char* MountHandler::protectSwitch(const char* onoff, const char* passcode) {
    return KestaHandler::instance()->protectSwitch(drelFile.getNetwork(), onoff, passcode);
}

// Also passes the mountpoint along. The cast changes only the pointer type, not the text.
char* MountHandler::antiFreezeFolders() {
    return KestaHandler::instance()->antiFreezeFolders(drelFile.getNetwork(),
                                                       reinterpret_cast<const unsigned char*>(mountpoint.get()));
}

char* MountHandler::protectSwitchStatus() {
    return KestaHandler::instance()->protectSwitchStatus(drelFile.getNetwork());
}

char* MountHandler::getStorageSize() { return KestaHandler::instance()->getStorageSize(drelFile.getNetwork()); }

// ---------------------------------------------------------------- folders

char* MountHandler::setAntiFreezeFolder(const char* path) {
    DriveHandler* d = driveHandler.getPtr();
    // With a drive, the drive handles the path. Without one, KestaHandler is called with a null
    // path, so the answer still comes from there. The other folder methods below follow the same
    // pattern.
    return d != nullptr ? d->setAntiFreezeFolder(path)
                        : KestaHandler::instance()->setAntiFreezeFolder(drelFile.getNetwork(), nullptr);
}

char* MountHandler::resetAntiFreezeFolder(const char* path) {
    DriveHandler* d = driveHandler.getPtr();
    return d != nullptr ? d->resetAntiFreezeFolder(path)
                        : KestaHandler::instance()->resetAntiFreezeFolder(drelFile.getNetwork(), nullptr);
}

char* MountHandler::freezeFolder(const char* path) {
    DriveHandler* d = driveHandler.getPtr();
    return d != nullptr ? d->freezeFolder(path) : KestaHandler::instance()->freezeFolder(drelFile.getNetwork(), nullptr);
}

char* MountHandler::meltFolder(const char* path) {
    DriveHandler* d = driveHandler.getPtr();
    return d != nullptr ? d->meltFolder(path) : KestaHandler::instance()->meltFolder(drelFile.getNetwork(), nullptr);
}

char* MountHandler::isFreezeFolder(const char* path) {
    DriveHandler* d = driveHandler.getPtr();
    return d != nullptr ? d->isFreezeFolder(path)
                        : KestaHandler::instance()->isFreezeFolder(drelFile.getNetwork(), nullptr);
}

char* MountHandler::isAntiFreezeFolder(const char* path) {
    DriveHandler* d = driveHandler.getPtr();
    return d != nullptr ? d->isAntiFreezeFolder(path)
                        : KestaHandler::instance()->isAntiFreezeFolder(drelFile.getNetwork(), nullptr);
}

// ---------------------------------------------------------------- locks, co-author and access files

namespace {

// Used where no drive exists, so the caller gets a readable JSON refusal instead of null.
char* refusedAnswer() {
    olvo::json doc;
    doc.add("result", false);
    return doc.getDoc();
}

} // namespace

// Passes the drive the full local path, unlike isLocked and unlock, which pass the given path on
// unchanged.
char* MountHandler::lock(const unsigned char* file) {
    DriveHandler* d = driveHandler.getPtr();
    if (d == nullptr)
        return refusedAnswer();
    olvo::string local;
    // Joined without a separator, so file has to begin with a slash: "/mnt/k" and "/a.doc" give
    // "/mnt/k/a.doc".
    local.format("%s%s", mountpoint.get() != nullptr ? mountpoint.get() : "",
                 file != nullptr ? reinterpret_cast<const char*>(file) : "");
    return d->lock(reinterpret_cast<const unsigned char*>(local.get()));
}

// False covers a missing drive as well as a failed unlock; the caller cannot tell them apart.
bool MountHandler::unlock(const unsigned char* file, bool forcedUnlock) {
    DriveHandler* d = driveHandler.getPtr();
    return d != nullptr && d->unlock(reinterpret_cast<const char*>(file), forcedUnlock);
}

bool MountHandler::unlockAllFiles() {
    DriveHandler* d = driveHandler.getPtr();
    return d != nullptr && d->unlockAllFiles();
}

char* MountHandler::isLocked(const unsigned char* file) {
    DriveHandler* d = driveHandler.getPtr();
    return d != nullptr ? d->isLocked(file) : refusedAnswer();
}

char* MountHandler::setCoauthorFile(const unsigned char* file) {
    DriveHandler* d = driveHandler.getPtr();
    return d != nullptr ? d->setCoauthorFile(file) : refusedAnswer();
}

// Answers with a bool, not JSON, so a missing drive reads as false, the same as a release that did
// not succeed.
bool MountHandler::releaseCoauthorFile(const unsigned char* file) {
    DriveHandler* d = driveHandler.getPtr();
    return d != nullptr && d->releaseCoauthorFile(file);
}

char* MountHandler::isCoauthorFile(const unsigned char* file) {
    DriveHandler* d = driveHandler.getPtr();
    return d != nullptr ? d->isCoauthorFile(file) : refusedAnswer();
}

char* MountHandler::setAccessFile(const unsigned char* file) {
    DriveHandler* d = driveHandler.getPtr();
    return d != nullptr ? d->setAccessFile(file) : refusedAnswer();
}

bool MountHandler::resetAccessFile(const unsigned char* file) {
    DriveHandler* d = driveHandler.getPtr();
    return d != nullptr && d->resetAccessFile(file);
}

char* MountHandler::isAccessFile(const unsigned char* file) {
    DriveHandler* d = driveHandler.getPtr();
    return d != nullptr ? d->isAccessFile(file) : refusedAnswer();
}

// ---------------------------------------------------------------- forwarding

int MountHandler::fuse_getattr(const char* path, struct stat* st) {
    // FUSE expects a negated errno value for a failure, so a missing drive shows up as an I/O
    // error. The forwarders below treat it the same way and otherwise return the drive's result
    // unchanged.
    DriveHandler* d = driveHandler.getPtr();
    return d != nullptr ? d->getattr(path, st) : -EIO;
}

int MountHandler::fuse_mkdir(const char* path, mode_t mode) {
    DriveHandler* d = driveHandler.getPtr();
    return d != nullptr ? d->mkdir(path, mode) : -EIO;
}

int MountHandler::fuse_unlink(const char* path) {
    DriveHandler* d = driveHandler.getPtr();
    return d != nullptr ? d->unlink(path) : -EIO;
}

int MountHandler::fuse_rmdir(const char* path) {
    DriveHandler* d = driveHandler.getPtr();
    return d != nullptr ? d->rmdir(path) : -EIO;
}

// Both paths are relative to the root of the mount, as in all these callbacks, and not to the
// local file system.
int MountHandler::fuse_rename(const char* from, const char* to) {
    DriveHandler* d = driveHandler.getPtr();
    return d != nullptr ? d->rename(from, to) : -EIO;
}

int MountHandler::fuse_chmod(const char* path, mode_t mode) {
    DriveHandler* d = driveHandler.getPtr();
    return d != nullptr ? d->chmod(path, mode) : -EIO;
}

int MountHandler::fuse_chown(const char* path, uid_t uid, gid_t gid) {
    DriveHandler* d = driveHandler.getPtr();
    return d != nullptr ? d->chown(path, uid, gid) : -EIO;
}

int MountHandler::fuse_truncate(const char* path, off_t offset) {
    DriveHandler* d = driveHandler.getPtr();
    return d != nullptr ? d->truncate(path, offset) : -EIO;
}

// libfuse hands what open stores in the handle field of fi to the later reads, writes and the
// release of the same open file.
int MountHandler::fuse_open(const char* path, struct fuse_file_info* fi) {
    DriveHandler* d = driveHandler.getPtr();
    return d != nullptr ? d->open(path, fi) : -EIO;
}

// A result of 0 or more is the number of bytes read, so the error has to be negative to be told
// apart.
int MountHandler::fuse_read(const char* path, char* buf, size_t size, off_t offset, struct fuse_file_info* fi) {
    DriveHandler* d = driveHandler.getPtr();
    return d != nullptr ? d->read(path, buf, size, offset, fi) : -EIO;
}

int MountHandler::fuse_write(const char* path, const char* buf, size_t size, off_t offset,
                             struct fuse_file_info* fi) {
    DriveHandler* d = driveHandler.getPtr();
    return d != nullptr ? d->write(path, buf, size, offset, fi) : -EIO;
}

int MountHandler::fuse_statfs(const char* path, struct statvfs* st) {
    DriveHandler* d = driveHandler.getPtr();
    return d != nullptr ? d->statfs(path, st) : -EIO;
}

// Called once for each open file, after its last descriptor is closed. libfuse ignores the result,
// so an error returned here does not reach the program that closed the file.
int MountHandler::fuse_release(const char* path, struct fuse_file_info* fi) {
    DriveHandler* d = driveHandler.getPtr();
    return d != nullptr ? d->release(path, fi) : -EIO;
}

// The drive passes the entries to filler together with buf, which belongs to libfuse.
int MountHandler::fuse_readdir(const char* path, void* buf, fuse_fill_dir_t filler, off_t offset,
                               struct fuse_file_info* fi) {
    DriveHandler* d = driveHandler.getPtr();
    return d != nullptr ? d->readdir(path, buf, filler, offset, fi) : -EIO;
}

int MountHandler::fuse_access(const char* path, int mask) {
    DriveHandler* d = driveHandler.getPtr();
    return d != nullptr ? d->access(path, mask) : -EIO;
}

// Creates and opens in one step, so fi has to be filled in as for open.
int MountHandler::fuse_create(const char* path, mode_t mode, struct fuse_file_info* fi) {
    DriveHandler* d = driveHandler.getPtr();
    return d != nullptr ? d->create(path, mode, fi) : -EIO;
}

// tv[0] is the access time and tv[1] the modification time. Either may be marked UTIME_OMIT,
// because init sets flag_utime_omit_ok.
int MountHandler::fuse_utimens(const char* path, const struct timespec tv[2]) {
    DriveHandler* d = driveHandler.getPtr();
    return d != nullptr ? d->utimens(path, tv) : -EIO;
}

} // namespace drelTransfer

// ---------------------------------------------------------------- callbacks

using drelTransfer::MountHandler;

// libfuse takes plain function pointers and no member functions, so each callback fetches the
// single handler and forwards to it.
void* drelfuse_init(struct fuse_conn_info* conn) { return MountHandler::instance()->fuse_init(conn); }

// Runs after the loop has ended, while the handler still exists, so the drive can close its open
// files.
void drelfuse_destroy(void* data) { MountHandler::instance()->fuse_destroy(data); }

int drelfuse_getattr(const char* path, struct stat* st) { return MountHandler::instance()->fuse_getattr(path, st); }

int drelfuse_readdir(const char* path, void* buf, fuse_fill_dir_t filler, off_t offset, struct fuse_file_info* fi) {
    return MountHandler::instance()->fuse_readdir(path, buf, filler, offset, fi);
}

int drelfuse_rename(const char* from, const char* to) { return MountHandler::instance()->fuse_rename(from, to); }

int drelfuse_truncate(const char* path, off_t offset) {
    return MountHandler::instance()->fuse_truncate(path, offset);
}

int drelfuse_chmod(const char* path, mode_t mode) { return MountHandler::instance()->fuse_chmod(path, mode); }

int drelfuse_utimens(const char* path, const struct timespec tv[2]) {
    return MountHandler::instance()->fuse_utimens(path, tv);
}

int drelfuse_open(const char* path, struct fuse_file_info* fi) { return MountHandler::instance()->fuse_open(path, fi); }

int drelfuse_read(const char* path, char* buf, size_t size, off_t offset, struct fuse_file_info* fi) {
    return MountHandler::instance()->fuse_read(path, buf, size, offset, fi);
}

int drelfuse_release(const char* path, struct fuse_file_info* fi) {
    return MountHandler::instance()->fuse_release(path, fi);
}

int drelfuse_create(const char* path, mode_t mode, struct fuse_file_info* fi) {
    return MountHandler::instance()->fuse_create(path, mode, fi);
}

int drelfuse_mkdir(const char* path, mode_t mode) { return MountHandler::instance()->fuse_mkdir(path, mode); }

int drelfuse_rmdir(const char* path) { return MountHandler::instance()->fuse_rmdir(path); }

// Like the other callbacks, it keeps no state of its own, so concurrent calls meet only in the
// handler and the drive.
int drelfuse_write(const char* path, const char* buf, size_t size, off_t offset, struct fuse_file_info* fi) {
    return MountHandler::instance()->fuse_write(path, buf, size, offset, fi);
}

int drelfuse_unlink(const char* path) { return MountHandler::instance()->fuse_unlink(path); }

int drelfuse_access(const char* path, int mask) { return MountHandler::instance()->fuse_access(path, mask); }

int drelfuse_chown(const char* path, uid_t uid, gid_t gid) {
    return MountHandler::instance()->fuse_chown(path, uid, gid);
}

int drelfuse_statfs(const char* path, struct statvfs* st) { return MountHandler::instance()->fuse_statfs(path, st); }
