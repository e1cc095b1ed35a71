// drelTransfer::DriveHandler: the mounted drive, the object behind every
// file-system callback. It maps the paths that the kernel hands in to
// appliance paths, checks free space before anything that adds data, and
// performs each operation through a DrelFile: its own for path operations,
// and one per open file kept in a FileContext that lives in the FUSE file
// handle from open or create until release.
//
// Results to FUSE are 0 or a negated errno: -ENOENT (no such entry), -EACCES
// (refused), -ENOSPC (no space left) and -EIO when the appliance could not be
// reached or a transfer failed: a read never reports a failure as 0 bytes,
// which readers take for the end of the file, and returns fewer bytes than
// asked only at the end of the file (a short answer is followed by a
// request for the rest). An answer without data below the size the mount
// knows for the file (KnownSize) is followed by a question for the file's
// size on the same connection: not larger, it is the end of the file and
// nothing more is asked; larger, the read is asked once more, and an answer
// still without data while the size is still larger fails the read. A
// well-formed answer never resets a connection on this path. A listing
// (readdir) is whole or fails: an entry without a name or with '/' fails it
// with -EIO; "." and ".." of the appliance are left to the mount's own, and
// a name longer than maxNameLength is left out and logged. A read or write
// that fails on a lost connection, or whose handle the appliance refuses on
// a new connection, is sent once more after a new open; one whose reply did
// not come within the exchange limit is not.
//
// Threads: FUSE calls these operations from several threads at once. A
// FileContext has one mutex, held across the deferred open, the transfer and
// the byte totals, so one open file has at most one open on the appliance.
// The free-space cache has its own mutex; the shared sizes are atomic. The
// drive keeps a table of the
// contexts between open (or create) and release, under its own mutex, so
// that the files still open when the FUSE loop ends (a signal: the library
// sends no release then) are closed at the appliance all the same
// (closeAllFiles). While the mount-report thread is
// still registering the session of drive 'A', the operations that need it
// wait for it a bounded time; a file opened without a session looks it up
// again at its deferred open, with the path that read or write is given.
#pragma once

#include <fuse.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <time.h>

#include <atomic>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "DrelFile.h"
#include "LockHandler.h"
#include "olvo/datetime.h"
#include "olvo/list.h"
#include "olvo/smartptr.h"
#include "olvo/string.h"
#include "olvo/thread.h"

namespace drelTransfer {

class Network;

class DriveHandler {
public:
    // The size of one file as the mount last gave or learned it, shared by
    // every open of that file: set at open and create (the appliance's
    // size then), raised by a write through any of its opens and by a read
    // that found more, set by a truncate of its path (an O_TRUNC open comes
    // as one) and by the size asked after an empty read; -1 unknown. Below
    // it, an answer without bytes is no end of the file until the
    // appliance's size confirms it.
    class KnownSize {
    public:
        std::atomic<long long> size{-1};
        // To reached, when the size is known and smaller.
        void raise(long long reached);

    private:
        friend class DriveHandler;
        // Guarded by the drive's openSync.
        size_t opens = 0;
        std::string path;   // its key in knownSizes; empty once dropped from there
    };

    // The state of one open file.
    class FileContext {
    public:
        FileContext(LockHandler::ServerInfo* serverInfo, const char* path);
        virtual ~FileContext();

        FileContext(const FileContext&) = delete;
        FileContext& operator=(const FileContext&) = delete;

        olvo::smartPtr<char> spProcessName;   // empty for files made by create
        volatile long long readAmount;        // bytes read through this open file
        volatile long long writeAmount;       // bytes written through this open file
        olvo::smartPtr<DrelFile> spDrelFile;
        // The file's size as the mount knows it; borrowed from the drive's
        // table, set by attach and valid until the context is released.
        KnownSize* known = nullptr;
        // Held across every use of the context by read, write and release.
        olvo::mutex sync;
    };

    // A source of the current time in seconds since the epoch (tests
    // replace it); null reads the system clock.
    typedef time_t (*clockSource)();

    // The drive letter whose session the drive uses, and the letter text
    // sent with moves.
    static constexpr char driveLetter = 'A';
    static constexpr const char* driveLetterText = "A";
    // The free-space cache is renewed when it is older than this many whole
    // seconds.
    static constexpr int freeSpaceCacheSecs = 10;
    // statfs values.
    static constexpr unsigned long statfsBlockSize = 512;
    static constexpr unsigned long statfsNameMax = 256;
    // The longest name the kernel takes in a directory listing.
    static constexpr size_t maxNameLength = 255;

    DriveHandler(const char* serverIP, unsigned int serverPort, const char* path, const char* name,
                 const char* userID, const char* password, const char* trashFolder, const char* folderID,
                 const char* trashID, const char* corporationID, long long maxSize,
                 const char* maxSizeBasePath, const char* clientVersion, bool readonly, bool manualLockMode,
                 bool isOrganizationDrive, bool isAdministratorOfOrganization, const char* organizationID);
    virtual ~DriveHandler();

