// The façade between the command line and the client: the pool table and
// the mount's login sequence.
#include "Bridge.h"

#include <unistd.h>

#include <cstring>

#include "Common.h"
#include "LockHandler.h"
#include "MountHandler.h"
#include "Network.h"
#include "NetworkPackage.h"
#include "TRs.h"
#include "olvo/log.h"
#include "olvo/strfunc.h"

using drelTransfer::Network;
using drelTransfer::NetworkPackage;

namespace {

// While this is null, Mount reads the name with gethostname. A source set here has to keep the
// same contract: return 0 and leave a terminated name within the size it is given.
Bridge::hostNameSource g_hostNameSource = nullptr;

// Lets a null text be formatted or compared as an empty one.
const char* textOf(const char* value) { return value != nullptr ? value : ""; }

} // namespace

// The one instance is built on the first call, and the language makes that construction safe
// between threads. It belongs to the program, so callers must not delete the pointer.
Bridge* Bridge::getInstance() {
    static Bridge theBridge;
    return &theBridge;
}

Bridge::Bridge() : shuttingDown(false), netAmount(1) {}

Bridge::~Bridge() {}

void Bridge::setHostNameSource(hostNameSource source) { g_hostNameSource = source; }

// Builds the table key from the address as it is spelled and the port: "nas" with port 8080 gives
// "nas:8080", a null address ":8080". Two spellings of one machine are therefore two pools. The
// text is newly allocated, so the caller frees it with delete[] unless the table receives it.
char* Bridge::poolKey(const char* serverAddress, unsigned int port) {
    return olvo::newFormatString("%s:%u", textOf(serverAddress), port);
}

// ---------------------------------------------------------------- pool table

void Bridge::AddNetwork(const char* serverAddress, unsigned int port, const char* uid, const char* pwd,
                        const char* corporationId, const char* folderId, const char* clientVersion,
                        const char* mountpoint) {
    (void)mountpoint;
    char* key = poolKey(serverAddress, port);
    // Held across the lookup and the put, so two threads adding the same server cannot both find
    // it missing and create two pools.
    olvo::_objBlocking guard(syncNetwork);
    NetworkPackage* pool = netPackages.get(key);
    if (pool != nullptr) {
        // A known server keeps its pool object and takes the new login data, so pointers handed
        // out by GetNetworkPackage still name the pool in the table. The key was needed just for
        // the lookup and is freed here.
        pool->reset(serverAddress, port, uid, pwd, corporationId, folderId, clientVersion);
        delete[] key;
        return;
    }
    pool = new NetworkPackage(netAmount, serverAddress, port, uid, pwd, corporationId, folderId, clientVersion,
                              nullptr);
    // The key goes into the table together with the pool, which is why this path does not free it.
    netPackages.put(key, pool);
}

// Looks up without creating: a server that was not passed to AddNetwork gives null.
Network* Bridge::GetNetwork(const char* serverAddress, unsigned int port) {
    char* key = poolKey(serverAddress, port);
    Network* net = nullptr;
    {
        // The lock also covers getNet, so ReleaseNetwork cannot stop the pool between finding it
        // and asking it for a connection.
        olvo::_objBlocking guard(syncNetwork);
        NetworkPackage* pool = netPackages.get(key);
        if (pool != nullptr)
            net = pool->getNet();
    }
    delete[] key;
    return net;
}

// Hands out the pool itself instead of one of its connections; null when the server has no entry.
NetworkPackage* Bridge::GetNetworkPackage(const char* serverAddress, unsigned int port) {
    char* key = poolKey(serverAddress, port);
    NetworkPackage* pool;
    {
        olvo::_objBlocking guard(syncNetwork);
        pool = netPackages.get(key);
    }
    delete[] key;
    return pool;
}

// Asks the pools in table order for a connection and returns the first one whose mountpoint
// matches, so the order of the table decides between several matches. A pool without a connection
// is passed over.
Network* Bridge::GetNetwork(const char* path) {
    olvo::_objBlocking guard(syncNetwork);
    size_t count = netPackages.getCount();
    for (size_t i = 0; i < count; ++i) {
        NetworkPackage* pool = netPackages.getIndex(i);
        Network* net = pool != nullptr ? pool->getNet() : nullptr;
        if (net != nullptr && net->mountpoint.startsWith(textOf(path)))
            return net;
    }
    return nullptr;
}

// Takes the pool at index 0 and does not choose between servers; null while the table is empty.
Network* Bridge::GetNetwork() {
    olvo::_objBlocking guard(syncNetwork);
    if (netPackages.getCount() == 0)
        return nullptr;
    NetworkPackage* pool = netPackages.getIndex(0);
    return pool != nullptr ? pool->getNet() : nullptr;
}

