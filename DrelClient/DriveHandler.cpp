// The mounted drive: paths, free space and the file-system operations.
#include "DriveHandler.h"

#include <errno.h>
#include <stdint.h>
#include <string.h>
#include <time.h>

#include <string>
#include <vector>

#include "Bridge.h"
#include "DriveFolderRequests.h"
#include "Edition.h"
#include "KestaHandler.h"
#include "LocalPath.h"
#include "MountHandler.h"
#include "Network.h"
#include "NetworkPackage.h"
#include "olvo/file.h"
#include "olvo/json.h"
#include "olvo/log.h"
#include "olvo/strfunc.h"

namespace drelTransfer {

// ---- the per-open context ----

DriveHandler::FileContext::FileContext(LockHandler::ServerInfo* serverInfo, const char* path)
    : readAmount(0), writeAmount(0), spDrelFile(new DrelFile("", serverInfo, path, false, true)) {}

DriveHandler::FileContext::~FileContext() {
    // The smart pointers delete the file (which closes a file still open on
    // the appliance) and the process name.
}

// ---- construction ----

DriveHandler::DriveHandler(const char* serverIP, unsigned int serverPort, const char* path, const char* name,
                           const char* userID, const char* password, const char* trashFolder,
                           const char* folderID, const char* trashID, const char* corporationID,
                           long long maxSize, const char* maxSizeBasePath, const char* clientVersion,
                           bool readonly, bool manualLockMode, bool isOrganizationDrive,
                           bool isAdministratorOfOrganization, const char* organizationID)
    : serverIP(serverIP),
      path(path),
      name(name),
      userID(userID),
      password(password),
      corporationID(corporationID),
      folderID(folderID),
      clientVersion(clientVersion),
      trashFolder(trashFolder),
      trashID(trashID),
      maxSizeBasePath(maxSizeBasePath),
      organizationID(organizationID),
      serverPort(serverPort),
      isOrganizationDrive(isOrganizationDrive),
      isAdministratorOfOrganization(isAdministratorOfOrganization),
      readonly(readonly),
      manualLockMode(manualLockMode),
      drelFile("", nullptr, nullptr, false, true),
      maxSize(maxSize),
      measuredSize(false),
      freeSize(0),
      clock(nullptr) {
    latestReportFormatting = olvo::datetime::getCurrent();
    baseNamedFolder.format("/%s", name != nullptr ? name : "");
    Bridge* bridge = Bridge::getInstance();
    bridge->AddNetwork(serverIP, serverPort, userID, password, corporationID, folderID, clientVersion, nullptr);
    drelFile.setNetwork(bridge->GetNetworkPackage(serverIP, serverPort));
}

DriveHandler::~DriveHandler() { closeAllFiles(); }

// ---- paths, connection, space ----

// The same rule as a temporary name of the appliance's.
static_assert(DriveHandler::maxNameLength == DrelFile::maxTempNameLength, "one plain-name rule for both");

bool DriveHandler::isListableName(const char* name) { return DrelFile::isPlainName(name); }

char* DriveHandler::getServerPath(const char* fusePath) {
    const char* rest = fusePath != nullptr ? fusePath : "";
    const char* joined = olvo::file::combinePath(path.get(), rest);
    if (joined == nullptr || *joined == 0)
        return olvo::makeString("/");
    if (*joined == '/')
        return olvo::makeString(joined);
    return olvo::makeFormatString("/%s", joined);
}

char* DriveHandler::getServerPathEx(const char* localPath) {
    // Resolved first: whatever climbs out of the mount point is outside it.
    olvo::string rest(resolvedBelowMount(MountHandler::instance()->mountpoint.get(), localPath));
    if (rest.get() == nullptr)
        return nullptr;
    return getServerPath(rest.get());
}

Network* DriveHandler::getNetwork() { return Bridge::getInstance()->GetNetwork(serverIP.get(), serverPort); }

const char* DriveHandler::getProcessName() { return ""; }

time_t DriveHandler::now() { return clock != nullptr ? clock() : time(nullptr); }

bool DriveHandler::isSpaceAvail(long long size) {
    olvo::_objBlocking guard(spaceSync);
    time_t current = now();
    // Plain seconds: a round trip through the local calendar (which reads
    // the zone file again on every write) gives the same second.
    bool stale = !measuredSize || static_cast<long>(difftime(current, measuredAt)) > freeSpaceCacheSecs;
    if (stale) {
        olvo::smartPtr<DrelFile::SizeInfo> info(drelFile.getSizeInfo(path.get()));
        if (info.getPtr() != nullptr) {
            freeSize = maxSize > info->usedSize ? maxSize - info->usedSize : 0;
            measuredSize = true;
            lastMeasuredSize.set(static_cast<long long>(current));
            measuredAt = current;
        } else {
            freeSize = maxSize;
            measuredSize = false;
        }
    }
    return freeSize > size;
}

bool DriveHandler::registerSession() {
    LockHandler::ServerInfo* info = LockHandler::instance()->getFirstServerInfo();
    if (info == nullptr)
        return false;
    return info->registerSession();
}

void DriveHandler::unregisterSession() {
    LockHandler::ServerInfo* info = LockHandler::instance()->getFirstServerInfo();
    if (info != nullptr)
        info->unregisterSession();
}

LockHandler::ServerInfo* DriveHandler::waitForSession() {
    LockHandler::ServerInfo* info = drelFile.getServerInfo();
    if (info == nullptr) {
        info = LockHandler::instance()->waitServerInfo(driveLetter);
        if (info != nullptr)
            drelFile.setServerInfo(info);
    }
    return info;
}

DriveHandler::FileContext* DriveHandler::contextOf(struct fuse_file_info* fi) {
    if (fi == nullptr)
        return nullptr;
    return reinterpret_cast<FileContext*>(static_cast<uintptr_t>(fi->fh));
}

void DriveHandler::KnownSize::raise(long long reached) {
    long long now = size.load();
    while (now >= 0 && reached > now && !size.compare_exchange_weak(now, reached)) {
    }
}

void DriveHandler::attach(FileContext* context, struct fuse_file_info* fi, long long size) {
    {
        std::lock_guard<std::mutex> guard(openSync);
        openContexts.insert(context);
        std::string key(context->spDrelFile->getPath());
        KnownSize*& known = knownSizes[key];
        if (known == nullptr) {
            known = new KnownSize();
            known->path = key;
        }
        // The appliance's size, just learned, holds for every open of the
        // file.
        known->size.store(size);
        ++known->opens;
        context->known = known;
    }
    fi->fh = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(context));
}

