/*
 * Keeps several connections made with the same settings and hands them out in turn, so exchanges
 * can run side by side. getNet, reset, stop and setTimings use one list under this object's lock,
 * and none of them waits for a running exchange. getNet does not reserve what it returns: two
 * callers may hold the same connection.
 */
#include "NetworkPackage.h"

namespace drelTransfer {

NetworkPackage::NetworkPackage(int amount, const char* serverAddress, unsigned int port, const char* uid,
                               const char* pwd, const char* corporationId, const char* folderId,
                               const char* clientVersion, const char* mountpoint)
    : netAmount(0), currentNetPos(0) {
    for (int i = 0; i < amount; ++i)
        nets.add(new Network(serverAddress, port, uid, pwd, corporationId, folderId, clientVersion, mountpoint));
    // A zero or negative amount makes no connection, and getNet then returns null.
    netAmount = static_cast<int32_t>(nets.getCount());
}

NetworkPackage::~NetworkPackage() {
    blocking lock(this);
    nets.removeAll();
    netAmount = 0;
    currentNetPos = 0;
}

Network* NetworkPackage::getNet() {
    blocking lock(this);
    if (netAmount <= 0 || nets.getCount() == 0)
        return nullptr;
    // With three connections the positions run 0, 1, 2; at 3 the count starts over with the first.
    if (currentNetPos >= netAmount)
        currentNetPos = 0;
    Network* net = nets.getAt(static_cast<size_t>(currentNetPos));
    ++currentNetPos;
    return net;
}

void NetworkPackage::reset(const char* serverAddress, unsigned int port, const char* uid, const char* pwd,
                           const char* corporationId, const char* folderId, const char* clientVersion) {
    blocking lock(this);
    olvo::vectPos pos = nets.getFirstPos();
    for (int32_t i = 0; i < netAmount && pos != nullptr; ++i) {
        Network* net = nets.getNext(&pos);
        if (net != nullptr)
            net->setSettings(serverAddress, port, uid, pwd, corporationId, folderId, clientVersion);
    }
}

void NetworkPackage::stop() {
    blocking lock(this);
    olvo::vectPos pos = nets.getFirstPos();
    while (pos != nullptr) {
        Network* net = nets.getNext(&pos);
        // Only the flag is raised; no connection is closed here.
        if (net != nullptr)
            net->stopRequested = true;
    }
}

void NetworkPackage::setTimings(const NetworkTimings& timings) {
    blocking lock(this);
    olvo::vectPos pos = nets.getFirstPos();
    while (pos != nullptr) {
        Network* net = nets.getNext(&pos);
        if (net != nullptr)
            net->setTimings(timings);
    }
}

} // namespace drelTransfer
