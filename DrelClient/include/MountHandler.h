// drelTransfer::MountHandler: the one mount of the process. It holds the
// mount point, the drive (DriveHandler) that serves the file system and a
// remote file whose connection carries the administration requests; it
// fills the FUSE operation table and forwards every file-system callback to
// the drive.
//
// The FUSE callbacks are the plain functions drelfuse_* below; each is one
// call on MountHandler::instance(), whose fuse_* operation calls the drive's
// operation of the same name and passes its result back unchanged.
//
// Session first: the session of drive 'A' is bound to the handler's and the
// drive's remote files by postInit, after the mount has been reported to the
// appliance (LockHandler::reportMount). Callbacks may arrive before that;
// the drive then takes the session with LockHandler::waitServerInfo('A'),
// which waits a bounded time while a report of 'A' is announced and not
// finished (see LockHandler.h). Whoever starts the report on another thread
// announces it first with LockHandler::announceReport('A') and, when the
// thread cannot be started, calls cancelReport('A'). An administration
// command reports on the calling thread (Bridge::Mount) and announces
// nothing.
//
// The FUSE start: mount runs the library's main routine on the calling
// thread with the program name "vtkesta" (so the mount's type is
// fuse.vtkesta), the mount point and, when the edition has one, its one
// "-o" option (edition().fuseOptions); the library mounts, forks, ends the
// foreground process and serves in the background one until the file
// system is unmounted. The init callback there lowers the write size the
// library negotiated to edition().fuseMaxWrite (0: leaves it alone) and
// starts the one-shot mount-report thread; before the process goes on to
// exit, mount waits for that thread to end.
//
// Threads: the handler itself holds no lock in its forwarding operations;
// the drive and the connections lock what they share. mount and mountVoid
// replace the drive and run on the main thread before any callback can
// arrive. The volume-size cache has its own mutex; the report thread's
// running flag has its own.
#pragma once

#include <fuse.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <time.h>

#include <condition_variable>
#include <mutex>

#include "DrelFile.h"
#include "DriveHandler.h"
#include "olvo/datetime.h"
#include "olvo/smartptr.h"
#include "olvo/string.h"
#include "olvo/thread.h"

namespace drelTransfer {

// Runs the FUSE file system on the calling thread: creates a missing mount
// point, flushes the standard streams (the library forks and the parent
// exits without flushing) and calls the library's main routine, which
// mounts, detaches into a background process and returns there when the
// file system is unmounted. Nothing thrown inside leaves run().
class FuseMountThread : public olvo::thread<true> {
public:
    void run() override;
    // Appends the library's argument vector to args: the program name, the
    // mount point and, when the edition has them, "-o" and its options.
    // False when an argument could not be added; args is the caller's to
    // free (fuse_opt_free_args) either way.
    static bool buildArguments(struct fuse_args* args, const char* mountpoint);
};

// The one-shot worker that the init callback starts: reports drive 'A' to
// the appliance (session registration), loads the lock policies and binds
// the session to the handler's and the drive's remote files. However it
// ends, the announced report of 'A' is over afterwards, so no callback
// waits for it any longer.
class MountReportThread : public olvo::thread<true> {
public:
    void run() override;
};

class MountHandler : public olvo::mutex4class<MountHandler> {
public:
    // The program name that the FUSE library sees; the mount's type is
    // "fuse." followed by it.
    static constexpr const char* fuseProgramName = "vtkesta";
    static constexpr const char* fuseType = "fuse.vtkesta";
    // Permission bits of a mount point that the start creates.
    static constexpr mode_t mountPointMode = 0755;
    // Stacked mounts of this program at the mount point that unmount
    // clears at most.
    static constexpr int maxStaleMounts = 16;

    // Starts the mount-report thread; returns the thread id, 0 when no
    // thread was made (the object then still belongs to the caller).
    typedef long (*reportStarter)(MountReportThread* thread);
    // A volume-size measurement is renewed when it is older than this many
    // whole seconds.
    static constexpr int volumeSizeCacheSecs = 10;

    // The process-wide object.
    static MountHandler* instance();
    virtual ~MountHandler();

    MountHandler(const MountHandler&) = delete;
    MountHandler& operator=(const MountHandler&) = delete;