void DriveHandler::detachSize(FileContext* context) {
    KnownSize* known = context->known;
    context->known = nullptr;
    if (known == nullptr || --known->opens > 0)
        return;
    if (!known->path.empty())
        knownSizes.erase(known->path);
    delete known;
}

DriveHandler::KnownSize* DriveHandler::knownSizeOf(const char* serverPath) {
    auto found = knownSizes.find(serverPath);
    return found != knownSizes.end() ? found->second : nullptr;
}

void DriveHandler::moveKnownSizes(const char* serverPath, const char* to) {
    const std::string from(serverPath);
    std::vector<KnownSize*> moved;
    for (auto it = knownSizes.begin(); it != knownSizes.end();) {
        const std::string& key = it->first;
        bool below = key.size() > from.size() && key.compare(0, from.size(), from) == 0 &&
                     (from.back() == '/' || key[from.size()] == '/');
        if (key == from || below) {
            moved.push_back(it->second);
            it = knownSizes.erase(it);
        } else {
            ++it;
        }
    }
    for (KnownSize* known : moved) {
        if (to == nullptr) {
            known->path.clear();
            continue;
        }
        known->path = std::string(to) + known->path.substr(from.size());
        // A file the move replaced keeps its opens, no longer under this
        // name.
        KnownSize*& slot = knownSizes[known->path];
        if (slot != nullptr)
            slot->path.clear();
        slot = known;
    }
}

void DriveHandler::closeContext(FileContext* context) {
    olvo::_objBlocking guard(context->sync);
    if (context->spDrelFile.getPtr() != nullptr)
        context->spDrelFile->close(context->readAmount, context->writeAmount, 0);
}

