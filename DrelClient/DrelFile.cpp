// The remote file: metadata, folders, listings and attributes, and the data
// path (open, read, write, close).
#include "DrelFile.h"

#include <errno.h>
#include <stdint.h>
#include <string.h>
#include <time.h>

#include <algorithm>

#include "Bridge.h"
#include "Common.h"
#include "Network.h"
#include "NetworkPackage.h"
#include "TRs.h"
#include "olvo/array.h"
#include "olvo/strfunc.h"

namespace drelTransfer {

namespace {

// The 64-bit value of two 32-bit halves, each taken unsigned.
long long joinHalves(INT32 low, INT32 high) {
    // The fields are signed, so a half with its top bit set arrives negative. A size of 3221225472
    // bytes comes as low -1073741824 and high 0; going through uint32_t restores 3221225472, where
    // a plain widening would spread the sign over the high half.
    return olvo::getLongLong(static_cast<long>(static_cast<uint32_t>(low)),
                             static_cast<long>(static_cast<uint32_t>(high)));
}

// Seconds since the epoch of a local calendar time; the zone's rules decide
// on daylight saving time.
long long localSeconds(int year, int month, int day, int hour, int minute, int second) {
    struct tm t;
    memset(&t, 0, sizeof(t));
    // struct tm counts years from 1900 and months from 0, so March 2024 is stored as 124 and 2.
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;
    // mktime normalises fields outside their range instead of refusing them: month 0 becomes
    // December of the year before.
    return static_cast<long long>(mktime(&t));
}

// The UTC calendar fields of a time, as the appliance takes them.
void putCalendar(time_t when, VarInt& year, VarInt& month, VarInt& day, VarInt& hour, VarInt& minute,
                 VarInt& second) {
    struct tm t;
    memset(&t, 0, sizeof(t));
    gmtime_r(&when, &t);
    // Undoes the offsets of struct tm: time 0 has tm_year 70 and tm_mon 0 and is sent as 1970,
    // month 1, day 1, 0:00:00.
    year = static_cast<long>(t.tm_year + 1900);
    month = static_cast<long>(t.tm_mon + 1);
    day = static_cast<long>(t.tm_mday);
    hour = static_cast<long>(t.tm_hour);
    minute = static_cast<long>(t.tm_min);
    second = static_cast<long>(t.tm_sec);
}

// The length of a binary field; 0 when absent.
size_t binaryLength(VarBinary& field) {
    // The view belongs to the field, so it is neither kept nor freed here. It is null for an empty
    // field, which is the reason for the test.
    olvo::byteArrRef* bytes = field.get();
    return bytes != nullptr ? bytes->length : 0;
}

// The bytes of a binary answer given to the caller: their length when the
// caller brought no room (size 0 or no buffer), else as many as fit, copied.
int copyOut(VarBinary& field, char* into, size_t size) {
    // For a value of 10 bytes, size 0 returns 10 and copies nothing, size 4 copies and returns 4,
    // and size 64 copies and returns 10. A caller can thus ask for the length first and come back
    // with a buffer.
    size_t n = binaryLength(field);
    if (size == 0 || into == nullptr)
        return static_cast<int>(n);
    size_t c = std::min(n, size);
    // With nothing to copy, field.get() may be null, so it must not be followed then.
    if (c > 0)
        memcpy(into, field.get()->buffer, c);
    return static_cast<int>(c);
}

// The 64-bit file position of two halves handed in as size_t.
long long joinPosition(size_t low, size_t high) {
    // Each half is cut to 32 bits first, so a stray upper bit cannot leak into the other half: a
    // low of 0x100000005 counts as 5.
    return olvo::getLongLong(static_cast<long>(low & 0xFFFFFFFFUL), static_cast<long>(high & 0xFFFFFFFFUL));
}

// The flag is optional for the caller; null means it is not wanted.
void setFailed(bool* flag, bool value) {
    if (flag != nullptr)
        *flag = value;
}

// Sends tr and tells whether the appliance accepted it; *transportFailed
// says whether it could not be sent at all.
template <class Message>
bool accepted(Message& tr, Network* net, bool* transportFailed) {
    // The flag is written on both outcomes, so the caller need not preset it. False with the flag
    // set means there was no usable exchange; false with the flag clear means the appliance
    // answered and refused.
    bool sent = tryRequest(&tr, net);
    setFailed(transportFailed, !sent);
    return sent && tr.vResult.getBool();
}


} // namespace

// ---- result records ----

DrelFile::FileInformation::FileInformation()
    : fileAttributes(0),
      createTime(0),
      lastAccessTime(0),
      lastWriteTime(0),
      fileSizeLow(0),
      fileSizeHigh(0),
      isLocked(false),
      accessFile(false),
      coauthorFile(false),
      ownerCoauthorFile(""),
      lockOwner(""),
      isSymlink(false) {}

// Unlike the times of FileInformation, which start at 0, created starts as the moment the record
// is built.
DrelFile::RevisionInfo::RevisionInfo() : size(0), userId(""), userName(""), comment("") {
    created = olvo::datetime::getCurrent();
}

// ---- construction ----

DrelFile::DrelFile(const char* mountedLetter, LockHandler::ServerInfo* serverInfo, const char* path,
                   bool isDirectory, bool isSilenceMode)
    : path(path != nullptr ? path : ""),
      directory(isDirectory),
      readOnly(false),
      silenceMode(isSilenceMode),
      serverInfo(serverInfo),
      handle(0),
      opened(false),
      netPackage(nullptr),
      mountedLetter(mountedLetter != nullptr ? mountedLetter : "") {
    // The parameter hides the member of the same name, so this-> is needed to reach the stored
    // copy. Nothing is sent while constructing: the file starts closed, with handle 0.
    this->mountedLetter.toCapital();
    setTempFolder();
}

DrelFile::~DrelFile() {
    // Only a file still open on the appliance has anything to close; the
    // façade is consulted only then.
    if (!opened)
        return;
    // An exception leaving a destructor would end the program, so whatever the close throws is
    // swallowed here. The close reports zero bytes read and written.
    try {
        if (!Bridge::getInstance()->shuttingDown)
            close(0, 0, 0);
    } catch (...) {
    }
}

// ---- bindings ----

Network* DrelFile::getNetwork() {
    // Each binding is loaded once into a local, so the pointer tested is also the pointer used
    // when another thread rebinds the file meanwhile. A pool takes precedence over the server
    // info; with neither bound the result is null.
    NetworkPackage* package = netPackage.load();
    if (package != nullptr)
        return package->getNet();
    LockHandler::ServerInfo* info = serverInfo.load();
    if (info != nullptr)
        return info->getNetwork();
    return nullptr;
}

// Puts the connection into idle mode and marks the file closed; with a null net just the mark
// changes. The handle keeps its old number, so opened has to be tested before it is used. A thread
// that has called beginUse must call endUse before coming here, or it waits for itself.
void DrelFile::reset(Network* net) {
    // The connection's handles go with it: not while a read still uses one.
    waitUnused();
    if (net != nullptr)
        net->setIdleMode();
    opened = false;
}

// Returns a copy by value, with "" standing in for a missing server info or id, so get() yields a
// text. Callers use get() on the temporary, which lives until the end of that statement; do not
// keep the pointer longer.
olvo::string DrelFile::sessionId() {
    LockHandler::ServerInfo* info = serverInfo.load();
    if (info == nullptr)
        return olvo::string("");
    olvo::string id(info->copySessionId());
    if (id.get() == nullptr)
        return olvo::string("");
    return id;
}

char* DrelFile::getPath() { return path.get(); }
bool DrelFile::isOpened() { return opened; }
bool DrelFile::isReadOnly() { return readOnly; }
bool DrelFile::isDirectory() { return directory; }

// ---- metadata and folders ----

bool DrelFile::createDirectory(const char* path) {
    // A null path or one with a question mark is refused without a request; createFile applies the
    // same test.
    if (path == nullptr || strchr(path, '?') != nullptr)
        return false;
    TRCreateDirectory tr;
    tr.vDir = path;
    tr.vSessionId = sessionId().get();
    return tryRequest(&tr, getNetwork()) && tr.vResult.getBool();
}

DrelFile::SizeInfo* DrelFile::getSizeInfo(const char* path) {
    TRGetSizeInfo tr;
    // In wispMode the path is ignored and the size of "/" is requested.
    tr.vDir = Common::instance()->wispMode ? "/" : path;
    if (!tryRequest(&tr, getNetwork()) || !tr.vResult.getBool())
        return nullptr;
    // The caller owns the record. The total is computed as free plus used: 30 free and 70 used
    // give 100.
    SizeInfo* info = new SizeInfo();
    info->freeSize = joinHalves(tr.vFreeSizeLow.value, tr.vFreeSizeHigh.value);
    info->usedSize = joinHalves(tr.vUsedSizeLow.value, tr.vUsedSizeHigh.value);
    info->totalSize = info->freeSize + info->usedSize;
    return info;
}

// Returns 0 on success, the appliance's own code when it gives one with a refusal, and -1
// otherwise. The flag tells a failed exchange from the other causes of -1.
int DrelFile::createFile(const char* path, bool readOnly, bool existOnly, bool isDirectory,
                         bool silenceCreate, bool* transportFailed) {
    // Cleared before the path test, so a path refused here does not read as a transport failure.
    setFailed(transportFailed, false);
    if (path == nullptr || strchr(path, '?') != nullptr)
        return -1;
    TRCreateFile tr;
    tr.vPath = path;
    tr.vReadOnly = readOnly;
    tr.vExistOnly = existOnly;
    tr.vIsDirectory = isDirectory;
    tr.vSessionId = sessionId().get();
    tr.vSilenceCreate = silenceCreate;
    if (!tryRequest(&tr, getNetwork())) {
        setFailed(transportFailed, true);
        return -1;
    }
    if (tr.vResult.getBool())
        return 0;
    int code = static_cast<int>(tr.vAdditionalInfo.value);
    // A refusal carrying code 0 would look like success and becomes -1; a code of 17 is returned
    // as 17.
    return code != 0 ? code : -1;
}

// Fetches the whole record, keeps one field and frees the rest. A failed request gives 0, the same
// value as a record with no bits set.
long DrelFile::getFileAttributes(const char* path) {
    FileInformation* info = getFileInformation(mountedLetter.get(), path, nullptr);
    if (info == nullptr)
        return 0;
    long attributes = static_cast<long>(info->fileAttributes);
    delete info;
    return attributes;
}

// The cache entry gets its own copy of the path, since the caller's text may not live as long. An
// attribute value of 0 is sent but not cached.
bool DrelFile::setFileAttributes(const char* path, DWORD attributes,
                                 olvo::hash<char*, long, true, false, false, 1000>* attrCache) {
    if (attributes != 0 && attrCache != nullptr && path != nullptr)
        attrCache->put(olvo::newString(path), static_cast<long>(attributes));
    TRSetFileAttributes tr;
    tr.vPath = path;
    // Two bits travel, the same ones getFileInformation sets from vNormal and vDirectory; the
    // others are dropped. 0x8124 sends vNormal true and vDirectory false.
    tr.vNormal = (attributes & 0x8000) != 0;
    tr.vDirectory = (attributes & 0x4000) != 0;
    return tryRequest(&tr, getNetwork()) && tr.vResult.getBool();
}

DrelFile::FileInformation* DrelFile::getFileInformation(const char* mountedLetter, const char* path,
                                                        olvo::hash<char*, long, true, false, false, 1000>* attrCache) {
    (void)mountedLetter;
    (void)attrCache;
    TRGetFileInformation tr;
    tr.vPath = path;
    tr.vSessionId = sessionId().get();
    // A failed exchange and a refusal both end in null. Otherwise the caller receives a new record
    // and has to delete it.
    if (!tryRequest(&tr, getNetwork()) || !tr.vResult.getBool())
        return nullptr;
    FileInformation* info = new FileInformation();
    // The bits are combined, not chosen between: a read-only directory gets 0x4000 | 0x124 =
    // 0x4124.
    if (tr.vDirectory.getBool())
        info->fileAttributes |= 0x4000;
    if (tr.vNormal.getBool())
        info->fileAttributes |= 0x8000;
    if (tr.vReadOnly.getBool())
        info->fileAttributes |= 0x124;
    info->createTime = localSeconds(tr.vCreate_Year.value, tr.vCreate_Month.value, tr.vCreate_Day.value,
                                    tr.vCreate_Hour.value, tr.vCreate_Minute.value, tr.vCreate_Second.value);
    info->lastAccessTime =
        localSeconds(tr.vLastAccess_Year.value, tr.vLastAccess_Month.value, tr.vLastAccess_Day.value,
                     tr.vLastAccess_Hour.value, tr.vLastAccess_Minute.value, tr.vLastAccess_Second.value);
    info->lastWriteTime =
        localSeconds(tr.vLastWrite_Year.value, tr.vLastWrite_Month.value, tr.vLastWrite_Day.value,
                     tr.vLastWrite_Hour.value, tr.vLastWrite_Minute.value, tr.vLastWrite_Second.value);
    // The halves stay separate here. The cast keeps a low half with its top bit set positive when
    // the record's field is wider than 32 bits.
    info->fileSizeLow = static_cast<uint32_t>(tr.vEndOfFileLow.value);
    info->fileSizeHigh = static_cast<uint32_t>(tr.vEndOfFileHigh.value);
    info->isLocked = tr.vLocked.getBool();
    info->lockOwner = tr.vLockOwner.get();
    info->isSymlink = tr.vSymLink.getBool();
    info->accessFile = tr.vAccessFile.getBool();
    info->coauthorFile = tr.vCoauthorFile.getBool();
    info->ownerCoauthorFile = tr.vOwnerCoauthorFile.get();
    return info;
}

// On null the flag says whether the exchange failed or the appliance refused. On success the
// caller owns the new record.
DrelFile::FileAttr* DrelFile::getFileAttr(const char* path, bool* transportFailed) {
    TRGetAttr tr;
    tr.vPath = path;
    if (!accepted(tr, getNetwork(), transportFailed))
        return nullptr;
    FileAttr* attr = new FileAttr();
    attr->mode = tr.vMode.value;
    attr->nlink = tr.vNlink.value;
    attr->size = joinHalves(tr.vLow_size.value, tr.vHigh_size.value);
    attr->atime = tr.vAtime.value;
    attr->mtime = tr.vMtime.value;
    attr->ctime = tr.vCtime.value;
    return attr;
}

// ---- directory listing ----

DrelFile::FindInfo* DrelFile::findFirstFile(Network* net, const char* path, const char* find,
                                            bool* transportFailed) {
    // The listing calls take the connection from the caller instead of getNetwork, so one listing
    // can stay on the connection that gave its handle.
    TRFindFirstFile tr;
    tr.vDir = path;
    tr.vFind = find;
    if (!accepted(tr, net, transportFailed))
        return nullptr;
    // A record is returned even when found is false: null means the request failed, not that the
    // folder is empty. Either way a returned record holds a handle and has to go to findClose.
    FindInfo* info = new FindInfo();
    info->handle = tr.vHandle.value;
    info->found = tr.vFound.getBool();
    info->name = tr.vName.get();
    info->path = path;
    info->find = find;
    return info;
}

// True means the appliance answered, not that there is another entry: the listing has ended when
// found turns false. When the result is false the record is left as it was.
bool DrelFile::findNextFile(Network* net, FindInfo* findInfo, bool* transportFailed) {
    setFailed(transportFailed, false);
    if (findInfo == nullptr)
        return false;
    TRFindNextFile tr;
    tr.vHandle = static_cast<long>(findInfo->handle);
    if (!accepted(tr, net, transportFailed))
        return false;
    findInfo->found = tr.vFound.getBool();
    findInfo->name = tr.vName.get();
    return true;
}

bool DrelFile::findClose(Network* net, FindInfo* findInfo) {
    if (findInfo == nullptr)
        return false;
    TRFindFileClose tr;
    tr.vHandle = static_cast<long>(findInfo->handle);
    // The handle has been copied into the message, so the record can go now. It is freed whether
    // or not the request succeeds, and the caller's pointer is dead after this call.
    delete findInfo;
    return tryRequest(&tr, net) && tr.vResult.getBool();
}

// ---- sizes and times ----

bool DrelFile::setEndOfFile(const char* path, size_t sizeLow, size_t sizeHigh) {
    TRSetEndOfFile tr;
    tr.vPath = path;
    // The size travels as two 32-bit halves: 5368709120 bytes are low 1073741824 and high 1.
    tr.vSizeLow = static_cast<unsigned long>(sizeLow);
    tr.vSizeHigh = static_cast<unsigned long>(sizeHigh);
    return tryRequest(&tr, getNetwork()) && tr.vResult.getBool();
}

// False covers a failed exchange, a refusal and an answer that the file cannot be deleted; the
// caller cannot tell them apart.
bool DrelFile::isCanBeDeleted(const char* path) {
    TRIsCanDelete tr;
    tr.vPath = path;
    if (!tryRequest(&tr, getNetwork()) || !tr.vResult.getBool())
        return false;
    return tr.vCanDelete.getBool();
}

bool DrelFile::setFileTime(const char* path, time_t createTime, time_t lastAccessTime, time_t lastWriteTime) {
    TRSetFileTime tr;
    tr.vPath = path;
    putCalendar(createTime, tr.vCreate_Year, tr.vCreate_Month, tr.vCreate_Day, tr.vCreate_Hour, tr.vCreate_Minute,
                tr.vCreate_Second);
    putCalendar(lastAccessTime, tr.vLastAccess_Year, tr.vLastAccess_Month, tr.vLastAccess_Day,
                tr.vLastAccess_Hour, tr.vLastAccess_Minute, tr.vLastAccess_Second);
    putCalendar(lastWriteTime, tr.vLastWrite_Year, tr.vLastWrite_Month, tr.vLastWrite_Day, tr.vLastWrite_Hour,
                tr.vLastWrite_Minute, tr.vLastWrite_Second);
    Network* net = getNetwork();
    // The request is made on the connection itself here, so a missing connection must be ruled out
    // first.
    return net != nullptr && net->request(&tr, true, true) && tr.vResult.getBool();
}

// ---- requests answered with the appliance's result value ----

namespace {

// Works for messages that have vResult and vResultValue. A failed exchange or a refusal gives -1;
// otherwise the appliance's number is returned as it came, so a -1 sent by the appliance looks the
// same.
template <class Message>
int resultValue(Message& tr, Network* net) {
    if (!tryRequest(&tr, net) || !tr.vResult.getBool())
        return -1;
    return static_cast<int>(tr.vResultValue.value);
}

} // namespace

int DrelFile::truncate(const char* path, long long offset) {
    TRTruncate tr;
    tr.vPath = path;
    tr.vOffset.set(offset);
    return resultValue(tr, getNetwork());
}

int DrelFile::access(const char* path, int mode) {
    TRAccess tr;
    tr.vPath = path;
    tr.vMode = static_cast<long>(mode);
    return resultValue(tr, getNetwork());
}

int DrelFile::chmod(const char* path, mode_t mode) {
    TRChmod tr;
    tr.vPath = path;
    tr.vMode = static_cast<unsigned long>(mode);
    return resultValue(tr, getNetwork());
}

int DrelFile::chown(const char* path, uid_t uid, gid_t gid) {
    TRChown tr;
    tr.vPath = path;
    tr.vOwner = static_cast<unsigned long>(uid);
    tr.vGroup = static_cast<unsigned long>(gid);
    return resultValue(tr, getNetwork());
}

// Tells whether the seconds fit a signed 32-bit field, whose last moment is 19 January 2038,
// 03:14:07 UTC. The nanoseconds need no test: they stay below 1000000000, and the special values
// Linux defines for utimensat fit as well.
bool DrelFile::fitsTimeField(const struct timespec& t) {
    return t.tv_sec >= static_cast<time_t>(INT32_MIN) && t.tv_sec <= static_cast<time_t>(INT32_MAX);
}

int DrelFile::utimens(const char* path, const struct timespec* tv) {
    // A missing pair of times means "now" for both, as utimensat has it.
    struct timespec now[2];
    if (tv == nullptr) {
        // The clock is read once and copied, so both times come out equal.
        clock_gettime(CLOCK_REALTIME, &now[0]);
        now[1] = now[0];
        tv = now;
    }
    // Seconds beyond the 32-bit fields would be stored wrapped (2040 as 1904).
    if (!fitsTimeField(tv[0]) || !fitsTimeField(tv[1]))
        return -EOVERFLOW;
    TRUtimens tr;
    tr.vPath = path;
    // As with utimensat, the first entry is the access time and the second the modification time.
    tr.vLastAccessSec = static_cast<long>(tv[0].tv_sec);
    tr.vLastAccessNsec = static_cast<long>(tv[0].tv_nsec);
    tr.vLastModifySec = static_cast<long>(tv[1].tv_sec);
    tr.vLastModifyNsec = static_cast<long>(tv[1].tv_nsec);
    return resultValue(tr, getNetwork());
}

int DrelFile::setxattr(const char* path, const char* name, const char* value, size_t size, int flags) {
    TRSetXAttr tr;
    tr.vPath = path;
    tr.vName = name;
    // A null value is sent as an empty one whatever size says, so the size is never used to read
    // from a null pointer. The field copies the bytes and does not write to them, which makes
    // casting away const harmless.
    tr.vValue.set(reinterpret_cast<byte*>(const_cast<char*>(value)), value != nullptr ? size : 0);
    tr.vFlags = static_cast<long>(flags);
    return resultValue(tr, getNetwork());
}

int DrelFile::getxattr(const char* path, const char* name, char* value, size_t size) {
    TRGetXAttr tr;
    tr.vPath = path;
    tr.vName = name;
    if (!tryRequest(&tr, getNetwork()) || !tr.vResult.getBool())
        return -1;
    // Just the sign of this number is used: below 0 returns -61, 0 returns 0, and above 0 the
    // result is the length counted from the bytes received, not the number itself. A failed
    // exchange or a refusal has already returned -1.
    int code = tr.vResultValue.value;
    if (code < 0)
        return -61;
    if (code == 0)
        return 0;
    return copyOut(tr.vValue, value, size);
}

int DrelFile::listxattr(const char* path, char* list, size_t size) {
    TRListXAttr tr;
    tr.vPath = path;
    if (!tryRequest(&tr, getNetwork()) || !tr.vResult.getBool())
        return -1;
    // Read by its sign as in getxattr, except that a negative number gives -1, the same as a
    // failed exchange. copyOut then answers a size of 0 with the length of the whole list.
    int code = tr.vResultValue.value;
    if (code < 0)
        return -1;
    if (code == 0)
        return 0;
    return copyOut(tr.vList, list, size);
}

int DrelFile::removexattr(const char* path, const char* name) {
    TRRemoveXAttr tr;
    tr.vPath = path;
    tr.vName = name;
    return resultValue(tr, getNetwork());
}

// ---- delete and move ----

bool DrelFile::deleteFile(const char* mountedLetter, const char* path, const char* trashFolder,
                          const char* folderId, const char* trashId, const char* mountedPath) {
    TRDeleteFile tr;
    tr.vPath = path;
    tr.vSessionId = sessionId().get();
    tr.vForceDelete = false;
    // mountedPath selects the kind of delete. With a path, the trash fields are filled, nulls turn
    // into empty texts and vSilenceDelete is false; without one, those texts are blank and
    // vSilenceDelete is true. The letter sent is the argument, which hides the member of the same
    // name.
    if (mountedPath != nullptr) {
        tr.vTrashFolder = trashFolder != nullptr ? trashFolder : "";
        tr.vFolderId = folderId != nullptr ? folderId : "";
        tr.vTrashId = trashId != nullptr ? trashId : "";
        tr.vMountedPath = mountedPath;
        tr.vSilenceDelete = false;
        tr.vClientMountedLetter = mountedLetter != nullptr ? mountedLetter : "";
    } else {
        tr.vTrashFolder = "";
        tr.vFolderId = "";
        tr.vTrashId = "";
        tr.vMountedPath = "";
        tr.vSilenceDelete = true;
        tr.vClientMountedLetter = "";
    }
    return tryRequest(&tr, getNetwork()) && tr.vResult.getBool();
}

bool DrelFile::moveFile(const char* oldPath, const char* oldMountedLetter, const char* newPath,
                        const char* newMountedLetter, bool replaceExisting, bool silenceMove) {
    TRMoveFile tr;
    tr.vOldPath = oldPath;
    tr.vNewPath = newPath;
    tr.vSessionId = sessionId().get();
    tr.vReplaceExisting = replaceExisting;
    tr.vSilenceMove = silenceMove;
    tr.vOldClientMountedLetter = oldMountedLetter;
    tr.vNewClientMountedLetter = newMountedLetter;
    return tryRequest(&tr, getNetwork()) && tr.vResult.getBool();
}

char* DrelFile::getUsingFiles() {
    TRGetUsingFiles tr;
    if (!tryRequest(&tr, getNetwork()) || !tr.vResult.getBool())
        return nullptr;
    // An answer without a text becomes an empty text, so null remains the sign of a failed
    // request.
    return olvo::makeString(tr.vFiles.get() != nullptr ? tr.vFiles.get() : "");
}

// ---- the data path ----

bool DrelFile::openFile(const char* processName, bool readOnly) {
    TROpenFile tr;
    tr.vPath = path.get() != nullptr ? path.get() : "";
    tr.vReadOnly = readOnly;
    tr.vExistOnly = true;
    tr.vIsDirectory = directory;
    tr.vSessionId = sessionId().get();
    tr.vSilenceMode = silenceMode;
    tr.vClientMountedLetter = mountedLetter.get() != nullptr ? mountedLetter.get() : "";
    unsigned long hash = 0;
    if (processName != nullptr) {
        // The name is hashed in capitals, so "Editor" and "EDITOR" give the same number, cut to
        // its low 32 bits. Without a process name the hash stays 0.
        olvo::string upper(processName);
        upper.toCapital();
        hash = static_cast<unsigned long>(olvo::hashcode::hash(upper.get() != nullptr ? upper.get() : "") &
                                          0xFFFFFFFFULL);
    }
    tr.vProcessHash = hash;
    this->readOnly = readOnly;
    // Taken once: the count stored below has to belong to the very connection that issued the
    // handle.
    Network* net = getNetwork();
    if (net != nullptr && tryRequest(&tr, net) && tr.vResult.getBool()) {
        handle = tr.vHandle.get();
        opened = true;
        // The handle and this count together identify the open. After a reconnect the connection's
        // count differs, which is how close and maySendAgain recognise a handle from an earlier
        // connection.
        openedOn = net->connectCount();
        return true;
    }
    // A refusal is treated like a failed exchange: the connection is reset and the file marked
    // closed. Since reset waits for running reads, the caller must not be inside beginUse.
    reset(net);
    return false;
}

// Returns 1 when accepted, 0 when refused and -1 when the exchange failed, with the details in
// *done. It touches no member of the file, so parallel reads can each bring their own record.
int DrelFile::sendTransfer(TR* tr, Network* net, Transfer* done) {
    *done = Transfer();
    done->net = net;
    // Preset so that a missing connection, for which no request is made, reads as not sent.
    done->failure = ExchangeFailure::notSent;
    if (net == nullptr || !net->request(tr, true, true, &done->failure))
        return -1;
    // Read after the exchange, because request may have connected anew. The count then names the
    // connection that answered, which can differ from the one the file was opened on.
    done->on = net->connectCount();
    // Valid just for messages derived from TRBase, as TRReadFile and TRWriteFile are. A message
    // built directly on TR, such as TRGetFirstFileHistory, must not be passed here.
    TRBase* answer = static_cast<TRBase*>(tr);
    done->refused = !answer->vResult.getBool();
    return done->refused ? 0 : 1;
}

// Keeps the outcome in the members, where maySendAgain() without arguments finds it. The next
// transfer recorded this way overwrites it.
int DrelFile::sendTransfer(TR* tr, Network* net) {
    Transfer done;
    int outcome = sendTransfer(tr, net, &done);
    transferFailure = done.failure;
    transferRefused = done.refused;
    transferredOn = done.on;
    return outcome;
}

bool DrelFile::maySendAgain() const {
    Transfer last;
    last.failure = transferFailure;
    last.refused = transferRefused;
    last.on = transferredOn;
    // The current open serves as the starting point, so a refusal counts as repeatable here when
    // the answering connection's count differs from openedOn.
    return maySendAgain(opening(), last);
}

bool DrelFile::maySendAgain(const Opening& from, const Transfer& done) const {
    // In these three cases no usable answer arrived, so sending again is allowed without looking
    // at the handle.
    if (done.failure == ExchangeFailure::notSent || done.failure == ExchangeFailure::connectionLost ||
        done.failure == ExchangeFailure::malformedReply)
        return true;
    if (done.failure != ExchangeFailure::none || !done.refused)
        return false;
    // A refusal is worth repeating if it may have hit an outdated handle. Opened at count 3 and
    // refused at count 4, the handle came from an earlier connection: true. Opened and refused at
    // 3 with the same handle still open, the appliance meant this file: false.
    bool reopened = opened && (handle != from.handle || openedOn != from.on);
    return done.on != from.on || reopened;
}

// Counts a use and takes the open's handle and count under the same lock. Each call needs one
// endUse, on error paths too; otherwise reset and close wait without end.
DrelFile::Opening DrelFile::beginUse() {
    std::lock_guard<std::mutex> guard(useSync);
    ++inUse;
    return opening();
}

void DrelFile::endUse() {
    std::lock_guard<std::mutex> guard(useSync);
    // The last user wakes all waiters, since a reset and a close may be waiting at the same time.
    if (--inUse == 0)
        unused.notify_all();
}

void DrelFile::waitUnused() {
    std::unique_lock<std::mutex> guard(useSync);
    // The condition is checked before sleeping and after each wake-up, so it returns at once when
    // nobody reads and ignores spurious wake-ups.
    unused.wait(guard, [this] { return inUse == 0; });
}

// Call this after endUse, because reset waits for the uses to reach zero. When two reads of one
// open fail, the first resets the connection; the second finds the file closed and does nothing.
void DrelFile::dropOpening(const Opening& from, const Transfer& done) {
    // An open made since, or a drop by another read of the same open,
    // stands: resetting its connection would cost that open its handle.
    if (opened && handle == from.handle && openedOn == from.on)
        reset(done.net);
}

namespace {

// Each thread's frame for the answers it reads after the connection is
// free (see TR::replyFrame); kept for the thread's next read.
FrameBuffer& readReplyFrame() {
    // One buffer per thread keeps parallel reads apart without a lock. The thread's next read
    // overwrites it, so nothing may point into it after the current one.
    thread_local FrameBuffer frame;
    return frame;
}

} // namespace

// One R101 of length bytes at pos into buffer. Returns the bytes copied
// (never more than length; *stop when the answer carried no data), 0 when
// refused, -1 when the exchange failed.
long long DrelFile::readChunk(Network* net, long long fileHandle, long long pos, byte* buffer, size_t length,
                              bool* stop, Transfer* done) {
    *stop = false;
    TRReadFile tr;
    // set() takes all 64 bits; assigning a signed long to this kind of field would change the low
    // word alone.
    tr.vHandle.set(fileHandle);
    tr.vSessionId = sessionId().get();
    // Position 4294967306 is sent as low 10 and high 1.
    tr.vPosLow = olvo::getLowLong(pos);
    tr.vPosHigh = olvo::getHighLong(pos);
    tr.vBytesToRead = static_cast<unsigned long>(length);
    // The answer's bytes land in the caller's buffer, at most length of
    // them; they are deciphered and copied there once the connection is
    // free again.
    tr.vBuffer.receiveInto(buffer, length);
    tr.replyFrame = &readReplyFrame();
    int outcome = sendTransfer(&tr, net, done);
    if (outcome <= 0)
        return outcome;
    // Counts the bytes that really arrived instead of relying on the answer's vBytesRead.
    // receiveInto has already limited them to length.
    size_t n = binaryLength(tr.vBuffer);
    // A refusal and an accepted answer without bytes both return 0; this flag marks the second as
    // the end of the file.
    if (n == 0)
        *stop = true;
    return static_cast<long long>(n);
}

long long DrelFile::readFile(const Opening& from, long long pos, byte* buffer, size_t bufferLength,
                             Transfer* done) {
    // Taken once, so all chunks of this read go over the same connection, the one the caller finds
    // in *done.
    Network* net = getNetwork();
    bool stop = false;
    // A read of no bytes still makes one request, so a refused handle or a lost connection shows
    // up in *done.
    if (bufferLength == 0)
        return readChunk(net, from.handle, pos, buffer, 0, &stop, done);
    // A range up to the single-request limit goes in one request, a larger
    // one in chunks. An answer with fewer bytes than asked is followed by a
    // request for the rest: only an answer without bytes ends the file.
    long long total = 0;
    size_t remaining = bufferLength;
    long long position = pos;
    while (remaining > 0) {
        // The test looks at the whole length, not at what is left. If 100 bytes are within the
        // limit and 60 arrive, the next request asks for the remaining 40 at position + 60. Above
        // the limit, two and a half chunkSize are requested as a full chunk, another full one and
        // a half.
        size_t chunk = bufferLength <= singleRequestLimit ? remaining : std::min(remaining, chunkSize);
        long long got = readChunk(net, from.handle, position, buffer + total, chunk, &stop, done);
        // Bytes from earlier chunks do not count when a later exchange fails: the caller gets -1
        // and has to treat the buffer as unfilled.
        if (got < 0)
            return -1;
        // Must come before the test for 0, because the end of the file also gives 0 and has to
        // return the bytes read so far. The next test is then left with refusals, which return 0
        // for the whole read; done->refused tells that from an empty file.
        if (stop)
            return total;
        if (got == 0)
            return 0;
        total += got;
        position += got;
        remaining -= static_cast<size_t>(got);
    }
    return total;
}

long long DrelFile::readFile(long long pos, byte* buffer, size_t bufferLength) {
    // Works on the current open without counting a use. A thread inside beginUse must not call
    // this form, since the reset below would wait for it.
    Opening from = opening();
    Transfer done;
    long long n = readFile(from, pos, buffer, bufferLength, &done);
    // Recorded in the members before a possible reset, so maySendAgain() can judge this read
    // afterwards.
    transferFailure = done.failure;
    transferRefused = done.refused;
    transferredOn = done.on;
    // A refusal or failure resets.
    if (done.failed())
        reset(done.net);
    return n;
}

long long DrelFile::readFile(size_t posLow, size_t posHigh, byte* buffer, size_t bufferLength) {
    return readFile(joinPosition(posLow, posHigh), buffer, bufferLength);
}

// One W101 of length bytes at pos. Returns the bytes the appliance took
// (at most length), 0 when refused, -1 when the exchange failed.
long long DrelFile::writeChunk(Network* net, long long pos, byte* buffer, size_t length) {
    TRWriteFile tr;
    tr.vHandle.set(handle);
    tr.vSessionId = sessionId().get();
    tr.vPosLow = olvo::getLowLong(pos);
    tr.vPosHigh = olvo::getHighLong(pos);
    // The bytes are lent, not copied, so the caller's buffer must stay unchanged until the request
    // has been built.
    tr.vBuffer.lend(buffer, length);
    tr.vBytesToWrite = static_cast<unsigned long>(length);
    int outcome = sendTransfer(&tr, net);
    // Refusal and failure both reset, which also marks the file closed. writeFile depends on that
    // to tell a refusal from an accepted write of 0 bytes.
    if (outcome <= 0) {
        reset(net);
        return outcome;
    }
    // The count is taken as unsigned and capped at what was sent: an answer of -1 reads as
    // 4294967295 and becomes length. Without the cap, writeFile's remaining could drop below zero
    // and wrap to a huge size.
    unsigned long long taken = static_cast<uint32_t>(tr.vBytesWrite.value);
    return static_cast<long long>(std::min<unsigned long long>(taken, length));
}

long long DrelFile::writeFile(long long pos, byte* buffer, size_t bytesToWrite) {
    Network* net = getNetwork();
    if (bytesToWrite <= singleRequestLimit)
        return writeChunk(net, pos, buffer, bytesToWrite);
    long long total = 0;
    size_t remaining = bytesToWrite;
    long long position = pos;
    while (remaining > 0) {
        size_t chunk = std::min(remaining, chunkSize);
        long long taken = writeChunk(net, position, buffer + total, chunk);
        if (taken < 0)
            return -1;
        // A 0 with the file closed is a refusal and returns 0 for the whole write. A 0 with the
        // file still open is a short write and leaves the loop below with the total so far.
        if (taken == 0 && !opened)
            return 0;
        total += taken;
        position += taken;
        remaining -= static_cast<size_t>(taken);
        // Unlike readFile, which asks for the rest, a short count ends the write. If the second of
        // three chunks is taken one byte short, the result is 2 * chunkSize - 1 and the third is
        // not sent.
        if (static_cast<size_t>(taken) < chunk)
            break;
    }
    return total;
}

long long DrelFile::writeFile(size_t posLow, size_t posHigh, byte* buffer, size_t bytesToWrite) {
    return writeFile(joinPosition(posLow, posHigh), buffer, bytesToWrite);
}

long long DrelFile::setFilePointer(size_t pointLow, size_t pointHigh) {
    TRSetFilePointer tr;
    tr.vHandle = static_cast<long>(getFileHandle());
    tr.vPointLow = static_cast<unsigned long>(pointLow);
    tr.vPointHigh = static_cast<unsigned long>(pointHigh);
    // -1 stands for a failed exchange or a refusal; otherwise the result is the position the
    // appliance reports, joined from its two halves.
    if (!tryRequest(&tr, getNetwork()) || !tr.vResult.getBool())
        return -1;
    return joinHalves(tr.vSeekLow.value, tr.vSeekHigh.value);
}

bool DrelFile::close(long long readAmount, long long writeAmount, int apiType) {
    Network* net = getNetwork();
    if (net == nullptr)
        return false;
    // Closing a file that is not open succeeds without a request, so calling close twice does no
    // harm. The connection is tested first: without one the result is false even for a closed
    // file.
    if (!opened)
        return true;
    // During shutdown nothing is sent and opened keeps its value, although the result is true.
    if (Common::instance()->shuttingdown)
        return true;
    // Running reads still use the handle, so C201 must not go out before the last endUse. A thread
    // that holds a use itself would wait here forever.
    waitUnused();
    TRClose tr;
    tr.vHandle.set(handle);
    tr.vReadAmountLow = olvo::getLowLong(readAmount);
    tr.vReadAmountHigh = olvo::getHighLong(readAmount);
    tr.vWriteAmountLow = olvo::getLowLong(writeAmount);
    tr.vWriteAmountHigh = olvo::getHighLong(writeAmount);
    tr.vSessionId = sessionId().get();
    // The type is cut to 16 bits before it is widened again: 65537 is sent as 1.
    tr.vApiType = static_cast<long>(static_cast<short>(apiType));
    tr.vClientMountedLetter = mountedLetter.get() != nullptr ? mountedLetter.get() : "";
    bool closed = tryRequest(&tr, net) && tr.vResult.getBool();
    // A C201 that went out whole gives the handle up, whatever became of
    // its answer: the appliance may have closed it, and a second C201 would
    // name a closed handle. So does a connection lost or reset since the
    // open, which took the handle with it. Only a close that never left a
    // connection still holding the handle leaves the file open.
    if (closed || tr.requestSent || !net->isConnected() || net->connectCount() != openedOn)
        opened = false;
    // Can be false although the file now counts as closed, for instance when the answer was lost.
    // Use isOpened, not this result, to decide whether another close makes sense.
    return closed;
}

} // namespace drelTransfer
