// Lock policies: the appliance's table of file extensions, the programs
// (modules) that lock them and whether a warning is always given.
//
// LockPolicyManager fetches the table once per process (LP01 for the count,
// then one LP02 per index) right after the mount has been reported, and
// keeps it as a map from lower-case extension to LockPolicy plus the set of
// every lower-case module name. There is no reload: a load that got its
// count marks the table loaded for good; a load whose LP01 failed leaves it
// unloaded, so the next load tries again.
//
// Locks: loadMutex serialises loads and is held across their exchanges
// (nothing else takes it); tableMutex guards the two maps for every lookup
// and insertion and is never held across an exchange. Each LockPolicy guards
// its module list with its own mutex, a leaf.
#pragma once

#include <atomic>

#include "olvo/hash.h"
#include "olvo/list.h"
#include "olvo/string.h"
#include "olvo/thread.h"

namespace drelTransfer {

// The policy of one extension.
class LockPolicy : public olvo::mutex4obj<LockPolicy> {
public:
    LockPolicy(const char* ext, bool alwaysWarning);
    virtual ~LockPolicy();

    LockPolicy(const LockPolicy&) = delete;
    LockPolicy& operator=(const LockPolicy&) = delete;

    // Appends a lower-case copy of the name.
    void addModuleName(const char* moduleName);
    // Whether a name equals test, ignoring case.
    bool isIncludesModule(const char* test);

    olvo::string ext;                      // lower case, without the dot
    bool alwaysWarning;                    // from the answer that created the policy
    olvo::vector<char*, true> moduleNames; // lower case, in order of arrival; owned
};

class LockPolicyManager {
public:
    // The one manager; built on the first call (safe under concurrent
    // callers) and destroyed at exit with all policies.
    static LockPolicyManager* instance();

    // A table of its own (the process uses instance()).
    LockPolicyManager();
    virtual ~LockPolicyManager();

    LockPolicyManager(const LockPolicyManager&) = delete;
    LockPolicyManager& operator=(const LockPolicyManager&) = delete;

    // Fetches the table unless it is loaded already: refreshes the pool of
    // the address through Bridge, sends LP01 and one LP02 per index; an
    // LP02 that is refused is skipped.
    void loadLockPolicy(const char* serverIp, unsigned int serverPort, const char* userId, const char* password,
                        const char* corporationId, const char* folderId, const char* clientVersion);
    // Merges one answer: the policy of the extension (created when new),
    // or null, changing nothing, when _moduleName is null.
    LockPolicy* addPolicy(const char* _ext, const char* _moduleName, bool alwaysWarning);
    // The policy of the path's extension (the text after the last dot of
    // the whole path, lower-cased), or null.
    LockPolicy* getLockPolicy(const char* _fullPath);
    // Whether a program name is a locking module: "explorer.exe" always,
    // any other name when some policy lists it.
    bool isLockModule(const char* _module);

    bool isLoaded() { return loaded.load(); }

    olvo::hash<char*, LockPolicy*, true, true, false, 1000> policies; // ext -> policy; owns both
    olvo::hash<char*, int, true, false, false, 1000> modules;         // module names, value 1
    std::atomic<bool> loaded;

private:
    olvo::mutex loadMutex;
    olvo::mutex tableMutex;
};

// The hook texts pass through before they go into a log line; the text is
// passed on unconverted.
const char* toDefaultCharset(const char* value);
char* toDefaultCharset(char* value);

} // namespace drelTransfer