void DriveHandler::closeAllFiles() {
    std::unordered_set<FileContext*> left;
    {
        std::lock_guard<std::mutex> guard(openSync);
        left.swap(openContexts);
    }
    for (FileContext* context : left) {
        closeContext(context);
        {
            std::lock_guard<std::mutex> guard(openSync);
            detachSize(context);
        }
        delete context;
    }
}

size_t DriveHandler::openFileCount() {
    std::lock_guard<std::mutex> guard(openSync);
    return openContexts.size();
}

bool DriveHandler::ensureOpen(FileContext* context, const char* serverPath, bool forReading) {
    DrelFile* file = context->spDrelFile.getPtr();
    if (file->isOpened()) {
        if (forReading || !file->isReadOnly())
            return true;
        // Opened for reading only: reopen for writing.
        file->close(0, 0, 0);
    }
    if (file->getServerInfo() == nullptr)
        file->setServerInfo(waitForSession());
    if (serverPath != nullptr && *serverPath != 0)
        file->setPath(serverPath);
    return file->openFile(context->spProcessName.getPtr(), forReading);
}

// ---- file-system operations ----

int DriveHandler::getattr(const char* fusePath, struct stat* st) {
    olvo::string serverPath(getServerPath(fusePath));
    bool failed = false;
    olvo::smartPtr<DrelFile::FileAttr> attr(drelFile.getFileAttr(serverPath.get(), &failed));
    if (attr.getPtr() == nullptr)
        return failed ? -EIO : -ENOENT;
    memset(st, 0, sizeof(*st));
    st->st_mode = static_cast<mode_t>(static_cast<uint32_t>(attr->mode));
    st->st_nlink = static_cast<nlink_t>(attr->nlink);
    st->st_size = static_cast<off_t>(attr->size);
    st->st_atime = static_cast<time_t>(attr->atime);
    st->st_mtime = static_cast<time_t>(attr->mtime);
    st->st_ctime = static_cast<time_t>(attr->ctime);
    return 0;
}

int DriveHandler::readdir(const char* fusePath, void* buf, fuse_fill_dir_t filler, off_t offset,
                          struct fuse_file_info* fi) {
    (void)offset;
    (void)fi;
    olvo::string serverPath(getServerPath(fusePath));
    Network* net = drelFile.getNetwork();
    bool failed = false;
    DrelFile::FindInfo* find = drelFile.findFirstFile(net, serverPath.get(), "*", &failed);
    // A refused search is no empty folder (that one is accepted with
    // nothing found): the listing fails as the drive's other refusals do.
    if (find == nullptr)
        return failed ? -EIO : -EACCES;
    // Only an accepted answer that finds nothing ends the listing: a
    // refused, malformed or lost F102 fails it, so that a program never
    // takes the names gathered so far for the whole folder. An F102 that
    // went out is never sent again (it moves the appliance's cursor).
    int result = 0;
    if (find->found) {
        filler(buf, ".", nullptr, 0);
        filler(buf, "..", nullptr, 0);
        for (;;) {
            const char* name = find->name.get();
            // An entry found without a name (or whose answer ends before
            // it), or one with '/', is no entry of this folder: the listing
            // fails rather than show a folder with one entry missing.
            if (name == nullptr || *name == 0 || strchr(name, '/') != nullptr) {
                olvo::_log::instance()->err(
                    "The server listed an entry of %s without a name or with a '/' in it; the listing fails",
                    serverPath.get());
                result = -EIO;
                break;
            }
            // "." and ".." come from the mount itself. A name longer than
            // the kernel takes cannot be opened here; the rest of the
            // folder stays usable.
            if (isListableName(name))
                filler(buf, name, nullptr, 0);
            else if (strlen(name) > maxNameLength)
                olvo::_log::instance()->warn(
                    "%s holds an entry whose name is longer than %u bytes; it is not listed: %s", serverPath.get(),
                    static_cast<unsigned>(maxNameLength), name);
            if (!drelFile.findNextFile(net, find, &failed)) {
                result = -EIO;
                break;
            }
            if (!find->found)
                break;
        }
    }
    drelFile.findClose(net, find);
    return result;
}

