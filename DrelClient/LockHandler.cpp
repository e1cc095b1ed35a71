// The registry of appliance sessions and the lock requests.
#include "LockHandler.h"

#include <chrono>
#include <cstring>

#include "Bridge.h"
#include "Common.h"
#include "LockPolicy.h"
#include "Network.h"
#include "TRs.h"
#include "olvo/json.h"
#include "olvo/log.h"
#include "olvo/strfunc.h"

namespace drelTransfer {

// releaseAll sets this flag and reset clears it. Neither of them touches the registry or sends a
// request.
bool shutdownLockHandler = false;

namespace {

// Maps null to the empty text, so that strcmp and the string members get a valid pointer.
const char* textOf(const char* value) { return value != nullptr ? value : ""; }

// Compares byte by byte, case included. Null and the empty text count as equal.
bool sameText(const char* a, const char* b) { return strcmp(textOf(a), textOf(b)) == 0; }

// Where char is signed, a letter value such as -1 would index before the start of pendingReports;
// the cast turns it into 255.
unsigned char slotOf(char driveLetter) { return static_cast<unsigned char>(driveLetter); }

// Sends a lock request on serverPath under the session of rec. A failed
// exchange leaves the message's presets: refused, no owner.
template <class Message>
void sendForPath(Message& tr, LockHandler::ServerInfo* rec, const char* serverPath) {
    // Copied under the record's lock and kept alive until the function returns, so the pointer
    // given to the message stays valid during the exchange even if another thread replaces the
    // session id.
    olvo::string session = rec->copySessionId();
    tr.vDir = textOf(serverPath);
    tr.vSessionID = session.get();
    Network* net = rec->getNetwork();
    // Without a connection nothing is sent, and the caller reads the same presets as after a
    // failed exchange.
    if (net != nullptr)
        tryRequest(&tr, net);
}

} // namespace

// ---------------------------------------------------------------- ServerInfo

LockHandler::ServerInfo::ServerInfo(const char* serverIp, unsigned int serverPort, const char* userId,
                                    const char* password, const char* corprationId, const char* folderId,
                                    const char* clientVersion, bool addNetwork)
    : serverIp(textOf(serverIp)),
      serverPort(serverPort),
      userId(textOf(userId)),
      password(textOf(password)),
      corprationId(textOf(corprationId)),
      folderId(textOf(folderId)),
      clientVersion(textOf(clientVersion)) {
    // The names here mean the parameters, not the members of the same name, so the bridge gets the
    // caller's pointers, nulls included. getNetwork later looks the connection up by the same
    // address and port.
    if (addNetwork)
        Bridge::getInstance()->AddNetwork(serverIp, serverPort, userId, password, corprationId, folderId,
                                          clientVersion, nullptr);
}

LockHandler::ServerInfo::~ServerInfo() {}

// Stores a copy of the path, so the caller may reuse its buffer. A null path is kept as the empty
// text.
void LockHandler::ServerInfo::addDriver(char driveLetter, const char* path) {
    blocking guard(this);
    drivers.put(driveLetter, olvo::newString(textOf(path)));
}

void LockHandler::ServerInfo::removeDriver(char driveLetter) {
    blocking guard(this);
    drivers.remove(driveLetter);
}

unsigned long LockHandler::ServerInfo::getDriverCount() {
    blocking guard(this);
    return drivers.getCount();
}

// Index and count are compared under one lock, so an index that went stale through a removal on
// another thread gives 0 instead of reading past the table.
char LockHandler::ServerInfo::getDriver(unsigned int index) {
    blocking guard(this);
    if (index >= drivers.getCount())
        return 0;
    return drivers.getKey(index);
}

// Null past the end. The index names the same drive as in getDriver only while no drive is added
// or removed between the two calls.
char* LockHandler::ServerInfo::getPath(unsigned int index) {
    blocking guard(this);
    if (index >= drivers.getCount())
        return nullptr;
    return drivers.getIndex(index);
}

// Introduces this machine by its MAC address and name and keeps the session id of an accepted
// answer. A missing connection, a failed exchange and a refusal all return false and leave the
// stored id as it was.
bool LockHandler::ServerInfo::registerSession() {
    TRRegisterSession tr;
    Common* common = Common::instance();
    tr.vMacAddress = common->macAddress.get();
    tr.vMachineName = common->machineName.get();
    Network* net = getNetwork();
    if (net == nullptr)
        return false;
    tryRequest(&tr, net);
    if (!tr.vResult.getBool())
        return false;
    setSessionId(tr.vSessionId.get());
    return true;
}

// Ends the session on the appliance if a connection exists. The answer is not looked at: the
// stored id is cleared in any case, so later requests of this record no longer carry it.
void LockHandler::ServerInfo::unregisterSession() {
    TRUnregisterSession tr;
    olvo::string current = copySessionId();
    tr.vSessionId = current.get();
    Network* net = getNetwork();
    if (net != nullptr)
        tryRequest(&tr, net);
    setSessionId("");
}

// Looked up on each call and not kept in the record. The result can be null, which callers have to
// test.
Network* LockHandler::ServerInfo::getNetwork() {
    return Bridge::getInstance()->GetNetwork(serverIp.get(), serverPort);
}

NetworkPackage* LockHandler::ServerInfo::getNetworkPackage() {
    return Bridge::getInstance()->GetNetworkPackage(serverIp.get(), serverPort);
}

char* LockHandler::ServerInfo::getSessionId() {
    blocking guard(this);
    return sessionId.get();
}

// The copy stays valid when setSessionId runs on another thread, whereas getSessionId hands out
// the member's own text.
olvo::string LockHandler::ServerInfo::copySessionId() {
    blocking guard(this);
    return olvo::string(sessionId.get());
}

void LockHandler::ServerInfo::setSessionId(const char* value) {
    blocking guard(this);
    sessionId = textOf(value);
}

// ---------------------------------------------------------------- LockHandler

LockHandler* LockHandler::instance() {
    // The pool table outlives the registry: its records reach it for their
    // connections until the very end.
    Bridge::getInstance();
    // Statics are destroyed in the reverse order of their construction, so the bridge call has to
    // stay ahead of this line.
    static LockHandler theHandler;
    return &theHandler;
}

// No report is pending at first, so waitServerInfo does not wait for a letter that was never
// announced.
LockHandler::LockHandler() : waitMs(defaultSessionWaitMs) {
    memset(pendingReports, 0, sizeof pendingReports);
}

LockHandler::~LockHandler() {}

// Links a drive letter to the record of its server, creating the record and its session for the
// first letter. A letter that is already known changes nothing, but its pending report is still
// ended. Two letters on one server, say K and L, share one record and one session.
void LockHandler::reportMount(const char* serverIp, unsigned int serverPort, const char* path, char driveLetter,
                              const char* userId, const char* password, const char* corprationId,
                              const char* folderId, const char* clientVersion) {
    {
        // Held through the registration exchange as well, so findServerInfo, which takes the same
        // lock, sees a new record only after its registration has been tried.
        blocking guard(this);
        if (!drivers.exist(driveLetter)) {
            ServerInfo* found = nullptr;
            olvo::vectPos pos = servers.getFirstPos();
            while (pos != nullptr) {
                ServerInfo* rec = servers.getNext(&pos);
                // Address and port alone decide. A further letter on the same server joins the
                // existing record, and the credentials passed along with it are not used.
                if (rec != nullptr && sameText(rec->serverIp.get(), serverIp) && rec->serverPort == serverPort) {
                    found = rec;
                    break;
                }
            }
            if (found != nullptr) {
                found->addDriver(driveLetter, path);
                drivers.put(driveLetter, found);
            } else {
                ServerInfo* rec = new ServerInfo(serverIp, serverPort, userId, password, corprationId, folderId,
                                                 clientVersion, true);
                rec->addDriver(driveLetter, path);
                servers.add(rec);
                drivers.put(driveLetter, rec);
                // A refused or failed registration leaves the record with
                // an empty session id.
                rec->registerSession();
            }
        }
    }
    // Comes after the letter is in the table and the registry lock is released: a woken waiter
    // goes straight to findServerInfo and must find the record there.
    endReport(driveLetter);
}

// Undoes reportMount for one letter; an unknown letter is ignored. With K and L on one server,
// unmounting K keeps the session, and unmounting L ends it.
void LockHandler::reportUnmount(char driveLetter) {
    blocking guard(this);
    ServerInfo* rec = drivers.get(driveLetter);
    if (rec == nullptr)
        return;
    rec->removeDriver(driveLetter);
    drivers.remove(driveLetter);
    if (rec->getDriverCount() == 0) {
        rec->unregisterSession();
        // Last step, because the session is ended through the record, which needs its address and
        // session id until then.
        servers.remove(rec);
    }
}

LockHandler::ServerInfo* LockHandler::findServerInfo(char driveLetter) {
    blocking guard(this);
    return drivers.get(driveLetter);
}

// Null while no drive is reported. lock and unlock take their session from this record.
LockHandler::ServerInfo* LockHandler::getFirstServerInfo() {
    blocking guard(this);
    if (drivers.getCount() == 0)
        return nullptr;
    return drivers.getIndex(0);
}

// The caller owns the returned list, which is empty, not null, when there are no records. It is a
// snapshot that holds the registry's own record pointers.
olvo::vector<LockHandler::ServerInfo*, false>* LockHandler::getServerInfos() {
    blocking guard(this);
    olvo::vector<ServerInfo*, false>* list = new olvo::vector<ServerInfo*, false>();
    olvo::vectPos pos = servers.getFirstPos();
    while (pos != nullptr)
        list->add(servers.getNext(&pos));
    return list;
}

// Builds the JSON answer to a lock request. A refusal reports locked and access_file as false
// whatever was passed in. If it names an owner and that owner is the asking user, type and
// unlockable are added; for another owner only the name is.
char* LockHandler::lockAnswer(bool accepted, const char* owner, int lockResult, bool accessFile, bool rental,
                              const char* userId) {
    olvo::json doc;
    const char* who = textOf(owner);
    if (!accepted) {
        doc.add("result", false);
        doc.add("locked", false);
        doc.add("access_file", false);
        if (*who != '\0') {
            doc.add("owner", who);
            if (strcmp(who, textOf(userId)) == 0) {
                doc.add("type", "general");
                doc.add("unlockable", false);
            }
        }
    } else {
        doc.add("result", true);
        // Only the low 16 bits count, read as signed: 1 gives true, while 0, 65536 (low bits 0)
        // and 32768 (read as -32768) give false.
        doc.add("locked", static_cast<short>(lockResult) > 0);
        doc.add("access_file", accessFile);
        if (*who != '\0') {
            doc.add("owner", who);
            doc.add("rental", rental);
            doc.add("local_path", "");
        }
    }
    return doc.getDoc();
}

// Without a reported drive the answer holds nothing but a false result. With one, a failed
// exchange leaves the presets, which lockAnswer turns into a refusal without owner.
char* LockHandler::lock(const char* _localPath, const char* serverPath, bool rental) {
    (void)_localPath;
    ServerInfo* rec = getFirstServerInfo();
    if (rec == nullptr) {
        olvo::json doc;
        doc.add("result", false);
        return doc.getDoc();
    }
    TRLockFile tr;
    sendForPath(tr, rec, serverPath);
    return lockAnswer(tr.vResult.getBool(), tr.vOwner.get(), tr.vLockResult.get(), tr.vAccessFile.getBool(),
                      rental, rec->userId.get());
}

// Returns 0 when no drive is reported, -1 when the request failed or was refused, and otherwise
// the unlock result of the appliance.
int LockHandler::unlock(char driveLetter, const char* serverPath, bool forcedUnlock) {
    (void)driveLetter;
    (void)forcedUnlock;
    ServerInfo* rec = getFirstServerInfo();
    if (rec == nullptr) {
        olvo::_log::instance()->warn("Can't found the serverInfo in order to unlock '%s'",
                                     toDefaultCharset(textOf(serverPath)));
        return 0;
    }
    TRUnlockFile tr;
    sendForPath(tr, rec, serverPath);
    if (tr.vResult.getBool())
        return tr.vUnlockResult.get();
    return -1;
}

void LockHandler::reset() { shutdownLockHandler = false; }

void LockHandler::releaseAll() { shutdownLockHandler = true; }

// ---------------------------------------------------------------- session first

void LockHandler::announceReport(char driveLetter) {
    // reportSync is separate from the registry lock, so letters can be announced while reportMount
    // holds the registry. Announce before starting the report: if the report ended first, the flag
    // set here would stay and waiters would use up their whole time.
    std::lock_guard<std::mutex> guard(reportSync);
    pendingReports[slotOf(driveLetter)] = true;
}

void LockHandler::cancelReport(char driveLetter) { endReport(driveLetter); }

void LockHandler::endReport(char driveLetter) {
    {
        std::lock_guard<std::mutex> guard(reportSync);
        pendingReports[slotOf(driveLetter)] = false;
    }
    // Waiters for different letters share this condition variable, so all are woken and each
    // checks its own slot again.
    reportEnded.notify_all();
}

bool LockHandler::isReportPending(char driveLetter) {
    std::lock_guard<std::mutex> guard(reportSync);
    return pendingReports[slotOf(driveLetter)];
}

// Waits until the letter's report has ended, then looks the letter up. A negative timeout means
// the configured wait, and 0 checks without waiting. The result is null when the time ran out
// before the mount was recorded or when the report was cancelled.
LockHandler::ServerInfo* LockHandler::waitServerInfo(char driveLetter, long timeoutMs) {
    {
        std::unique_lock<std::mutex> guard(reportSync);
        long bound = timeoutMs < 0 ? waitMs : timeoutMs;
        // A fixed end point: wake-ups meant for other letters do not restart the wait, and changes
        // of the wall clock do not affect it.
        std::chrono::steady_clock::time_point until =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(bound);
        reportEnded.wait_until(guard, until, [&] { return !pendingReports[slotOf(driveLetter)]; });
    }
    return findServerInfo(driveLetter);
}

// A negative value becomes 0, no waiting, so that waitServerInfo cannot get a negative bound from
// here.
void LockHandler::setSessionWait(long milliseconds) {
    std::lock_guard<std::mutex> guard(reportSync);
    waitMs = milliseconds < 0 ? 0 : milliseconds;
}

long LockHandler::sessionWait() {
    std::lock_guard<std::mutex> guard(reportSync);
    return waitMs;
}

} // namespace drelTransfer
