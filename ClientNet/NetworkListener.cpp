// The connection's listener: one thread that waits for a frame the
// appliance sends without being asked, and hands its message on.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>

#include "Network.h"
#include "olvo/log.h"

namespace drelTransfer {

namespace {

typedef olvo::_tempSock<olvo::nullType> Socket;

long long nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

class Network::Listening : public olvo::thread<true> {
public:
    Listening(Network* net, TRFactory* factory, NetListener* listener)
        : net(net), factory(factory), listener(listener) {}
    // The last thing the thread does: the connection no longer has it.
    ~Listening() override {
        Listening* self = this;
        net->listeningThread.compare_exchange_strong(self, nullptr);
    }

    void run() override {
        FrameBuffer frame;
        bool got = false;
        while (!net->listenStop.load()) {
            {
                blocking guard(net);
                if (!net->connected || net->sock == nullptr)
                    break;
                if (net->sock->waitForRead(0, listenWaitMs) != 0) {
                    got = readFrame(frame);
                    break;
                }
            }
            // Exchanges on the connection get their turn between two waits.
            usleep(1000);
        }
        if (!got)
            return;
        char code[5] = {0, 0, 0, 0, 0};
        memcpy(code, frame.data() + 4, 4);
        TR* message = factory->create(code);
        if (message == nullptr) {
            olvo::_log::instance()->warn("A frame %s came from the server unasked and is not taken", code);
            return;
        }
        {
            blocking guard(net);
            if (net->keyed)
                message->setSecurityKey(net->securityKeyBytes, sizeof(net->securityKeyBytes));
        }
        message->readResponseFrame(frame);
        listener->received(net, message);
    }

private:
    // One whole frame, exactly its length word's worth (what follows it
    // belongs to the next frame), in reads of at most listenPiece bytes.
    // Under the connection's lock. A closed connection, an impossible length
    // word or a frame that stops coming fails; the stream can then no longer
    // be trusted, so the connection is reset.
    bool readFrame(FrameBuffer& frame) {
        frame.clear();
        if (!frame.reserve(listenPiece))
            return false;
        long long deadline = nowMs() + net->timings.exchangeLimitMs;
        if (!readExactly(frame, 4, deadline))
            return fail();
        const unsigned char* at = frame.data();
        uint32_t length = (static_cast<uint32_t>(at[0]) << 24) | (static_cast<uint32_t>(at[1]) << 16) |
                          (static_cast<uint32_t>(at[2]) << 8) | static_cast<uint32_t>(at[3]);
        if (length < 8 || length > maxResponseFrameLength)
            return fail();
        if (!frame.reserve(length) || !readExactly(frame, length, deadline))
            return fail();
        return true;
    }

    bool readExactly(FrameBuffer& frame, size_t total, long long deadline) {
        while (frame.size() < total) {
            if (net->listenStop.load() || nowMs() > deadline)
                return false;
            size_t ask = std::min(listenPiece, total - frame.size());
            size_t have = frame.size();
            frame.resize(have + ask);
            int n = net->sock->recv(reinterpret_cast<char*>(frame.data() + have), static_cast<unsigned int>(ask), 0,
                                    listenWaitMs);
            frame.resize(have + (n > 0 ? static_cast<size_t>(n) : 0));
            if (n == Socket::sErrTimeout)
                continue;
            if (n <= 0)
                return false;
        }
        return true;
    }

    bool fail() {
        net->resetLocked();
        return false;
    }

    Network* net;
    TRFactory* factory;
    NetListener* listener;
};

bool Network::listening(TRFactory* factory, NetListener* listener) {
    if (factory == nullptr || listener == nullptr)
        return false;
    {
        blocking guard(this);
        if (!connected)
            return false;
    }
    Listening* thread = new Listening(this, factory, listener);
    Listening* none = nullptr;
    if (!listeningThread.compare_exchange_strong(none, thread)) {
        delete thread;   // another listener runs: the registered one stays
        return false;
    }
    listenStop.store(false);
    if (thread->start() == 0) {
        delete thread;
        return false;
    }
    return true;
}

void Network::stopListeneing() {
    if (listeningThread.load() == nullptr)
        return;
    listenStop.store(true);
    while (listeningThread.load() != nullptr)
        usleep(static_cast<useconds_t>(stopStepMs * 1000));
}

} // namespace drelTransfer