    // Stores the mount point and the channel count and fills drel_operations.
    void init(const char* baseMountPath, int networkChannels);
    // Takes the mount point, clears a stale mount there, builds the drive
    // and runs the FUSE file system on the calling thread
    // (FuseMountThread::run). Returns true when the library returns: in the
    // background process once the file system is unmounted and the
    // mount-report thread has finished, or at once when the library could
    // not mount.
    bool mount(const char* serverPath, const char* serverAddress, unsigned int servicePort, const char* userID,
               const char* trashFolder, const char* folderId, const char* trashId, const char* corporationId,
               long long maxSize, const char* maxSizeBasePath, const char* clientVersion, bool readonly,
               bool manualLockMode, bool isOrganizationDrive, bool isAdministratorOfOrganization,
               const char* organizationId);
    // Takes the mount point and builds the drive, without FUSE; true.
    bool mountVoid(const char* serverPath, const char* serverAddress, unsigned int servicePort,
                   const char* userID, const char* trashFolder, const char* folderId, const char* trashId,
                   const char* corporationId, long long maxSize, const char* maxSizeBasePath,
                   const char* clientVersion, bool readonly, bool manualLockMode, bool isOrganizationDrive,
                   bool isAdministratorOfOrganization, const char* organizationId);
    // Clears a stale mount of this program at the mount point: as long as
    // the topmost mount there is a FUSE mount of this program (by
    // /proc/self/mountinfo), it is detached (umount2 MNT_DETACH, and
    // MNT_FORCE when that fails). Any other mount at the path, or below or
    // above it, is left alone; failures are ignored.
    void unmount();
    // Whether the topmost mount at exactly path in a mountinfo text (the
    // form of /proc/self/mountinfo) has the type fuseType. path is compared
    // without trailing '/' and with the octal escapes of the text undone.
    static bool ownMountOnTop(const char* mountinfo, const char* path);
    // Creates the mount point with mountPointMode when stat fails on it;
    // the result is not checked (the library reports a missing folder).
    void prepareMountPoint();
    // Binds the session record of drive 'A' (null stays null) to the
    // handler's and the drive's remote files.
    void postInit();

    // The library's init callback: lowers the write size to the edition's
    // fuseMaxWrite when that is not 0 (never raises it: the library's
    // receive buffer holds only what it set),
    // stamps mountedAt and starts the mount-report thread, announcing the
    // report of 'A' first; a thread that cannot be started is deleted and
    // the announcement cancelled, and the file system is served without a
    // session. Null.
    void* fuse_init(struct fuse_conn_info* conn);
    // Replaces the starter of the mount-report thread (null: start()).
    static void setReportStarter(reportStarter starter);
    // Said by the mount-report thread as the very last thing it does.
    void reportFinished();
    // Waits until a started mount-report thread has finished. The file
    // system may be unmounted while the report is still under way; the
    // process must not go on to exit (and destroy the registry and the
    // pools) under the thread's feet. Every exchange of the report is
    // time-bounded, so this ends.
    void waitForReport();
    // The library's destroy callback, once its loop has ended (unmount or
    // signal) and no other callback runs: closes the drive's files still
    // open (DriveHandler::closeAllFiles). Null.
    void* fuse_destroy(void* data);

    // Re-measures the volume when due, then the last measured value.
    long long getVolumeSize();
    long long getVolumeFreeSize();
    void getVolumeSizeInfo();

    // ---- administration requests, over the connection of drelFile ----
    //
    // Each returns the JSON text of the KestaHandler operation of the same
    // name (a pool string, not freed by the caller).

    char* setupKestaMode(bool enableAutoMelting, int autoMeltingDetectCondition, int autoMeltingInterval,
                         int autoMeltingGoal, const char* accountName, const char* qrCodeFile);
    char* settleSetupKestaMode();
    char* setPreserveDays(int preserveDays, int batchHour, int batchMinute, const char* passcode);
    char* resetWorm(const char* passcode);
    char* protectSwitch(const char* onoff, const char* passcode);
    // The appliance's anti-freeze folders joined under the mount point.
    char* antiFreezeFolders();
    char* protectSwitchStatus();
    char* getStorageSize();

    // ---- folder requests: through the drive, which turns the local path
    // into an appliance path (without a drive, or for a path outside the
    // mount point, the answer says the path is outside the storage) ----

    char* setAntiFreezeFolder(const char* path);
    char* resetAntiFreezeFolder(const char* path);
    char* freezeFolder(const char* path);
    char* meltFolder(const char* path);
    char* isFreezeFolder(const char* path);
    char* isAntiFreezeFolder(const char* path);

    // ---- lock, co-author and access-file requests: the drive's features
    // (without a drive: their refusal results, nothing sent) ----