int DriveHandler::open(const char* fusePath, struct fuse_file_info* fi) {
    olvo::string serverPath(getServerPath(fusePath));
    bool failed = false;
    olvo::smartPtr<DrelFile::FileAttr> attr(drelFile.getFileAttr(serverPath.get(), &failed));
    if (attr.getPtr() == nullptr)
        return failed ? -EIO : -ENOENT;
    // The session may not be bound yet; the deferred open looks it up again.
    LockHandler::ServerInfo* session = drelFile.getServerInfo();
    if (session == nullptr)
        session = LockHandler::instance()->findServerInfo(driveLetter);
    FileContext* context = new FileContext(session, serverPath.get());
    context->spProcessName = olvo::newString(getProcessName());
    attach(context, fi, attr->size);
    return 0;
}

int DriveHandler::create(const char* fusePath, mode_t mode, struct fuse_file_info* fi) {
    if (!isSpaceAvail(0))
        return -ENOSPC;
    olvo::string serverPath(getServerPath(fusePath));
    LockHandler::ServerInfo* session = waitForSession();
    bool failed = false;
    int code = drelFile.createFile(serverPath.get(), false, false, (mode & S_IFMT) == S_IFDIR, true, &failed);
    if (failed)
        return -EIO;
    if (code != 0)
        return -EACCES;
    int settled = settleCreatedMode(serverPath.get(), mode, createdFileMode);
    if (settled != 0)
        return settled;
    FileContext* context = new FileContext(session, serverPath.get());
    attach(context, fi, 0);
    return 0;
}

int DriveHandler::read(const char* fusePath, char* buf, size_t size, off_t offset, struct fuse_file_info* fi) {
    FileContext* context = contextOf(fi);
    if (context == nullptr || context->spDrelFile.getPtr() == nullptr)
        return -EIO;
    olvo::string serverPath;
    if (fusePath != nullptr)
        serverPath = getServerPath(fusePath);
    DrelFile* file = context->spDrelFile.getPtr();
    // The kernel takes a short read for the end of the file; the file
    // returns fewer bytes than asked only there. A transfer that fails on a
    // lost connection goes out once more after a new open. An answer
    // without bytes below the size the mount knows for the file is checked
    // against the appliance's size before it is taken for the end: not
    // larger, it is the end (a file made shorter by another client); larger,
    // the read is asked once more on the same open, and fails when that
    // answer too has no bytes while the size is still larger. An empty or
    // cut answer never shortens a file or fills it with zeros, a real end of
    // the file costs nothing more, and a well-formed answer never resets the
    // connection.
    //
    // The file's lock covers opening and the bookkeeping, not the exchange:
    // while one answer is deciphered and copied out, the kernel's next read
    // of the same file (it reads ahead) can already go out. The read holds
    // its open in use meanwhile: a write that reopens the file, a release
    // or a reset waits for it before the handle is closed.
    size_t got = 0;
    bool resent = false;
    long long reaskedAt = -1;   // where an empty answer was last asked again
    for (;;) {
        DrelFile::Opening from;
        {
            olvo::_objBlocking guard(context->sync);
            if (!ensureOpen(context, serverPath.get(), true))
                return -EIO;
            from = file->beginUse();
        }
        DrelFile::Transfer done;
        long long n = file->readFile(from, static_cast<long long>(offset) + static_cast<long long>(got),
                                     reinterpret_cast<byte*>(buf) + got, size - got, &done);
        file->endUse();
        olvo::_objBlocking guard(context->sync);
        // A refusal also reads 0 bytes; only an answer without bytes to an
        // accepted request is the end of the file.
        if (n > 0 || (n == 0 && !done.failed())) {
            got += static_cast<size_t>(n);
            long long reached = static_cast<long long>(offset) + static_cast<long long>(got);
            KnownSize* known = context->known;
            // Only bytes received tell that the file reaches this far.
            if (known != nullptr && got > 0)
                known->raise(reached);
            if (got < size && known != nullptr && reached < known->size.load()) {
                long long actual = askSize(context, file, serverPath.get(), reached);
                if (actual < 0)
                    return -EIO;
                if (actual > reached) {
                    if (reaskedAt == reached) {
                        olvo::_log::instance()->warn(
                            "The server answered a read of %s at %lld with no data, below its size %lld",
                            file->getPath(), reached, actual);
                        return -EIO;
                    }
                    reaskedAt = reached;
                    continue;
                }
            }
            context->readAmount = context->readAmount + static_cast<long long>(got);
            return static_cast<int>(got);
        }
        file->dropOpening(from, done);
        if (resent || !file->maySendAgain(from, done))
            return -EIO;
        resent = true;
    }
}