    DriveHandler(const DriveHandler&) = delete;
    DriveHandler& operator=(const DriveHandler&) = delete;

    // ---- paths, connection, space ----

    // The appliance path of a path relative to the mount root (a FUSE
    // path): the drive's base path joined with it; a pooled text, never
    // empty, always beginning with "/".
    char* getServerPath(const char* path);
    // The appliance path of a local path inside the mount point (the mount
    // point itself or below it, at a component boundary, once ".", ".."
    // and repeated '/' are resolved lexically); null for any other path.
    char* getServerPathEx(const char* path);
    Network* getNetwork();
    // The name of the calling process as the drive knows it: "".
    const char* getProcessName();
    // True when the cached free space is more than size bytes.
    virtual bool isSpaceAvail(long long size);

    // ---- drive features: who holds a file ----
    //
    // Every feature takes a local path (the mount point and the path inside
    // it) and maps it with getServerPathEx: a path outside the mount point
    // gets the feature's refusal result and nothing is sent. JSON results are
    // pooled texts with "result" first; "result" false alone is a refusal.
    // The features that carry the session (lock, unlock, unlockAllFiles, the
    // co-author features, isLocked) answer as refusals while there is no
    // session record yet, except from a cache that needs no user id.
    //
    // The lock and co-author caches of Common hold an answer no longer than
    // cacheLifetimeMinutes whole minutes: the cached look-ups run the
    // cleansing first.

    // L801 through LockHandler::lock; a lock taken for this client is cached
    // with the caller's path as its local path.
    virtual char* lock(const unsigned char* file);
    // Null with manualLockMode, else {"result":false}; nothing is sent.
    virtual char* openWithLock(const unsigned char* file);
    // L802 through LockHandler::unlock: true when the appliance answered 0
    // or more (1 drops the cached lock); false when refused, failed or
    // without a session record.
    virtual bool unlock(const char* file, bool forcedUnlock);
    // L803; empties the lock cache when accepted.
    virtual bool unlockAllFiles();
    // SCAF: {"result","coauthor_file","owner"}; a processed mark is cached.
    virtual char* setCoauthorFile(const unsigned char* file);
    // RCAF: true when accepted and processed; the cache then says "not
    // co-authored".
    virtual bool releaseCoauthorFile(const unsigned char* file);
    // From the co-author cache, else ICAF: {"result","coauthor_file","owner"}.
    virtual char* isCoauthorFile(const unsigned char* file);
    // SEAF: {"result","processed"}.
    virtual char* setAccessFile(const unsigned char* file);
    // REAF: true when accepted.
    virtual bool resetAccessFile(const unsigned char* file);
    // ISAF: {"result","access_file"}.
    virtual char* isAccessFile(const unsigned char* file);
    // SIAM with the djb2 hash of the upper-cased program name.
    virtual bool setInstantAccessFile(const unsigned char* _processName, const unsigned char* file);
    // From the lock cache, else G101 (a lock found there is cached):
    // {"result","locked",...} in the key orders of the two cases. With the
    // edition's older answer form a cached entry is unlockable exactly when
    // its local path is known, a file without a lock answers only
    // "result", "locked" and "access_file", and a lock found by G101 is
    // unlockable when the owner is the session's user id as a whole text.
    virtual char* isLocked(const unsigned char* _file);
    // LP03 / LP04: the next locked file's path (pooled) or null at the end
    // (a refusal ends the listing). A listing is whole or fails: *failed
    // (when given) is set to whether no answer came (nothing sent, the
    // connection lost, a malformed reply; an LP04 that went out is never
    // sent again), so that the caller never takes a part for the whole.
    virtual char* getFirstLockFile(const char* folder, bool includeInstantLock, bool* failed = nullptr);
    virtual char* getNextLockFile(bool* failed = nullptr);
    // ---- history (the follow-up requests name no file) ----
    // FH01 / FH02: {"operation","user_id","user_name","relative_path","date"}
    // or null at the end or on failure.
    // A listing is whole or fails: *failed (when given) tells the two nulls
    // apart. Only an accepted answer without an entry ends a list; a file
    // outside the storage, a refusal, a lost connection or a malformed reply
    // fail it (an FH02 or FVH2 that went out is never sent again: it moves
    // the appliance's cursor).
    virtual char* getFirstFileHistory(const char* file, bool* failed = nullptr);
    virtual char* getNextFileHistory(bool* failed = nullptr);
    // FH01 first when file is not the file of the last FH01 (its answer is
    // not looked at), then FVH1; FVH2: {"user_id","user_name","date","hits"}
    // or null.
    virtual char* getFirstFileViewHistory(const char* file, bool* failed = nullptr);
    virtual char* getNextFileViewHistory(bool* failed = nullptr);
    // Drop the cached answers older than cacheLifetimeMinutes whole minutes.
    virtual void cleansingLocks();
    virtual void cleansingCoauthorFiles();
    // CRLF with the two appliance paths as given.
    virtual bool createLink(const char* sourceServerPath, const char* destServerPath);
    // ---- revisions, through drelFile ----
    virtual int createRevision(const char* _file, const char* comment);
    virtual int getRevisionCount(const char* _file);
    // False, outputs untouched, when the revision is not known.
    virtual bool getRevisionInfo(const char* _file, int seq, long long* outSize, olvo::datetime* outCreated,
                                 olvo::string* userId, olvo::string* userName, olvo::string* comment);
    virtual bool setRevisionComment(const char* _file, int seq, const char* comment);
    virtual bool backToRevision(const char* _file, int seq);
    // The path of the copy in the temporary folder (pooled), or null.
    virtual char* getRevision(const char* _file, int seq);
    virtual bool cleansingRevision(const char* _file, int seq);
    // ---- configuration, tags, general request ----
    // SC01: the appliance's configuration text (pooled) or null.
    virtual char* getServerConfiguration();
    // TAGG: the file's tags as one text (pooled) or null.
    virtual char* getTags(const char* file);
    // TAGS.
    virtual bool setTags(const char* file, const char* tags);
    // GRQ1 with params (a JSON object text) and the drive's fields added:
    // true when the exchange went through, whatever the appliance thought of
    // the command. False without sending when params is not a JSON object,
    // and for a copy or move without a destination drive of the same
    // appliance.
    virtual bool generalRequest(const char* driveLetter, const char* destDriveLetter,
                                DriveHandler* destDriveHandler, const char* command, const char* instanceId,
                                const char* params, int flag);