// Stops the pools before the table drops its entries. The lock is held for both steps, so a lookup
// cannot return a pool that has been stopped but is still listed.
void Bridge::ReleaseNetwork() {
    olvo::_objBlocking guard(syncNetwork);
    size_t count = netPackages.getCount();
    for (size_t i = 0; i < count; ++i) {
        NetworkPackage* pool = netPackages.getIndex(i);
        if (pool != nullptr)
            pool->stop();
    }
    netPackages.removeAll();
}

// ---------------------------------------------------------------- mount

bool Bridge::Init(const char* baseMountPath, int networkChannels) {
    drelTransfer::MountHandler::instance()->init(baseMountPath, networkChannels);
    return true;
}

// Runs in a fixed order: port check, host name, pool, login, storage size, running mode, mount. A
// false result with a text in lastError means the host name could not be read or the appliance
// refused a request. With lastError empty, the port was out of range, no exchange took place or
// the handler did not mount.
bool Bridge::Mount(const char* serverAddress, unsigned int servicePort, bool voidMount) {
    // Cleared before the first test, so a text left by an earlier attempt is not taken for the
    // reason of this one.
    lastError = "";
    // No such port: cut to 16 bits it would reach another one.
    if (servicePort == 0 || servicePort > 65535)
        return false;

    char hostName[hostNameLength];
    memset(hostName, 0, sizeof hostName);
    hostNameSource source = g_hostNameSource != nullptr ? g_hostNameSource : &gethostname;
    // A zero return is not enough: gethostname may cut a long name without ending it. The search
    // for a zero byte rejects a name that fills the whole buffer, which would otherwise be read
    // past its end below.
    if (source(hostName, sizeof hostName) != 0 || memchr(hostName, 0, sizeof hostName) == nullptr) {
        lastError = hostNameError;
        olvo::_log::instance()->critical("%s", hostNameError);
        return false;
    }

    // The appliance is logged in to with the host name as user id, an empty
    // password and empty corporation and folder ids.
    AddNetwork(serverAddress, servicePort, hostName, "", "", "", clientVersion, nullptr);
    // AddNetwork returns nothing, so the connection is fetched by the same address and port.
    Network* net = GetNetwork(serverAddress, servicePort);
    if (net == nullptr)
        return false;

    drelTransfer::TRLogin login;
    // These are the same values the pool was given above, so this login and the one the connection
    // makes on its own present the same identity.
    login.vId = hostName;
    login.vPwd = "";
    login.vCorprationId = "";
    login.vFolderId = "";
    login.vClientVersion = clientVersion;
    // A false here means the exchange itself failed, and there is no answer text to report. A
    // refusal arrives as an answer and is handled by the next test, which can pass on the
    // appliance's text.
    if (!drelTransfer::tryRequestNonLogin(&login, net))
        return false;
    if (!login.vResult.getBool()) {
        lastError = login.vResultText.get();
        return false;
    }

    // This login did not mark the connection as logged in: the connection
    // logs in again on its own before the storage-size request.
    drelTransfer::TRGetStorageSize kgss;
    if (!drelTransfer::tryRequest(&kgss, net))
        return false;
    if (!kgss.vResult.getBool()) {
        lastError = kgss.vResultText.get();
        return false;
    }

    // Stored in the shared state before the handler starts mounting, and not until both requests
    // have succeeded: a refused login or size request leaves the previous mode standing.
    drelTransfer::Common::instance()->runningMode = static_cast<short>(login.vRunningMode.get());

    drelTransfer::MountHandler* handler = drelTransfer::MountHandler::instance();
    long long maxSize = kgss.vSize.get();
    // Both kinds of mount take the same arguments. For a void mount the report to the lock handler
    // is made here, after mountVoid has succeeded; for the other kind the handler's result is
    // returned directly.
    if (voidMount) {
        if (!handler->mountVoid(drivePath, serverAddress, servicePort, hostName, trashFolder, zeroId, zeroId,
                                zeroId, maxSize, drivePath, clientVersion, false, true, false, false, zeroId))
            return false;
        drelTransfer::LockHandler::instance()->reportMount(serverAddress, servicePort, drivePath, driveLetter,
                                                           hostName, "", zeroId, zeroId, clientVersion);
        return true;
    }
    return handler->mount(drivePath, serverAddress, servicePort, hostName, trashFolder, zeroId, zeroId, zeroId,
                          maxSize, drivePath, clientVersion, false, true, false, false, zeroId);
}

