// The drive's features about who holds a file: locks, co-author and access
// files, instant access, the listing of locked files and the cleansing of
// the two answer caches.
#include <ctype.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "Common.h"
#include "DriveHandler.h"
#include "Edition.h"
#include "LockHandler.h"
#include "MountHandler.h"
#include "Network.h"
#include "TRs.h"
#include "olvo/array.h"
#include "olvo/json.h"
#include "olvo/smartptr.h"
#include "olvo/strfunc.h"

namespace drelTransfer {

namespace {

const char* textOf(const char* s) { return s != nullptr ? s : ""; }

// {"result":false}: the refusal of every JSON feature.
char* refusal() {
    olvo::json doc;
    doc.add("result", false);
    return doc.getDoc();
}

// The answer of a co-author query or mark.
char* coauthorAnswer(bool coauthorFile, const char* owner) {
    // "result" is true even when coauthorFile is false: it says that the question was answered,
    // while "coauthor_file" holds the answer.
    olvo::json doc;
    doc.add("result", true);
    doc.add("coauthor_file", coauthorFile);
    doc.add("owner", textOf(owner));
    return doc.getDoc();
}

const char* asText(const unsigned char* s) { return reinterpret_cast<const char*>(s); }

} // namespace

LockHandler::ServerInfo* DriveHandler::firstSession() { return LockHandler::instance()->getFirstServerInfo(); }

// Built on now(), so a clock set on the handler also governs the age of cached answers.
olvo::datetime DriveHandler::currentTime() {
    olvo::datetime at;
    at.set(static_cast<long long>(now()));
    return at;
}

// ---- locks ----

char* DriveHandler::lock(const unsigned char* file) {
    // getServerPathEx gives null for a path outside the mount, including one whose ".." parts
    // climb above it. Such a path is refused before any request is made.
    olvo::string serverPath(getServerPathEx(asText(file)));
    if (serverPath.get() == nullptr)
        return refusal();
    char* answer = LockHandler::instance()->lock(asText(file), serverPath.get(), false);
    olvo::json doc;
    // The lock is remembered only if the answer parses and both "result" and "locked" are true, so
    // a refused lock leaves the cache as it was. Type 1 is what isLocked reports as "general", and
    // the local path is stored for its "local_path" key.
    if (answer != nullptr && doc.generate(answer) && doc.getBool("result", false) && doc.getBool("locked", false))
        Common::instance()->addLockInfo(serverPath.get(), doc.get("owner", ""), true,
                                        doc.getBool("access_file", false), 1, asText(file));
    return olvo::makeString(answer != nullptr ? answer : refusal());
}

char* DriveHandler::openWithLock(const unsigned char* file) {
    (void)file;
    // Neither branch takes a lock: in manual lock mode the caller gets null, otherwise the JSON
    // refusal.
    if (manualLockMode)
        return nullptr;
    return refusal();
}

bool DriveHandler::unlock(const char* file, bool forcedUnlock) {
    olvo::string serverPath(getServerPathEx(file));
    if (serverPath.get() == nullptr)
        return false;
    LockHandler* locks = LockHandler::instance();
    // Looked up before the unlock call, so the verdict below rests on the session state the unlock
    // started from.
    bool haveSession = firstSession() != nullptr;
    int result = locks->unlock(textOf(file)[0], serverPath.get(), forcedUnlock);
    // Without a session record nothing was unlocked (the registry has
    // logged it): that is no success.
    if (!haveSession)
        return false;
    // Only 1 drops the cached entry, while every result from 0 up counts as success. A result of 0
    // returns true and keeps the entry; -1 returns false and keeps it too.
    if (result == 1)
        Common::instance()->removeLockInfo(serverPath.get());
    return result >= 0;
}

bool DriveHandler::unlockAllFiles() {
    LockHandler::ServerInfo* rec = firstSession();
    if (rec == nullptr)
        return false;
    TRUnlockAllFiles tr;
    tr.vSessionId = rec->copySessionId().get();
    tryRequest(&tr, getNetwork());
    if (!tr.vResult.getBool())
        return false;
    // Cleared only after the appliance has accepted, because until then the cached locks may still
    // be held.
    Common::instance()->removeAllLockInfo();
    return true;
}

char* DriveHandler::isLocked(const unsigned char* _file) {
    olvo::string serverPath(getServerPathEx(asText(_file)));
    if (serverPath.get() == nullptr)
        return refusal();
    LockHandler::ServerInfo* rec = firstSession();
    // Binds the shared drive file to the current session, since the same object is asked for the
    // file's state further down when the cache has no entry.
    if (rec != nullptr)
        drelFile.setServerInfo(rec);
    Common* common = Common::instance();
    // Expired entries must go before the lookup, or an outdated lock would be reported without
    // asking the appliance.
    cleansingLocks();
    olvo::smartPtr<Common::LockInfo> cached(common->getLockInfo(serverPath.get()));
    // The older answer form: unlockable only by a known local path, three
    // keys for a file without a lock, the owner compared as a whole text.
    const bool older = edition().lockAnswerForm == LockAnswerForm::older;
    if (cached.getPtr() != nullptr) {
        // This local path rule holds for rentals and for every entry in the older form. In the
        // newer form a general lock is judged by user and owner instead, which is why only that
        // case needs a session. For example, a general entry without a local path is not
        // unlockable in the older form, but may be in the newer one if isUnLockAble agrees.
        bool unlockable = cached->localPath.get() != nullptr && *cached->localPath.get() != 0;
        if (cached->type == 1 && !older) {
            if (rec == nullptr)
                return refusal();
            unlockable = Common::isUnLockAble(rec->userId.get(), cached->owner.get());
        }
        olvo::json doc;
        doc.add("result", true);
        doc.add("locked", cached->locked);
        doc.add("access_file", cached->accessFile);
        doc.add("type", cached->type == 1 ? "general" : "rental");
        doc.add("unlockable", unlockable);
        doc.add("local_path", textOf(cached->localPath.get()));
        doc.add("owner", textOf(cached->owner.get()));
        return doc.getDoc();
    }
    // A cached answer may do without a session, but from here on the appliance has to be asked.
    if (rec == nullptr)
        return refusal();
    olvo::smartPtr<DrelFile::FileInformation> info(
        drelFile.getFileInformation(driveLetterText, serverPath.get(), nullptr));
    olvo::json doc;
    doc.add("result", true);
    // This must come before the general case for files without a lock, which would otherwise add
    // the keys the older form leaves out.
    if (older && (info.getPtr() == nullptr || !info->isLocked)) {
        doc.add("locked", false);
        doc.add("access_file", info.getPtr() != nullptr && info->accessFile);
        return doc.getDoc();
    }
    if (info.getPtr() == nullptr || !info->isLocked) {
        doc.add("locked", false);
        doc.add("unlockable", false);
        doc.add("owner", "");
        doc.add("local_path", "");
        doc.add("access_file", info.getPtr() != nullptr && info->accessFile);
        return doc.getDoc();
    }
    const char* owner = textOf(info->lockOwner.get());
    // Only a found lock is cached; a file without one is asked about again on each call. The entry
    // is given no local path, in contrast to the one that lock adds.
    common->addLockInfo(serverPath.get(), owner, true, info->accessFile, 1, nullptr);
    doc.add("locked", true);
    doc.add("type", "general");
    doc.add("unlockable", older ? strcmp(textOf(rec->userId.get()), owner) == 0
                                : Common::isUnLockAble(rec->userId.get(), owner));
    doc.add("owner", owner);
    doc.add("local_path", "");
    return doc.getDoc();
}

namespace {

void noteFailed(bool* failed, bool value) {
    if (failed != nullptr)
        *failed = value;
}

} // namespace

char* DriveHandler::getFirstLockFile(const char* folder, bool includeInstantLock, bool* failed) {
    // A folder outside the storage: nothing is sent, no answer came.
    noteFailed(failed, true);
    olvo::string serverPath(getServerPathEx(folder));
    if (serverPath.get() == nullptr)
        return nullptr;
    TRGetFirstLockFile tr;
    tr.vPath = serverPath.get();
    tr.vIncludeInstantLock = includeInstantLock;
    noteFailed(failed, !tryRequest(&tr, getNetwork()));
    if (!tr.vResult.getBool())
        return nullptr;
    return olvo::makeString(textOf(tr.vFilePath.get()));
}

char* DriveHandler::getNextLockFile(bool* failed) {
    TRGetNextLockFile tr;
    noteFailed(failed, !tryRequest(&tr, getNetwork()));
    if (!tr.vResult.getBool())
        return nullptr;
    return olvo::makeString(textOf(tr.vFilePath.get()));
}

// ---- co-author files ----

char* DriveHandler::setCoauthorFile(const unsigned char* file) {
    olvo::string serverPath(getServerPathEx(asText(file)));
    LockHandler::ServerInfo* rec = firstSession();
    if (serverPath.get() == nullptr || rec == nullptr)
        return refusal();
    TRSetCoauthorFile tr;
    tr.vDir = serverPath.get();
    tr.vSessionID = rec->copySessionId().get();
    tryRequest(&tr, getNetwork());
    if (!tr.vResult.getBool())
        return refusal();
    // Accepted and processed are separate: an accepted request that was not processed still
    // answers with "result" true, but with "coauthor_file" false and the cache untouched.
    bool processed = tr.vProcessed.getBool();
    if (processed)
        Common::instance()->addCoauthorFileInfo(serverPath.get(), true, textOf(tr.vOwner.get()));
    return coauthorAnswer(processed, tr.vOwner.get());
}

bool DriveHandler::releaseCoauthorFile(const unsigned char* file) {
    olvo::string serverPath(getServerPathEx(asText(file)));
    LockHandler::ServerInfo* rec = firstSession();
    if (serverPath.get() == nullptr || rec == nullptr)
        return false;
    TRReleaseCoauthorFile tr;
    tr.vDir = serverPath.get();
    tr.vSessionID = rec->copySessionId().get();
    tryRequest(&tr, getNetwork());
    bool released = tr.vResult.getBool() && tr.vProcessed.getBool();
    // The entry is overwritten with a negative answer rather than removed, so isCoauthorFile can
    // report the release from the cache until the entry expires.
    if (released)
        Common::instance()->addCoauthorFileInfo(serverPath.get(), false, "");
    return released;
}

char* DriveHandler::isCoauthorFile(const unsigned char* file) {
    olvo::string serverPath(getServerPathEx(asText(file)));
    if (serverPath.get() == nullptr)
        return refusal();
    // Expired marks are dropped first, as isLocked does for locks. A remaining entry answers even
    // without a session.
    cleansingCoauthorFiles();
    olvo::smartPtr<Common::CoauthorFileInfo> cached(Common::instance()->getCoauthorFileInfo(serverPath.get()));
    if (cached.getPtr() != nullptr)
        return coauthorAnswer(cached->coauthorFile, cached->owner.get());
    LockHandler::ServerInfo* rec = firstSession();
    if (rec == nullptr)
        return refusal();
    TRIsCoauthorFile tr;
    tr.vDir = serverPath.get();
    tr.vSessionID = rec->copySessionId().get();
    tryRequest(&tr, getNetwork());
    if (!tr.vResult.getBool())
        return refusal();
    // The queried answer is not cached; in these methods only setting and releasing a mark write
    // to that cache.
    return coauthorAnswer(tr.vCoauthorFile.getBool(), tr.vOwner.get());
}

// ---- access files and instant access ----

char* DriveHandler::setAccessFile(const unsigned char* file) {
    olvo::string serverPath(getServerPathEx(asText(file)));
    if (serverPath.get() == nullptr)
        return refusal();
    // The access file requests carry just the path: they need no session record and touch neither
    // cache.
    TRSetAccessFile tr;
    tr.vDir = serverPath.get();
    tryRequest(&tr, getNetwork());
    if (!tr.vResult.getBool())
        return refusal();
    olvo::json doc;
    doc.add("result", true);
    doc.add("processed", tr.vProcessed.getBool());
    return doc.getDoc();
}

bool DriveHandler::resetAccessFile(const unsigned char* file) {
    olvo::string serverPath(getServerPathEx(asText(file)));
    if (serverPath.get() == nullptr)
        return false;
    TRResetAccessFile tr;
    tr.vDir = serverPath.get();
    // The result field counts only if the exchange itself succeeded.
    return tryRequest(&tr, getNetwork()) && tr.vResult.getBool();
}

char* DriveHandler::isAccessFile(const unsigned char* file) {
    olvo::string serverPath(getServerPathEx(asText(file)));
    if (serverPath.get() == nullptr)
        return refusal();
    TRIsAccessFile tr;
    tr.vDir = serverPath.get();
    tryRequest(&tr, getNetwork());
    if (!tr.vResult.getBool())
        return refusal();
    olvo::json doc;
    doc.add("result", true);
    doc.add("access_file", tr.vAccessFile.getBool());
    return doc.getDoc();
}

bool DriveHandler::setInstantAccessFile(const unsigned char* _processName, const unsigned char* file) {
    olvo::string serverPath(getServerPathEx(asText(file)));
    if (serverPath.get() == nullptr)
        return false;
    // The name is hashed in upper case, so "App" and "APP" give the same hash. The cast to
    // unsigned char is needed because toupper is undefined for negative values other than EOF,
    // which bytes above 127 may become as plain char.
    olvo::string upper(textOf(asText(_processName)));
    char* p = upper.get();
    for (; p != nullptr && *p != 0; ++p)
        *p = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
    unsigned long long hash = olvo::hashcode::hash(textOf(upper.get()));
    TRSetInstantAccessMode tr;
    tr.vPath = serverPath.get();
    // Keeps the low 32 bits and reads them as a signed number, so the value is the same whether
    // long has 32 or 64 bits. A hash of 0x1FFFFFFFF becomes 0xFFFFFFFF and is sent as -1.
    tr.vProcessHash = static_cast<long>(static_cast<int32_t>(static_cast<uint32_t>(hash & 0xFFFFFFFFULL)));
    tryRequest(&tr, getNetwork());
    return tr.vResult.getBool();
}

// ---- the two answer caches ----

namespace {

// Removes from one of the client state's answer caches every entry older
// than lifetimeMinutes whole minutes at `current`.
template <typename Info>
void removeExpired(olvo::datetime current, int lifetimeMinutes, size_t (Common::*count)(),
                   Info* (Common::*entryAt)(size_t), void (Common::*remove)(const char*)) {
    Common* common = Common::instance();
    // Expired names are collected first and removed afterwards, because removing during the walk
    // could shift the indexes and skip entries.
    std::vector<std::string> expired;
    for (size_t i = 0; i < (common->*count)(); ++i) {
        olvo::smartPtr<Info> entry((common->*entryAt)(i));
        if (entry.getPtr() == nullptr)
            continue;
        // The division drops the remainder and the limit itself still counts as fresh. With a
        // lifetime of 5, an age of 359 seconds gives 5 and stays, while 360 gives 6 and goes.
        long long minutes = static_cast<long long>(current - entry->determinedAt) / 60;
        if (minutes > lifetimeMinutes)
            expired.push_back(textOf(entry->file.get()));
    }
    for (const std::string& file : expired)
        (common->*remove)(file.c_str());
}

} // namespace

void DriveHandler::cleansingLocks() {
    // Naming the entry type fixes the template's parameter types, which select the getLockInfo
    // that takes an index rather than the one that takes a path.
    removeExpired<Common::LockInfo>(currentTime(), cacheLifetimeMinutes, &Common::getLockInfoCount,
                                    &Common::getLockInfo, &Common::removeLockInfo);
}

void DriveHandler::cleansingCoauthorFiles() {
    removeExpired<Common::CoauthorFileInfo>(currentTime(), cacheLifetimeMinutes, &Common::getCoauthorFileInfoCount,
                                            &Common::getCoauthorFileInfo, &Common::removeCoauthorFileInfo);
}

} // namespace drelTransfer