long long DriveHandler::askSize(FileContext* context, DrelFile* file, const char* serverPath, long long reached) {
    bool failed = false;
    const char* path = serverPath != nullptr && *serverPath != 0 ? serverPath : file->getPath();
    olvo::smartPtr<DrelFile::FileAttr> attr(file->getFileAttr(path, &failed));
    if (attr.getPtr() == nullptr)
        return failed ? -1 : reached;
    if (context->known != nullptr)
        context->known->size.store(attr->size);
    return attr->size;
}

int DriveHandler::write(const char* fusePath, const char* buf, size_t size, off_t offset,
                        struct fuse_file_info* fi) {
    if (!isSpaceAvail(0))
        return -ENOSPC;
    FileContext* context = contextOf(fi);
    if (context == nullptr || context->spDrelFile.getPtr() == nullptr)
        return -EIO;
    olvo::string serverPath;
    if (fusePath != nullptr)
        serverPath = getServerPath(fusePath);
    olvo::_objBlocking guard(context->sync);
    DrelFile* file = context->spDrelFile.getPtr();
    long long n = 0;
    for (bool resent = false;; resent = true) {
        if (!ensureOpen(context, serverPath.get(), false))
            return -EIO;
        n = file->writeFile(static_cast<long long>(offset), reinterpret_cast<byte*>(const_cast<char*>(buf)), size);
        if (n > 0 || size == 0)
            break;
        // Nothing taken of a non-empty write is a failure too: a caller
        // would retry it for ever. A transfer that fails on a lost
        // connection goes out once more after a new open.
        if (resent || !file->maySendAgain())
            return -EIO;
    }
    context->writeAmount = context->writeAmount + n;
    // Every open of the file sees the size grow.
    if (context->known != nullptr)
        context->known->raise(static_cast<long long>(offset) + n);
    return static_cast<int>(n);
}

int DriveHandler::release(const char* fusePath, struct fuse_file_info* fi) {
    (void)fusePath;
    if (fi == nullptr)
        return 0;
    FileContext* context = contextOf(fi);
    if (context != nullptr) {
        size_t known;
        {
            std::lock_guard<std::mutex> guard(openSync);
            known = openContexts.erase(context);
        }
        // A context that closeAllFiles took is gone already.
        if (known != 0) {
            closeContext(context);
            {
                std::lock_guard<std::mutex> guard(openSync);
                detachSize(context);
            }
            delete context;
        }
    }
    fi->fh = 0;
    return 0;
}

int DriveHandler::mkdir(const char* fusePath, mode_t mode) {
    if (!isSpaceAvail(0))
        return -ENOSPC;
    olvo::string serverPath(getServerPath(fusePath));
    waitForSession();
    if (!drelFile.createDirectory(serverPath.get()))
        return -EACCES;
    return settleCreatedMode(serverPath.get(), mode, createdFolderMode);
}

int DriveHandler::settleCreatedMode(const char* serverPath, mode_t asked, mode_t given) {
    const mode_t permissionBits = 07777;
    mode_t wanted = asked & permissionBits;
    if (wanted == given)
        return 0;
    // Never left looser than asked for (a key file, a private folder)
    // without the caller knowing.
    int result = drelFile.chmod(serverPath, wanted);
    if (result == 0)
        return 0;
    return result < 0 ? result : -EIO;
}

