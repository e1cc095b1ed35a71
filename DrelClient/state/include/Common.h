// The process-wide client state: the login flavour in force, the machine's
// identity, the settings the appliance hands over in its login reply, and
// two small caches of appliance answers (file locks and co-authored files).
// One object per process, made on first use and destroyed at exit.
//
// The caches are guarded by the class lock; every getter hands out a new
// copy that the caller deletes, so no caller ever holds a pointer into a
// cache. The other members are plain data that their writers and readers use
// directly; the ones a login writes on whatever thread logs in are atomic so
// that a reader sees either the old or the new value.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "olvo/datetime.h"
#include "olvo/hash.h"
#include "olvo/string.h"
#include "olvo/thread.h"

namespace drelTransfer {

class Common : public olvo::mutex4class<Common> {
public:
    // An appliance the client knows by name; nothing creates one.
    class ServerInfo {
    public:
        ServerInfo() : port(0) {}
        virtual ~ServerInfo() {}

        olvo::string address;
        uint32_t port;
        olvo::string name;
    };

    // The cached lock state of one server path.
    class LockInfo {
    public:
        // Copies the texts (null gives an empty text) and stamps the entry
        // with the current local time.
        LockInfo(const char* file, bool locked, bool accessFile, const char* owner, int type,
                 const char* localPath);
        virtual ~LockInfo() {}

        LockInfo(const LockInfo&) = delete;
        LockInfo& operator=(const LockInfo&) = delete;

        bool locked;              // the file is locked
        bool accessFile;          // the appliance reports an access file
        olvo::string file;        // the server path (the cache key)
        olvo::string localPath;   // the caller's path; empty from a file-information answer
        olvo::string owner;       // the lock owner as the appliance reports it
        int32_t type;             // 1 general lock, 2 rental lock
        bool unlockable;          // kept for callers; no cache operation sets it
        olvo::datetime determinedAt; // when the answer entered the cache
    };

    // The cached co-author state of one server path.
    class CoauthorFileInfo {
    public:
        CoauthorFileInfo(const char* file, bool coauthorFile, const char* owner);
        virtual ~CoauthorFileInfo() {}

        CoauthorFileInfo(const CoauthorFileInfo&) = delete;
        CoauthorFileInfo& operator=(const CoauthorFileInfo&) = delete;

        bool coauthorFile;        // the file is opened for co-authoring
        olvo::string file;        // the server path
        olvo::string owner;       // the co-author owner reported by the appliance
        olvo::datetime determinedAt;
    };

    // The one object; built on the first call, also when several threads
    // call at once.
    static Common* instance();

    virtual ~Common();

    Common(const Common&) = delete;
    Common& operator=(const Common&) = delete;

    // Whether the user loginID may unlock a file whose lock owner text is
    // opener: the login id is compared with the text between the last "("
    // and the last ")" of the owner, or with the whole owner when either is
    // missing. Exact, case-sensitive; null counts as "".
    static bool isUnLockAble(const char* loginID, const char* opener);

    // Stores a lock answer, unless the entry in place is locked and either
    // a rental lock (type 2) or one taken through a local path: that entry
    // stays as it is, time included.
    void addLockInfo(const char* file, const char* lockOwner, bool locked, bool accessFile, int type,
                     const char* localPath);
    void removeLockInfo(const char* file);
    void removeAllLockInfo();
    // New copies (the caller deletes them); null when there is no entry.
    LockInfo* getLockInfo(const char* file);
    LockInfo* getLockInfo(size_t index);
    size_t getLockInfoCount();

    // Updates the flag and owner of a known path (its time stays) or stores
    // a new entry.
    void addCoauthorFileInfo(const char* file, bool coauthorFile, const char* owner);
    void removeCoauthorFileInfo(const char* file);
    CoauthorFileInfo* getCoauthorFileInfo(const char* file);
    CoauthorFileInfo* getCoauthorFileInfo(size_t index);
    size_t getCoauthorFileInfoCount();

    olvo::hash<char*, ServerInfo*, true, true, false, 1000> serverInfos;
    olvo::string drelserverName;
    olvo::string drelserverAddress;
    uint32_t drelserverPort;
    bool wispMode;
    bool wispCloudMode;
    bool socialLogin;
    olvo::string socialLoginToken;
    // 12 upper-case hexadecimal digits read once at construction; empty
    // when the machine has no suitable interface.
    olvo::string macAddress;
    olvo::string machineName;
    std::atomic<bool> encryptFileImageTransfer;
    std::atomic<bool> organizationFolderCreationProhibition;
    std::atomic<int32_t> organizationFolderCreationProhibitionDepth;
    olvo::string privateFolderPath;
    olvo::string sharedFolderPath;
    std::atomic<bool> isAdministrator;
    std::atomic<int32_t> runningMode;
    volatile bool shuttingdown;
    olvo::hash<char*, LockInfo*, true, true, false, 1000> lockInfos;
    olvo::hash<char*, bool, true, false, false, 1000> symlinkInfos;
    olvo::hash<char*, CoauthorFileInfo*, true, true, false, 1000> coauthorFiles;

private:
    Common();

    static LockInfo* copyOf(LockInfo* entry);
    static CoauthorFileInfo* copyOf(CoauthorFileInfo* entry);
};

} // namespace drelTransfer
