// Bridge: the one object through which the command line reaches the
// client, and the owner of the connection pools.
//
//   - the pool table: one drelTransfer::NetworkPackage per appliance address
//     and port, under the key "<address>:<port>" (10.0.0.5:10080); every part
//     of the client takes its connections from here;
//   - Mount: logs in to an appliance with the host name as user id, asks for
//     the storage size and then either starts the drive (mount) or only
//     prepares it for an administration command (voidMount); the text of a
//     failure is kept in lastError.
//
// Locks: syncNetwork guards the pool table in every pool operation and is
// held only for the lookup or insertion and the pool's own getNet, never
// across an exchange. Mount and Init take no Bridge lock; the lock,
// co-author and access-file forwarders (IsLocked excepted) run under the
// class lock. The connection
// pointers handed out stay valid because pools are only removed by
// ReleaseNetwork, which the programs never call.
#pragma once

#include <cstddef>

#include "olvo/hash.h"
#include "olvo/string.h"
#include "olvo/thread.h"

namespace drelTransfer {
class Network;
class NetworkPackage;
} // namespace drelTransfer

class Bridge : public olvo::mutex4class<Bridge> {
public:
    // Where Mount takes the host name from: gethostname's signature.
    typedef int (*hostNameSource)(char* name, size_t length);

    // Fixed values of Mount.
    static constexpr const char* clientVersion = "1.3";
    static constexpr const char* drivePath = "/";
    static constexpr const char* trashFolder = "/.trash";
    static constexpr const char* zeroId = "0";
    static constexpr char driveLetter = 'A';
    static constexpr size_t hostNameLength = 80;
    static constexpr const char* hostNameError = "Can't get the hostname!";

    // The process-wide object, built on the first call.
    static Bridge* getInstance();

    // A pool table of its own (the process uses getInstance(); a separate
    // object lets a test look at the pool table from a clean start).
    Bridge();
    // Deletes every pool, and with it its connections.
    virtual ~Bridge();

    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // ---- pool table ----

    // An existing pool of the key gets the new settings; otherwise a new
    // pool of netAmount connections. The mount point is not used.
    void AddNetwork(const char* serverAddress, unsigned int port, const char* uid, const char* pwd,
                    const char* corporationId, const char* folderId, const char* clientVersion,
                    const char* mountpoint);
    // The pool's next connection (round robin), or null without a pool.
    drelTransfer::Network* GetNetwork(const char* serverAddress, unsigned int port);
    drelTransfer::NetworkPackage* GetNetworkPackage(const char* serverAddress, unsigned int port);
    // Walks the pools in key order, taking each pool's next connection, and
    // returns the first whose mount point begins with path; null if none.
    drelTransfer::Network* GetNetwork(const char* path);
    // The next connection of the first pool in key order, or null.
    drelTransfer::Network* GetNetwork();
    // Stops every pool, then deletes them all.
    void ReleaseNetwork();

    // ---- mount ----

    // Stores the mount point and fills the FUSE operation table; true.
    bool Init(const char* baseMountPath, int networkChannels);
    // Logs in and prepares the drive (see the top of this file). False with
    // lastError set to the appliance's text when it refused the login or the
    // storage-size request, or to hostNameError; false with lastError empty
    // when an exchange failed or the drive could not be prepared, and, before
    // anything is tried, when servicePort is outside 1-65535.
    bool Mount(const char* serverAddress, unsigned int servicePort, bool voidMount);

    // Replaces the host-name source of Mount (null: gethostname).
    static void setHostNameSource(hostNameSource source);

    // ---- administration and folder requests ----
    //
    // Each passes its arguments to the MountHandler operation of the same
    // name and returns its JSON text unchanged: a pool string that the
    // caller does not free, always with "result" and "message". Folder
    // arguments are local paths inside the mount point; the drive turns
    // them into appliance paths. None of these takes a Bridge lock.

    char* SetupKestaMode(bool enableAutoMelting, int autoMeltingDetectCondition, int autoMeltingInterval,
                         int autoMeltingGoal, const char* accountName, const char* qrCodeFile);
    char* SettleSetupKestaMode();
    char* SetPreserveDays(int preserveDays, int batchHour, int batchMinute, const char* passcode);
    char* ResetWorm(const char* passcode);
    char* ProtectSwitch(const char* onoff, const char* passcode);
    char* SetAntiFreezeFolder(const char* folder);
    char* ResetAntiFreezeFolder(const char* folder);
    char* FreezeFolder(const char* folder);
    char* MeltFolder(const char* folder);
    char* IsFreezeFolder(const char* folder);
    char* IsAntiFreezeFolder(const char* folder);
    // The anti-freeze folders as local paths under the mount point.
    char* AntiFreezeFolders();
    char* ProtectSwitchStatus();
    char* GetStorageSize();

    // ---- lock, co-author and access-file requests ----
    //
    // The drive's features (MountHandler, then DriveHandler) with the file
    // as given: a local path inside the mount point, except for Lock, whose
    // file is the path below the mount point. JSON texts are pool strings
    // with "result" first. All but IsLocked run under Bridge's class lock.

    char* Lock(const unsigned char* file);
    bool Unlock(const unsigned char* file, bool forcedUnlock);
    bool UnlockAllFiles();
    char* IsLocked(const unsigned char* file);
    char* IsCoauthorFile(const unsigned char* file);
    char* SetAccessFile(const unsigned char* file);
    bool ResetAccessFile(const unsigned char* file);
    char* IsAccessFile(const unsigned char* file);
    char* SetCoauthorFile(const unsigned char* file);
    bool ReleaseCoauthorFile(const unsigned char* file);

    // Connection pools by key; the table owns the key texts and the pools.
    olvo::hash<char*, drelTransfer::NetworkPackage*, true, true, false, 1000> netPackages;
    // Text of the last failed Mount; emptied at the start of every Mount.
    olvo::string lastError;
    // Nothing sets it; the remote file reads it when it is destroyed.
    volatile bool shuttingDown;
    // Connections in each new pool.
    int netAmount;
    olvo::mutex syncNetwork;

private:
    static char* poolKey(const char* serverAddress, unsigned int port);
};