    static constexpr mode_t createdFileMode = 0644;
    static constexpr mode_t createdFolderMode = 0755;

    // An answer in the caches older than this many whole minutes is dropped.
    static constexpr int cacheLifetimeMinutes = 5;
    bool registerSession();
    void unregisterSession();

    // ---- file-system operations ----

    int getattr(const char* path, struct stat* st);
    int readdir(const char* path, void* buf, fuse_fill_dir_t filler, off_t offset, struct fuse_file_info* fi);
    int open(const char* path, struct fuse_file_info* fi);
    // create and mkdir: the appliance's create requests carry no mode and it
    // gives a new file createdFileMode and a new folder createdFolderMode;
    // where the permission bits asked for (the kernel has taken the umask
    // off) differ, a CHMD follows, and its failure fails the call (the entry
    // stays: it may not be new).
    int create(const char* path, mode_t mode, struct fuse_file_info* fi);
    int read(const char* path, char* buf, size_t size, off_t offset, struct fuse_file_info* fi);
    int write(const char* path, const char* buf, size_t size, off_t offset, struct fuse_file_info* fi);
    int release(const char* path, struct fuse_file_info* fi);
    int mkdir(const char* path, mode_t mode);
    int rmdir(const char* path);
    int unlink(const char* path);
    int rename(const char* from, const char* to);
    int truncate(const char* path, off_t size);
    int access(const char* path, int mask);
    int chmod(const char* path, mode_t mode);
    int chown(const char* path, uid_t uid, gid_t gid);
    // A time outside what the time fields carry answers -EOVERFLOW before
    // anything is sent (DrelFile::utimens).
    int utimens(const char* path, const struct timespec tv[2]);
    int statfs(const char* path, struct statvfs* st);
    // Closes every file still open (C201 with its byte totals, as release
    // does) and deletes its context. For the end of the FUSE loop, when no
    // callback runs any more: a file handle of a context closed here is
    // never used again. The destructor does the same.
    void closeAllFiles();
    // The number of contexts between open (or create) and release.
    size_t openFileCount();
    int setxattr(const char* path, const char* name, const char* value, size_t size, int flags);
    int getxattr(const char* path, const char* name, char* value, size_t size);
    int listxattr(const char* path, char* list, size_t size);
    int removexattr(const char* path, const char* name);

    // ---- folder protection ----
    //
    // Each returns a JSON text (pool string). With the edition's folder
    // requests through the administration handler: the local folder path
    // (inside the mount point) becomes an appliance path with
    // getServerPathEx and goes to the KestaHandler operation of the same
    // name on the drive's connection; a folder outside the mount point goes
    // as no path, which the handler answers as outside the storage without
    // sending anything. With the drive's own requests (DriveFolderRequests.h):
    // the folder is resolved lexically, the mount point is stripped at a
    // component boundary and a folder elsewhere is taken as a path below
    // the drive's root; a null or empty folder is answered "result" false
    // without a request.

