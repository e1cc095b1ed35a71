// The connection's frame reader: the response stream of one exchange comes
// from a peer on the loopback interface (a thread of this process) and is
// read by Network::request as it would be from the appliance, then decoded
// into the response fields of a message of the catalogue that travels in
// the clear. Input: one byte choosing the message, one byte giving the
// number of pieces the stream is sent in (1 to 8, with a short pause between
// them so that they arrive as separate reads), then the stream itself; the
// peer closes its side after the last piece.
// Checks besides the sanitizers: when the stream is exactly one frame, the
// exchange succeeds exactly when its length word is within bounds and the
// frame is a sound reply to the message, as told here from the message's
// layout in the tables (soundReply), not by the client's own check; when
// bytes follow the frame, it may also fail (they put the stream out of step
// when they come in the read that completes the frame), and never succeeds
// on an unsound frame. After a success the message's fields are those that
// the frame alone gives when decoded on its own.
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
        size_t layoutCount = 0;
        const char* const* layouts = fuzzcat::layouts(&layoutCount);
        if (layoutCount != count)
            abort();
        for (size_t i = 0; i < count; ++i) {
            std::unique_ptr<TR> tr(all[i]());
            tr->setRecord();
            if (tr->res.getCount() != strlen(layouts[i]))
                abort();
            if (!tr->encryptedReq && !tr->encryptedRes)
                plain.push_back(Plain{all[i], layouts[i]});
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
    struct Plain {
        fuzzcat::maker make;
        const char* layout;
    };
    std::vector<Plain> plain;
    std::unique_ptr<Network> net;
};

uint32_t bigEndian(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

// Whether frame (length bytes) is a sound reply of the given code and
// response layout (fuzzcat::layouts): a whole header whose length word is
// its size, the code, then the fields in order, each whole: the payload may
// end between two fields, never inside one, and nothing may follow the last.
// Texts carry a signed 16-bit length word, blocks and counts a signed 32-bit
// one; a length of 0 or below carries no bytes.
bool soundReply(const char* layout, const char* code, const uint8_t* frame, size_t length) {
    if (length < 8 || bigEndian(frame) != length || memcmp(frame + 4, code, 4) != 0)
        return false;
    size_t pos = 8;
    auto take = [&](size_t n) {
        if (n > length - pos)
            return false;
        pos += n;
        return true;
    };
    auto text = [&] {
        if (length - pos < 2)
            return false;
        int16_t n = static_cast<int16_t>((frame[pos] << 8) | frame[pos + 1]);
        pos += 2;
        return n <= 0 || take(static_cast<size_t>(n));
    };
    auto word = [&](int32_t* value) {
        if (length - pos < 4)
            return false;
        *value = static_cast<int32_t>(bigEndian(frame + pos));
        pos += 4;
        return true;
    };
    for (const char* kind = layout; *kind != 0; ++kind) {
        if (pos == length)
            return true;
        int32_t n = 0;
        bool whole = true;
        switch (*kind) {
        case 't':
        case 'b': whole = text(); break;
        case 's': whole = take(2); break;
        case 'l': whole = take(4); break;
        case 'L': whole = take(8); break;
        case 'y': whole = word(&n) && (n <= 0 || take(static_cast<size_t>(n))); break;
        case 'a':
            whole = word(&n);
            for (int32_t i = 0; whole && i < n; ++i)
                whole = text();
            break;
        default: abort();
        }
        if (!whole)
            return false;
    }
    return pos == length;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Setup* setup = new Setup();
    if (size < 2 || size > (1u << 20))
        return 0;
    const Setup::Plain& chosen = setup->plain[data[0] % setup->plain.size()];
    fuzzcat::maker maker = chosen.make;
    std::unique_ptr<TR> tr(maker());
    const uint8_t* stream = data + 2;
    const size_t length = size - 2;
    setup->peer.answerWith(stream, length, 1 + (data[1] % 8));

    bool ok = setup->net->request(tr.get(), false, false);
    setup->net->setIdleMode();

    bool whole = false;
    bool exact = false;
    uint32_t announced = 0;
    if (length >= 4) {
        announced = bigEndian(stream);
        whole = announced <= Network::maxResponseFrameLength && length >= announced &&
                soundReply(chosen.layout, tr->cmd.get(), stream, announced);
        exact = length == announced;
    }
    if (ok && !whole)
        abort();
    if (exact && ok != whole)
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