// ---------------------------------------------------------------- administration and folders

char* Bridge::SetupKestaMode(bool enableAutoMelting, int autoMeltingDetectCondition, int autoMeltingInterval,
                             int autoMeltingGoal, const char* accountName, const char* qrCodeFile) {
    // The administration and folder calls from here to GetStorageSize hand their arguments to the
    // single MountHandler and return its text unchanged. They do not take the guard that most of
    // the lock and access calls further down use.
    return drelTransfer::MountHandler::instance()->setupKestaMode(
        enableAutoMelting, autoMeltingDetectCondition, autoMeltingInterval, autoMeltingGoal, accountName, qrCodeFile);
}

char* Bridge::SettleSetupKestaMode() { return drelTransfer::MountHandler::instance()->settleSetupKestaMode(); }

char* Bridge::SetPreserveDays(int preserveDays, int batchHour, int batchMinute, const char* passcode) {
    return drelTransfer::MountHandler::instance()->setPreserveDays(preserveDays, batchHour, batchMinute, passcode);
}

char* Bridge::ResetWorm(const char* passcode) { return drelTransfer::MountHandler::instance()->resetWorm(passcode); }

char* Bridge::ProtectSwitch(const char* onoff, const char* passcode) {
    return drelTransfer::MountHandler::instance()->protectSwitch(onoff, passcode);
}

char* Bridge::SetAntiFreezeFolder(const char* folder) {
    return drelTransfer::MountHandler::instance()->setAntiFreezeFolder(folder);
}

char* Bridge::ResetAntiFreezeFolder(const char* folder) {
    return drelTransfer::MountHandler::instance()->resetAntiFreezeFolder(folder);
}

char* Bridge::FreezeFolder(const char* folder) { return drelTransfer::MountHandler::instance()->freezeFolder(folder); }

char* Bridge::MeltFolder(const char* folder) { return drelTransfer::MountHandler::instance()->meltFolder(folder); }

char* Bridge::IsFreezeFolder(const char* folder) {
    return drelTransfer::MountHandler::instance()->isFreezeFolder(folder);
}

char* Bridge::IsAntiFreezeFolder(const char* folder) {
    return drelTransfer::MountHandler::instance()->isAntiFreezeFolder(folder);
}

char* Bridge::AntiFreezeFolders() { return drelTransfer::MountHandler::instance()->antiFreezeFolders(); }

char* Bridge::ProtectSwitchStatus() { return drelTransfer::MountHandler::instance()->protectSwitchStatus(); }

char* Bridge::GetStorageSize() { return drelTransfer::MountHandler::instance()->getStorageSize(); }

// ---- lock, co-author and access files ----

char* Bridge::Lock(const unsigned char* file) {
    // The guard is built from this bridge and lives until the function returns, so it spans the
    // whole handler call. It must stay a named variable: a temporary would end before the handler
    // is called.
    blocking guard(this);
    return drelTransfer::MountHandler::instance()->lock(file);
}

bool Bridge::Unlock(const unsigned char* file, bool forcedUnlock) {
    blocking guard(this);
    return drelTransfer::MountHandler::instance()->unlock(file, forcedUnlock);
}

bool Bridge::UnlockAllFiles() {
    blocking guard(this);
    return drelTransfer::MountHandler::instance()->unlockAllFiles();
}

// Goes straight to the handler without the guard.
char* Bridge::IsLocked(const unsigned char* file) { return drelTransfer::MountHandler::instance()->isLocked(file); }

char* Bridge::IsCoauthorFile(const unsigned char* file) {
    blocking guard(this);
    return drelTransfer::MountHandler::instance()->isCoauthorFile(file);
}

char* Bridge::SetAccessFile(const unsigned char* file) {
    blocking guard(this);
    return drelTransfer::MountHandler::instance()->setAccessFile(file);
}

bool Bridge::ResetAccessFile(const unsigned char* file) {
    blocking guard(this);
    return drelTransfer::MountHandler::instance()->resetAccessFile(file);
}

char* Bridge::IsAccessFile(const unsigned char* file) {
    blocking guard(this);
    return drelTransfer::MountHandler::instance()->isAccessFile(file);
}

char* Bridge::SetCoauthorFile(const unsigned char* file) {
    blocking guard(this);
    return drelTransfer::MountHandler::instance()->setCoauthorFile(file);
}

bool Bridge::ReleaseCoauthorFile(const unsigned char* file) {
    blocking guard(this);
    return drelTransfer::MountHandler::instance()->releaseCoauthorFile(file);
}