int DriveHandler::rmdir(const char* fusePath) {
    olvo::string serverPath(getServerPath(fusePath));
    waitForSession();
    if (!drelFile.deleteFile("", serverPath.get(), nullptr, nullptr, nullptr, nullptr))
        return -EACCES;
    // A file made at that name later is another file.
    std::lock_guard<std::mutex> guard(openSync);
    moveKnownSizes(serverPath.get(), nullptr);
    return 0;
}

int DriveHandler::unlink(const char* fusePath) { return rmdir(fusePath); }

int DriveHandler::rename(const char* from, const char* to) {
    olvo::string oldPath(getServerPath(from));
    olvo::string newPath(getServerPath(to));
    waitForSession();
    // rename(2) replaces an existing target: the usual way to save a file
    // is to write a temporary one and rename it over the original.
    if (!drelFile.moveFile(oldPath.get(), driveLetterText, newPath.get(), driveLetterText, true, true))
        return -EACCES;
    std::lock_guard<std::mutex> guard(openSync);
    moveKnownSizes(oldPath.get(), newPath.get());
    return 0;
}

int DriveHandler::truncate(const char* fusePath, off_t size) {
    olvo::string serverPath(getServerPath(fusePath));
    int result = drelFile.truncate(serverPath.get(), static_cast<long long>(size));
    if (result == 0) {
        // FUSE sends ftruncate and the truncate of an O_TRUNC open here too:
        // every open of the file learns its new size.
        std::lock_guard<std::mutex> guard(openSync);
        KnownSize* known = knownSizeOf(serverPath.get());
        if (known != nullptr)
            known->size.store(static_cast<long long>(size));
    }
    return result;
}

int DriveHandler::access(const char* fusePath, int mask) {
    olvo::string serverPath(getServerPath(fusePath));
    return drelFile.access(serverPath.get(), mask);
}

int DriveHandler::chmod(const char* fusePath, mode_t mode) {
    olvo::string serverPath(getServerPath(fusePath));
    return drelFile.chmod(serverPath.get(), mode);
}

int DriveHandler::chown(const char* fusePath, uid_t uid, gid_t gid) {
    olvo::string serverPath(getServerPath(fusePath));
    return drelFile.chown(serverPath.get(), uid, gid);
}

int DriveHandler::utimens(const char* fusePath, const struct timespec tv[2]) {
    olvo::string serverPath(getServerPath(fusePath));
    if (tv == nullptr)
        return drelFile.utimens(serverPath.get(), tv);
    // "Now" and "leave as it is" (touch -m, touch -a) are settled here, so
    // the appliance always receives two real times.
    struct timespec times[2] = {tv[0], tv[1]};
    bool omitted = false;
    for (struct timespec& t : times) {
        if (t.tv_nsec == UTIME_NOW)
            clock_gettime(CLOCK_REALTIME, &t);
        else if (t.tv_nsec == UTIME_OMIT)
            omitted = true;
        else if (!DrelFile::fitsTimeField(t))
            return -EOVERFLOW;   // refused before the attributes are asked for
    }
    if (omitted) {
        bool transportFailed = false;
        olvo::smartPtr<DrelFile::FileAttr> attr(drelFile.getFileAttr(serverPath.get(), &transportFailed));
        if (attr.getPtr() == nullptr)
            return transportFailed ? -EIO : -ENOENT;
        if (times[0].tv_nsec == UTIME_OMIT)
            times[0] = {static_cast<time_t>(attr->atime), 0};
        if (times[1].tv_nsec == UTIME_OMIT)
            times[1] = {static_cast<time_t>(attr->mtime), 0};
    }
    return drelFile.utimens(serverPath.get(), times);
}

int DriveHandler::statfs(const char* fusePath, struct statvfs* st) {
    st->f_namemax = statfsNameMax;
    st->f_bsize = statfsBlockSize;
    st->f_frsize = 0;
    olvo::string serverPath(getServerPath(fusePath));
    olvo::smartPtr<DrelFile::SizeInfo> info(drelFile.getSizeInfo(serverPath.get()));
    if (info.getPtr() != nullptr) {
        long long blockSize = static_cast<long long>(statfsBlockSize);
        st->f_blocks = static_cast<fsblkcnt_t>(info->totalSize / blockSize);
        st->f_bfree = static_cast<fsblkcnt_t>((info->totalSize - info->usedSize) / blockSize);
        st->f_bavail = st->f_bfree;
    }
    return 0;
}

