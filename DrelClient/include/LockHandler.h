// drelTransfer::LockHandler: the process-wide registry of appliance sessions,
// and the two lock requests of the drive (L801 lock, L802 unlock).
//
// One LockHandler::ServerInfo per appliance address and port holds the
// credentials used for it, the drive letters mounted from it and the session
// id that the appliance gave at registration (L901). Drive letters map to
// these records. A mounted drive is reported once (reportMount): the first
// report of an appliance creates its record, refreshes its connection pool
// and registers the session; later reports of the same appliance only add
// the letter. Records live until process exit (only reportUnmount, which
// the programs never call, deletes one), so the pointers handed out stay
// valid.
//
// Session first. In the mounted process the session of drive 'A' is
// reported by a one-shot worker after the file system has started, so the
// first file-system callbacks may come before it. The registry offers a
// bounded wait for that report:
//
//   announceReport('A')    said before the worker is started (and
//                          cancelReport('A') when it could not be started);
//   reportMount(... 'A' ...) ends the announcement when it returns, whether
//                          the registration was accepted or not;
//   waitServerInfo('A')    waits while a report of 'A' is announced and not
//                          finished, at most sessionWait() milliseconds,
//                          then returns findServerInfo('A'): the record (its
//                          session id possibly empty) or null.
//
// Without an announcement waitServerInfo does not wait at all, so code that
// runs without a mount report (an administration command reports on the
// calling thread before anything else; tests) is never slowed down. A
// callback that needs the session takes it with waitServerInfo instead of
// keeping a null record: a file opened before the report looks the session
// up again when it first talks to the appliance.
//
// Locks, outermost first: the class lock (reportMount holds it across the
// whole L901 exchange, so a lookup during a report waits for the report to
// end), then Bridge::syncNetwork and the connection's locks. The wait state
// has a mutex of its own that is never held while another lock is taken.
// Each record guards its session id and its drive map with its own mutex,
// a leaf.
#pragma once

#include <condition_variable>
#include <mutex>

#include "olvo/hash.h"
#include "olvo/list.h"
#include "olvo/string.h"
#include "olvo/thread.h"

namespace drelTransfer {

class Network;
class NetworkPackage;

// Cleared by LockHandler::reset and set by LockHandler::releaseAll; nothing
// reads it.
extern bool shutdownLockHandler;

class LockHandler : public olvo::mutex4class<LockHandler> {
public:
    // One appliance session.
    class ServerInfo : public olvo::mutex4obj<ServerInfo> {
    public:
        // Copies the values; with addNetwork also creates (or refreshes) the
        // connection pool of the address and port through Bridge.
        ServerInfo(const char* serverIp, unsigned int serverPort, const char* userId, const char* password,
                   const char* corprationId, const char* folderId, const char* clientVersion, bool addNetwork);
        // Frees the texts and the drive map; sends nothing.
        virtual ~ServerInfo();

        ServerInfo(const ServerInfo&) = delete;
        ServerInfo& operator=(const ServerInfo&) = delete;

        // Stores a copy of path under the letter, replacing an earlier one.
        void addDriver(char driveLetter, const char* path);
        void removeDriver(char driveLetter);
        unsigned long getDriverCount();
        // Letter and path at a position in letter order; 0 and null past the end.
        char getDriver(unsigned int index);
        char* getPath(unsigned int index);

        // L901: true when the appliance accepted; the session id is stored
        // then, and left as it was otherwise.
        bool registerSession();
        // L902 with the current id; the id is emptied whatever the outcome.
        void unregisterSession();

        // The next connection of this appliance's pool (not owned), or null.
        Network* getNetwork();
        NetworkPackage* getNetworkPackage();

        // The session id text, owned by the record: null or empty before
        // registration; valid until the id changes (in this system it never
        // does after registration).
        char* getSessionId();
        // A copy of the session id, safe whatever happens to the record's id.
        olvo::string copySessionId();
        void setSessionId(const char* sessionId);

        // Letter -> the drive's path on the appliance; the record owns the
        // path texts. Guarded by the record's mutex.
        olvo::hash<char, char*, false, true, false, 1000> drivers;
        olvo::string sessionId;       // guarded by the record's mutex
        olvo::string serverIp;        // as reported: host name or dotted address
        unsigned int serverPort;
        olvo::string userId;
        olvo::string password;
        olvo::string corprationId;
        olvo::string folderId;
        olvo::string clientVersion;
    };

    // The one registry; built on the first call (safe under concurrent
    // callers) and destroyed at process exit with every record.
    static LockHandler* instance();

    // A registry of its own (the process uses instance(); a separate
    // registry lets a test start from nothing).
    LockHandler();
    virtual ~LockHandler();

    LockHandler(const LockHandler&) = delete;
    LockHandler& operator=(const LockHandler&) = delete;

    // Registers a mounted drive (once per letter). Holds the class lock
    // throughout, the registration exchange included; ends an announced
    // report of the letter.
    void reportMount(const char* serverIp, unsigned int serverPort, const char* path, char driveLetter,
                     const char* userId, const char* password, const char* corprationId, const char* folderId,
                     const char* clientVersion);
    // Forgets a drive; unregisters and deletes its record when it was the
    // record's last drive.
    void reportUnmount(char driveLetter);
    // The record of the letter, or null; under the class lock.
    ServerInfo* findServerInfo(char driveLetter);
    // The record of the lowest reported letter, or null; under the class lock.
    ServerInfo* getFirstServerInfo();
    // A new list of every record in creation order; the caller deletes the
    // list, not the records.
    olvo::vector<ServerInfo*, false>* getServerInfos();

    // L801 over the first record's connection; the answer as a pooled JSON
    // text (the caller does not free it). _localPath is not used.
    char* lock(const char* _localPath, const char* serverPath, bool rental);
    // L802 over the first record's connection: the appliance's unlock result,
    // -1 when refused or not answered, 0 when there is no record.
    // driveLetter and forcedUnlock are not used.
    int unlock(char driveLetter, const char* serverPath, bool forcedUnlock);

    // The JSON text (pooled) of one lock answer: accepted is the answer's
    // vResult, then its owner, lock result and access-file flag; rental is
    // the caller's flag and userId the login id of the session's record.
    static char* lockAnswer(bool accepted, const char* owner, int lockResult, bool accessFile, bool rental,
                            const char* userId);

    void reset();
    void releaseAll();

    // ---- session first ----

    // Default bound of waitServerInfo, in milliseconds.
    static constexpr long defaultSessionWaitMs = 10000;

    // A report of the letter is about to run on another thread.
    void announceReport(char driveLetter);
    // The announced report will not run after all; wakes the waiters.
    void cancelReport(char driveLetter);
    // Waits while a report of the letter is announced and unfinished, at
    // most timeoutMs (a negative value: sessionWait()), then returns
    // findServerInfo(driveLetter).
    ServerInfo* waitServerInfo(char driveLetter, long timeoutMs = -1);
    // Whether a report of the letter is announced and unfinished.
    bool isReportPending(char driveLetter);
    void setSessionWait(long milliseconds);
    long sessionWait();

    olvo::mutex objSyncLock;                      // nothing locks it
    olvo::vector<ServerInfo*, true> servers;      // every record, creation order; owned
    olvo::hash<char, ServerInfo*, false, false, false, 1000> drivers; // letter -> record

private:
    void endReport(char driveLetter);

    std::mutex reportSync;                 // guards pendingReports and waitMs
    std::condition_variable reportEnded;
    bool pendingReports[256];
    long waitMs;
};

} // namespace drelTransfer
