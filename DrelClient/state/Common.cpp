#include "Common.h"

#include <cstring>

#include "olvo/socket.h"
#include "olvo/strfunc.h"

namespace drelTransfer {

namespace {

const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }

} // namespace

// ---- cache entries ----

// A default-constructed datetime holds the current time.
Common::LockInfo::LockInfo(const char* file, bool locked, bool accessFile, const char* owner, int type,
                           const char* localPath)
    : locked(locked),
      accessFile(accessFile),
      file(orEmpty(file)),
      localPath(orEmpty(localPath)),
      owner(orEmpty(owner)),
      type(type),
      unlockable(false) {}

Common::CoauthorFileInfo::CoauthorFileInfo(const char* file, bool coauthorFile, const char* owner)
    : coauthorFile(coauthorFile), file(orEmpty(file)), owner(orEmpty(owner)) {}

// ---- the one object ----

Common* Common::instance() {
    static Common common;
    return &common;
}

Common::Common()
    : drelserverPort(0),
      wispMode(false),
      wispCloudMode(false),
      socialLogin(false),
      machineName(""),
      encryptFileImageTransfer(false),
      organizationFolderCreationProhibition(false),
      organizationFolderCreationProhibitionDepth(2),
      isAdministrator(false),
      runningMode(0),
      shuttingdown(false) {
    const char* mac = olvo::_tempSock<olvo::nullType>::getMacAddress();
    if (mac != nullptr)
        macAddress = mac;
}

// The maps delete their keys and entries themselves. No lock is taken: at
// process exit the class mutex may already be gone.
Common::~Common() {}

// ---- unlock rule ----

bool Common::isUnLockAble(const char* loginID, const char* opener) {
    const char* id = orEmpty(loginID);
    const char* owner = orEmpty(opener);
    const char* open = strrchr(owner, '(');
    const char* close = strrchr(owner, ')');
    if (open == nullptr || close == nullptr)
        return strcmp(id, owner) == 0;
    if (close - open < 2)
        return id[0] == '\0';
    size_t length = static_cast<size_t>(close - open - 1);
    return strlen(id) == length && strncmp(id, open + 1, length) == 0;
}

// ---- lock cache ----

Common::LockInfo* Common::copyOf(LockInfo* entry) {
    if (entry == nullptr)
        return nullptr;
    LockInfo* copy = new LockInfo(entry->file.get(), entry->locked, entry->accessFile, entry->owner.get(),
                                  entry->type, entry->localPath.get());
    copy->determinedAt = entry->determinedAt;
    return copy;
}

void Common::addLockInfo(const char* file, const char* lockOwner, bool locked, bool accessFile, int type,
                         const char* localPath) {
    blocking guard(this);
    char* key = const_cast<char*>(orEmpty(file));
    LockInfo* present = lockInfos.get(key);
    if (present != nullptr && present->locked && (present->type == 2 || !present->localPath.isEmpty()))
        return;
    LockInfo* entry = new LockInfo(file, locked, accessFile, lockOwner, type, localPath);
    // put() deletes an entry of the same key, its key text and value.
    lockInfos.put(olvo::newString(key), entry);
}

void Common::removeLockInfo(const char* file) {
    blocking guard(this);
    lockInfos.remove(const_cast<char*>(orEmpty(file)));
}

void Common::removeAllLockInfo() {
    blocking guard(this);
    lockInfos.removeAll();
}

Common::LockInfo* Common::getLockInfo(const char* file) {
    blocking guard(this);
    return copyOf(lockInfos.get(const_cast<char*>(orEmpty(file))));
}

Common::LockInfo* Common::getLockInfo(size_t index) {
    blocking guard(this);
    if (index >= lockInfos.getCount())
        return nullptr;
    return copyOf(lockInfos.getIndex(index));
}

size_t Common::getLockInfoCount() {
    blocking guard(this);
    return lockInfos.getCount();
}

// ---- co-author cache ----

Common::CoauthorFileInfo* Common::copyOf(CoauthorFileInfo* entry) {
    if (entry == nullptr)
        return nullptr;
    CoauthorFileInfo* copy = new CoauthorFileInfo(entry->file.get(), entry->coauthorFile, entry->owner.get());
    copy->determinedAt = entry->determinedAt;
    return copy;
}

void Common::addCoauthorFileInfo(const char* file, bool coauthorFile, const char* owner) {
    blocking guard(this);
    char* key = const_cast<char*>(orEmpty(file));
    CoauthorFileInfo* present = coauthorFiles.get(key);
    if (present != nullptr) {
        present->coauthorFile = coauthorFile;
        present->owner = orEmpty(owner);
        return;
    }
    coauthorFiles.put(olvo::newString(key), new CoauthorFileInfo(file, coauthorFile, owner));
}

void Common::removeCoauthorFileInfo(const char* file) {
    blocking guard(this);
    coauthorFiles.remove(const_cast<char*>(orEmpty(file)));
}

Common::CoauthorFileInfo* Common::getCoauthorFileInfo(const char* file) {
    blocking guard(this);
    return copyOf(coauthorFiles.get(const_cast<char*>(orEmpty(file))));
}

Common::CoauthorFileInfo* Common::getCoauthorFileInfo(size_t index) {
    blocking guard(this);
    if (index >= coauthorFiles.getCount())
        return nullptr;
    return copyOf(coauthorFiles.getIndex(index));
}

size_t Common::getCoauthorFileInfoCount() {
    blocking guard(this);
    return coauthorFiles.getCount();
}

} // namespace drelTransfer
