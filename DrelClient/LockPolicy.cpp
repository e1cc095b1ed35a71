// The appliance's lock policies.
#include "LockPolicy.h"

#include <strings.h>

#include <cstring>

#include "Bridge.h"
#include "Network.h"
#include "TRs.h"
#include "olvo/strfunc.h"

namespace drelTransfer {

namespace {

// A lower-case copy (an empty text for null).
olvo::string lowerCopy(const char* value) {
    olvo::string copy(value != nullptr ? value : "");
    copy.toLower();
    return copy;
}

// Gives strcmp and newString a valid pointer even when the string holds none.
const char* textOf(const olvo::string& s) { return s.get() != nullptr ? s.get() : ""; }

} // namespace

// Returns the same pointer without converting, so there is nothing extra to free.
const char* toDefaultCharset(const char* value) { return value; }

char* toDefaultCharset(char* value) { return value; }

// ---------------------------------------------------------------- LockPolicy

LockPolicy::LockPolicy(const char* ext, bool alwaysWarning)
    : ext(ext != nullptr ? ext : ""), alwaysWarning(alwaysWarning) {}

LockPolicy::~LockPolicy() {}

// Adds without looking for duplicates; addPolicy asks isIncludesModule first.
void LockPolicy::addModuleName(const char* moduleName) {
    olvo::string lower = lowerCopy(moduleName);
    blocking guard(this);
    moduleNames.add(olvo::newString(textOf(lower)));
}

// Ignores case. A null name is treated as the empty text.
bool LockPolicy::isIncludesModule(const char* test) {
    const char* wanted = test != nullptr ? test : "";
    blocking guard(this);
    olvo::vectPos pos = moduleNames.getFirstPos();
    while (pos != nullptr) {
        const char* name = moduleNames.getNext(&pos);
        if (name != nullptr && strcasecmp(name, wanted) == 0)
            return true;
    }
    return false;
}

// ---------------------------------------------------------------- LockPolicyManager

LockPolicyManager* LockPolicyManager::instance() {
    // The pool table outlives the manager.
    Bridge::getInstance();
    static LockPolicyManager theManager;
    return &theManager;
}

LockPolicyManager::LockPolicyManager() : loaded(false) {}

LockPolicyManager::~LockPolicyManager() {}

// Fetches the policies once. loadMutex is held throughout, so a second caller waits and then finds
// the work done. If there is no connection or the count is refused, loaded stays false and a later
// call tries again.
void LockPolicyManager::loadLockPolicy(const char* serverIp, unsigned int serverPort, const char* userId,
                                       const char* password, const char* corporationId, const char* folderId,
                                       const char* clientVersion) {
    olvo::_objBlocking load(loadMutex);
    if (loaded.load())
        return;
    Bridge* bridge = Bridge::getInstance();
    bridge->AddNetwork(serverIp, serverPort, userId, password, corporationId, folderId, clientVersion, nullptr);
    Network* net = bridge->GetNetwork(serverIp, serverPort);
    if (net == nullptr)
        return;

    TRGetLockPolicyCount count;
    tryRequest(&count, net);
    if (!count.vResult.getBool())
        return;
    short total = count.vCount.get();
    // A policy whose own request fails is skipped and the rest are still fetched. A count of 0 or
    // less skips the loop, and the load counts as done.
    for (short i = 0; i < total; ++i) {
        TRGetLockPolicy one;
        one.vIndex = i;
        tryRequest(&one, net);
        if (one.vResult.getBool())
            addPolicy(one.vExt.get(), one.vModule.get(), one.vAlwaysWarning.getBool());
    }
    loaded.store(true);
}

// Merges by lower-case extension: "DOC" with "A.exe", then "doc" with "B.EXE", give one policy
// "doc" with the modules a.exe and b.exe. The alwaysWarning of the first call stays. A null module
// adds nothing and returns null. The returned policy is the table's own object.
LockPolicy* LockPolicyManager::addPolicy(const char* _ext, const char* _moduleName, bool alwaysWarning) {
    if (_moduleName == nullptr)
        return nullptr;
    olvo::string module = lowerCopy(_moduleName);
    olvo::string ext = lowerCopy(_ext);

    olvo::_objBlocking guard(tableMutex);
    LockPolicy* policy = policies.get(ext.get());
    if (policy != nullptr) {
        if (!policy->isIncludesModule(textOf(module)))
            policy->addModuleName(textOf(module));
    } else {
        policy = new LockPolicy(textOf(ext), alwaysWarning);
        policies.put(olvo::newString(textOf(ext)), policy);
        policy->addModuleName(textOf(module));
    }
    // Used as a set of the module names of all extensions. The stored 1 is what lets isLockModule
    // tell a known name from a missing one.
    if (!modules.exist(module.get()))
        modules.put(olvo::newString(textOf(module)), 1);
    return policy;
}

// Finds the policy by the text after the last dot in lower case, so "/a/b.DOC" looks up "doc". A
// null path, a path without a dot or one that ends in a dot has no policy.
LockPolicy* LockPolicyManager::getLockPolicy(const char* _fullPath) {
    if (_fullPath == nullptr)
        return nullptr;
    size_t length = strlen(_fullPath);
    if (length > 0 && _fullPath[length - 1] == '.')
        return nullptr;
    const char* dot = strrchr(_fullPath, '.');
    if (dot == nullptr)
        return nullptr;
    olvo::string ext = lowerCopy(dot + 1);
    olvo::_objBlocking guard(tableMutex);
    return policies.get(ext.get());
}

// explorer.exe counts in any letter case, even before policies are loaded. Other names must have
// come in through addPolicy.
bool LockPolicyManager::isLockModule(const char* _module) {
    olvo::string name = lowerCopy(_module);
    if (strcmp(textOf(name), "explorer.exe") == 0)
        return true;
    olvo::_objBlocking guard(tableMutex);
    return modules.get(name.get()) != 0;
}

} // namespace drelTransfer
