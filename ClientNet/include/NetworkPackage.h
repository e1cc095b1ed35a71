// drelTransfer::NetworkPackage: the pool of connections to one appliance
// address and port, all with the same settings, handed out in turn.
//
// The pool's lock guards its cursor and its walks over the connections; it
// is never held during an exchange. The pool owns its connections.
#pragma once

#include <cstdint>

#include "Network.h"
#include "olvo/list.h"
#include "olvo/thread.h"

namespace drelTransfer {

class NetworkPackage : public olvo::mutex4obj<NetworkPackage> {
public:
    // Creates amount connections with these settings, in order.
    NetworkPackage(int amount, const char* serverAddress, unsigned int port, const char* uid, const char* pwd,
                   const char* corporationId, const char* folderId, const char* clientVersion,
                   const char* mountpoint);
    // Deletes every connection (each disconnects its socket).
    virtual ~NetworkPackage();

    NetworkPackage(const NetworkPackage&) = delete;
    NetworkPackage& operator=(const NetworkPackage&) = delete;

    // The next connection, round-robin; null for an empty pool. The pool
    // keeps ownership.
    Network* getNet();

    // Writes the seven settings into every connection. Connections stay
    // connected and logged in; the new settings are used at their next
    // connect or login, which follows their next reset.
    void reset(const char* serverAddress, unsigned int port, const char* uid, const char* pwd,
               const char* corporationId, const char* folderId, const char* clientVersion);

    // Sets the stop request of every connection.
    void stop();

    // Gives every connection these waits.
    void setTimings(const NetworkTimings& timings);

    olvo::vector<Network*, true> nets;
    int32_t netAmount;
    int32_t currentNetPos;
};

} // namespace drelTransfer
