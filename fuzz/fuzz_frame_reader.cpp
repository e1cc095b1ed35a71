// The connection's frame reader: the response stream of one exchange comes
// from a peer on the loopback interface (a thread of this process) and is
// read by Network::request as it would be from the appliance, then decoded
// into the response fields of a message of the catalogue that travels in
// the clear. Input: one byte choosing the message, one byte giving the
// number of pieces the stream is sent in (1 to 8, with a short pause between
// them so that they arrive as separate reads), then the stream itself; the
// peer closes its side after the last piece.
// Checks besides the sanitizers: the exchange succeeds exactly when the
// stream holds a length word within bounds and at least that many bytes,
// and that frame is a well-formed reply to the message (TR::malformedReply);
// then the message's fields are those that the frame alone gives when
// decoded on its own (bytes behind it dropped).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Catalogue.h"
#include "Network.h"
#include "catalogue.h"

using drelTransfer::Network;
using drelTransfer::TR;

namespace {

// The peer: accepts one connection at a time, reads the request frame,
// answers with the stream it was given and closes its side.
class Peer {
public:
    Peer() {
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in at;
        memset(&at, 0, sizeof at);
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || listen(listener, 8) != 0)
            abort();
        socklen_t len = sizeof at;
        getsockname(listener, reinterpret_cast<sockaddr*>(&at), &len);
        port = ntohs(at.sin_port);
        std::thread(&Peer::serve, this).detach();
    }

    void answerWith(const uint8_t* stream, size_t length, int pieces) {
        std::lock_guard<std::mutex> guard(sync);
        reply.assign(stream, stream + length);
        pieceCount = pieces;
    }

    unsigned int port;

private:
    static bool readAll(int fd, uint8_t* into, size_t length) {
        while (length > 0) {
            ssize_t n = recv(fd, into, length, 0);
            if (n <= 0)
                return false;
            into += n;
            length -= static_cast<size_t>(n);
        }
        return true;
    }

    void serve() {
        for (;;) {
            int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            int on = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            uint8_t head[4];
            if (readAll(fd, head, 4)) {
                uint32_t length = (static_cast<uint32_t>(head[0]) << 24) | (static_cast<uint32_t>(head[1]) << 16) |
                                  (static_cast<uint32_t>(head[2]) << 8) | static_cast<uint32_t>(head[3]);
                std::vector<uint8_t> rest(length > 4 ? length - 4 : 0);
                if (readAll(fd, rest.data(), rest.size())) {
                    std::vector<uint8_t> stream;
                    int pieces;
                    {
                        std::lock_guard<std::mutex> guard(sync);
                        stream = reply;
                        pieces = pieceCount;
                    }
                    size_t step = stream.empty() ? 1 : (stream.size() + pieces - 1) / pieces;
                    for (size_t at = 0; at < stream.size(); at += step) {
                        if (at > 0)
                            usleep(200);
                        size_t n = std::min(step, stream.size() - at);
                        if (send(fd, stream.data() + at, n, MSG_NOSIGNAL) != static_cast<ssize_t>(n))
                            break;
                    }
                }
            }
            shutdown(fd, SHUT_WR);
            // Until the client has gone: it closes first.
            uint8_t drain[4096];
            while (recv(fd, drain, sizeof drain, 0) > 0) {
            }
            close(fd);
        }
    }

    int listener;
    std::mutex sync;
    std::vector<uint8_t> reply;
    int pieceCount = 1;
};

struct Setup {
    Setup() {
        // Every message may be sent here, whatever the programs install.
        drelTransfer::catalogue::setGroups(drelTransfer::catalogue::allGroups);
        size_t count = 0;
        const fuzzcat::maker* all = fuzzcat::makers(&count);
        for (size_t i = 0; i < count; ++i) {
            std::unique_ptr<TR> tr(all[i]());
            if (!tr->encryptedReq && !tr->encryptedRes)
                plain.push_back(all[i]);
        }
        net.reset(new Network("127.0.0.1", peer.port, "fuzz", "", "", "", "1.3", ""));
        drelTransfer::NetworkTimings t;
        t.connectTimeoutSecs = 5;
        t.exchangeLimitMs = 20000;  // never reached: the peer always closes
        t.failedSetupPauseMs = 0;
        t.retryPauseMs = 0;
        net->setTimings(t);
    }
    Peer peer;
    std::vector<fuzzcat::maker> plain;
    std::unique_ptr<Network> net;
};

uint32_t bigEndian(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Setup* setup = new Setup();
    if (size < 2 || size > (1u << 20))
        return 0;
    fuzzcat::maker maker = setup->plain[data[0] % setup->plain.size()];
    std::unique_ptr<TR> tr(maker());
    const uint8_t* stream = data + 2;
    const size_t length = size - 2;
    setup->peer.answerWith(stream, length, 1 + (data[1] % 8));

    bool ok = setup->net->request(tr.get(), false, false);
    setup->net->setIdleMode();

    bool whole = false;
    uint32_t announced = 0;
    if (length >= 4) {
        announced = bigEndian(stream);
        whole = announced <= Network::maxResponseFrameLength && length >= announced;
        if (whole) {
            drelTransfer::FrameBuffer frame;
            frame.append(stream, announced);
            std::unique_ptr<TR> probe(maker());
            whole = probe->malformedReply(frame) == nullptr;
        }
    }
    if (ok != whole)
        abort();
    if (ok) {
        // The fields read are those of the frame alone, decoded on their own.
        std::unique_ptr<TR> direct(maker());
        direct->packet->setPacket(const_cast<drelTransfer::byte*>(stream), announced, true);
        direct->packet2Res();
        drelTransfer::PacketData viaConnection;
        drelTransfer::PacketData onItsOwn;
        fuzzcat::encodeResponse(tr.get(), &viaConnection);
        fuzzcat::encodeResponse(direct.get(), &onItsOwn);
        if (viaConnection.size() != onItsOwn.size() ||
            (onItsOwn.size() > 0 &&
             memcmp(viaConnection.get(), onItsOwn.get(), static_cast<size_t>(onItsOwn.size())) != 0))
            abort();
    }
    return 0;
}