    char* setAntiFreezeFolder(const char* folder);
    char* resetAntiFreezeFolder(const char* folder);
    char* freezeFolder(const char* folder);
    char* meltFolder(const char* folder);
    char* isFreezeFolder(const char* folder);
    char* isAntiFreezeFolder(const char* folder);
    // The appliance's anti-freeze folders under the mount point, the protect
    // switch and the storage size, over the drive's connection.
    char* antiFreezeFolders();
    char* protectSwitchStatus();
    char* getStorageSize();
    // Mount information (SMIF): drive letter "A", the drive's path and
    // whether the manual lock mode is overridden (not manualLockMode), sent
    // only when the program's catalogue holds SMIF; otherwise nothing.
    // Nothing calls it.
    void setMountInfo();

    // Whether the kernel takes name as an entry of a directory listing: not
    // empty, no '/', not "." or "..", at most maxNameLength bytes.
    static bool isListableName(const char* name);

    // ---- test seams ----

    void setClock(clockSource source) { clock = source; }

    // The local file of the last FH01 that went out whole (empty at
    // first), whatever its answer: FH02, FVH1 and FVH2 carry no path and
    // walk that file. An FH01 that never went out leaves it as it was, and
    // a view-history listing whose own FH01 never went out sends no FVH1.
    olvo::string targetFileHistory;
    olvo::datetime latestReportFormatting;
    olvo::vector<char*, true> openedFiles;
    olvo::string serverIP;
    olvo::string path;
    olvo::string name;
    olvo::string userID;
    olvo::string password;
    olvo::string corporationID;
    olvo::string folderID;
    olvo::string clientVersion;
    olvo::string trashFolder;
    olvo::string trashID;
    olvo::string maxSizeBasePath;
    olvo::string organizationID;
    olvo::string baseNamedFolder;
    unsigned int serverPort;
    bool isOrganizationDrive;
    bool isAdministratorOfOrganization;
    bool readonly;
    bool manualLockMode;
    DrelFile drelFile;
    long long maxSize;
    bool measuredSize;
    olvo::datetime lastMeasuredSize;
    long long freeSize;

private:
    // The first session record, or null.
    static LockHandler::ServerInfo* firstSession();
    olvo::datetime currentTime();
    time_t now();
    // The session record of drive 'A'; while its mount report is under way,
    // waits for it a bounded time (LockHandler::waitServerInfo). Null when
    // there is none. Binds the drive's own file to it when that has none.
    LockHandler::ServerInfo* waitForSession();
    // Gives what was just created at serverPath the permission bits of
    // `asked` when they are not `given`, those the appliance gave it: 0
    // when nothing had to be sent or the CHMD succeeded, else its failure.
    int settleCreatedMode(const char* serverPath, mode_t asked, mode_t given);
    // The context's file opened on the appliance in the mode asked for,
    // with serverPath as the path of a deferred open. Called under the
    // context's mutex.
    bool ensureOpen(FileContext* context, const char* serverPath, bool forReading);
    // After an answer without bytes at reached, below the size the mount
    // knows: the file's size as the appliance gives it now (MAC5 for
    // serverPath on the file's own connection, so it is answered after the
    // read), which the mount learns; a file the appliance no longer finds
    // ends at reached. -1 when no answer came. Called with the context's
    // lock held.
    long long askSize(FileContext* context, DrelFile* file, const char* serverPath, long long reached);
    static FileContext* contextOf(struct fuse_file_info* fi);
    // Hands a new context to the file handle and enters it in the table,
    // with size as its file's size (the appliance's, just learned).
    void attach(FileContext* context, struct fuse_file_info* fi, long long size);
    // Takes a context out of the size table; under openSync.
    void detachSize(FileContext* context);
    // The shared size of serverPath's opens, or null; under openSync.
    KnownSize* knownSizeOf(const char* serverPath);
    // Drops the shared sizes of serverPath and of everything below it
    // from the table (their opens keep them), or, with to, files them
    // under the same names below to; under openSync.
    void moveKnownSizes(const char* serverPath, const char* to);
    // Closes the context's file with its totals; under the context's mutex.
    static void closeContext(FileContext* context);

    olvo::mutex spaceSync;   // guards measuredSize, lastMeasuredSize, freeSize, measuredAt
    time_t measuredAt = 0;   // lastMeasuredSize in plain seconds
    // Guards targetFileHistory (never held across a request): listings on
    // several threads may mix their cursors, but never break the text.
    olvo::mutex historySync;
    clockSource clock;
    std::mutex openSync;                          // guards openContexts and knownSizes
    std::unordered_set<FileContext*> openContexts; // between open/create and release
    // The shared sizes of the files that are open, by server path (owned).
    std::unordered_map<std::string, KnownSize*> knownSizes;
};

} // namespace drelTransfer