    // The drive's lock of the mount point followed by file.
    char* lock(const unsigned char* file);
    bool unlock(const unsigned char* file, bool forcedUnlock);
    bool unlockAllFiles();
    char* isLocked(const unsigned char* file);
    char* setCoauthorFile(const unsigned char* file);
    bool releaseCoauthorFile(const unsigned char* file);
    char* isCoauthorFile(const unsigned char* file);
    char* setAccessFile(const unsigned char* file);
    bool resetAccessFile(const unsigned char* file);
    char* isAccessFile(const unsigned char* file);

    // The drive (not owned), null before mount or mountVoid.
    DriveHandler* getDriveHandler() { return driveHandler.getPtr(); }

    // ---- forwarding to the drive (-EIO while there is no drive) ----
    int fuse_getattr(const char* path, struct stat* st);
    int fuse_mkdir(const char* path, mode_t mode);
    int fuse_unlink(const char* path);
    int fuse_rmdir(const char* path);
    int fuse_rename(const char* from, const char* to);
    int fuse_chmod(const char* path, mode_t mode);
    int fuse_chown(const char* path, uid_t uid, gid_t gid);
    int fuse_truncate(const char* path, off_t offset);
    int fuse_open(const char* path, struct fuse_file_info* fi);
    int fuse_read(const char* path, char* buf, size_t size, off_t offset, struct fuse_file_info* fi);
    int fuse_write(const char* path, const char* buf, size_t size, off_t offset, struct fuse_file_info* fi);
    int fuse_statfs(const char* path, struct statvfs* st);
    int fuse_release(const char* path, struct fuse_file_info* fi);
    int fuse_readdir(const char* path, void* buf, fuse_fill_dir_t filler, off_t offset,
                     struct fuse_file_info* fi);
    int fuse_access(const char* path, int mask);
    int fuse_create(const char* path, mode_t mode, struct fuse_file_info* fi);
    int fuse_utimens(const char* path, const struct timespec tv[2]);

    olvo::string baseMountPath;
    olvo::string mountpoint;
    int networkChannels;
    bool measuredSize;
    olvo::datetime lastMeasuredSize;
    olvo::datetime mountedAt;
    DrelFile drelFile;
    long long volumeSize;
    long long volumeFreeSize;
    long long usedSize;
    olvo::smartPtr<DriveHandler> driveHandler;

private:
    MountHandler();
    // Steps shared by mount and mountVoid: the mount point, the drive and
    // the pool of the handler's remote file.
    void setUpDrive(const char* serverPath, const char* serverAddress, unsigned int servicePort,
                    const char* userID, const char* trashFolder, const char* folderId, const char* trashId,
                    const char* corporationId, long long maxSize, const char* maxSizeBasePath,
                    const char* clientVersion, bool readonly, bool manualLockMode, bool isOrganizationDrive,
                    bool isAdministratorOfOrganization, const char* organizationId);

    olvo::mutex volumeSync; // guards the volume-size members
    // Whether a mount-report thread runs; guarded by reportSync, and
    // reportDone is signalled under it when the thread ends.
    std::mutex reportSync;
    std::condition_variable reportDone;
    bool reportRunning;
};

} // namespace drelTransfer

// The process's one FUSE operation table, filled by MountHandler::init.
extern struct fuse_operations drel_operations;

// The FUSE callbacks; each forwards to MountHandler::instance().
void* drelfuse_init(struct fuse_conn_info* conn);
void drelfuse_destroy(void* data);
int drelfuse_getattr(const char* path, struct stat* st);
int drelfuse_readdir(const char* path, void* buf, fuse_fill_dir_t filler, off_t offset, struct fuse_file_info* fi);
int drelfuse_rename(const char* from, const char* to);
int drelfuse_truncate(const char* path, off_t offset);
int drelfuse_chmod(const char* path, mode_t mode);
int drelfuse_utimens(const char* path, const struct timespec tv[2]);
int drelfuse_open(const char* path, struct fuse_file_info* fi);
int drelfuse_read(const char* path, char* buf, size_t size, off_t offset, struct fuse_file_info* fi);
int drelfuse_release(const char* path, struct fuse_file_info* fi);
int drelfuse_create(const char* path, mode_t mode, struct fuse_file_info* fi);
int drelfuse_mkdir(const char* path, mode_t mode);
int drelfuse_rmdir(const char* path);
int drelfuse_write(const char* path, const char* buf, size_t size, off_t offset, struct fuse_file_info* fi);
int drelfuse_unlink(const char* path);
int drelfuse_access(const char* path, int mask);
int drelfuse_chown(const char* path, uid_t uid, gid_t gid);
int drelfuse_statfs(const char* path, struct statvfs* st);