int DriveHandler::setxattr(const char* fusePath, const char* name, const char* value, size_t size, int flags) {
    olvo::string serverPath(getServerPath(fusePath));
    return drelFile.setxattr(serverPath.get(), name, value, size, flags);
}

int DriveHandler::getxattr(const char* fusePath, const char* name, char* value, size_t size) {
    olvo::string serverPath(getServerPath(fusePath));
    return drelFile.getxattr(serverPath.get(), name, value, size);
}

int DriveHandler::listxattr(const char* fusePath, char* list, size_t size) {
    olvo::string serverPath(getServerPath(fusePath));
    return drelFile.listxattr(serverPath.get(), list, size);
}

int DriveHandler::removexattr(const char* fusePath, const char* name) {
    olvo::string serverPath(getServerPath(fusePath));
    return drelFile.removexattr(serverPath.get(), name);
}

// ---- folder protection ----

namespace {

typedef char* (KestaHandler::*FolderRequest)(Network*, const unsigned char*);
typedef char* (*OwnFolderRequest)(Network*, const char*);

// The appliance path of a folder as the command line maps it: resolved
// lexically, then the mount point stripped at a component boundary; a
// folder elsewhere is taken, resolved, as a path below the drive's root.
olvo::string mappedFolder(DriveHandler* drive, const char* folder) {
    olvo::string rest(resolvedBelowMount(MountHandler::instance()->mountpoint.get(), folder));
    if (rest.get() != nullptr)
        return olvo::string(drive->getServerPath(rest.get()));
    return olvo::string(drive->getServerPath(olvo::string(normalisePath(folder)).get()));
}

} // namespace

// The folder requests take the folder as the user gave it (a local path)
// and go out with its appliance path, through the administration handler
// or, when the edition says so, made by the drive itself.
static char* folderRequest(DriveHandler* drive, const char* folder, FolderRequest viaHandler,
                           OwnFolderRequest own) {
    if (edition().folderRequests == FolderRequests::drive) {
        // Never the storage root in place of a folder that was not given.
        if (folder == nullptr || *folder == 0) {
            olvo::json answer;
            answer.add("result", false);
            answer.add("message", "No folder was given");
            return answer.getDoc();
        }
        return own(drive->getNetwork(), mappedFolder(drive, folder).get());
    }
    olvo::string serverPath(drive->getServerPathEx(folder));
    return (KestaHandler::instance()->*viaHandler)(drive->getNetwork(),
                                                   reinterpret_cast<const unsigned char*>(serverPath.get()));
}

char* DriveHandler::setAntiFreezeFolder(const char* folder) {
    return folderRequest(this, folder, &KestaHandler::setAntiFreezeFolder, &driveFolders::setAntiFreezeFolder);
}

char* DriveHandler::resetAntiFreezeFolder(const char* folder) {
    return folderRequest(this, folder, &KestaHandler::resetAntiFreezeFolder, &driveFolders::resetAntiFreezeFolder);
}

char* DriveHandler::freezeFolder(const char* folder) {
    return folderRequest(this, folder, &KestaHandler::freezeFolder, &driveFolders::freezeFolder);
}

char* DriveHandler::meltFolder(const char* folder) {
    return folderRequest(this, folder, &KestaHandler::meltFolder, &driveFolders::meltFolder);
}

char* DriveHandler::isFreezeFolder(const char* folder) {
    return folderRequest(this, folder, &KestaHandler::isFreezeFolder, &driveFolders::isFreezeFolder);
}

char* DriveHandler::isAntiFreezeFolder(const char* folder) {
    return folderRequest(this, folder, &KestaHandler::isAntiFreezeFolder, &driveFolders::isAntiFreezeFolder);
}

} // namespace drelTransfer
