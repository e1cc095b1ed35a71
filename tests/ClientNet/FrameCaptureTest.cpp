// The bytes a connection sends and how it reads replies, captured by a peer
// of the test's own on loopback: every request frame exactly as its fields
// code it, nothing stale after a bigger exchange on the same connection, and
// a small reply after a big one read from its own bytes only.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "NetFixture.h"

namespace nettest {
namespace {

// Helpers build the expected bytes of requests and the canned bytes of replies, independently of
// the client's own coder. A CapturePeer plays those replies back from its own thread and records
// what it receives, while the test thread drives a real Network against it. The replies must be
// listed in the order the requests are made, since the peer never looks at a request's code.
// Captured data is compared only after the client has closed and the peer's thread has been
// joined, because the two threads share it without a lock.
typedef std::vector<uint8_t> Bytes;

// Writes the highest byte first, so 4321 (0x10E1) becomes 00 00 10 E1.
void put32(Bytes& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(v >> shift));
}

// The length prefix has two bytes, so "S-1" becomes 00 03 53 2D 31 and an empty text is 00 00. A
// text above 65535 bytes would get a truncated length.
void putText(Bytes& out, const std::string& s) {
    out.push_back(static_cast<uint8_t>(s.size() >> 8));
    out.push_back(static_cast<uint8_t>(s.size()));
    out.insert(out.end(), s.begin(), s.end());
}

void putBlock(Bytes& out, const Bytes& b) {
    put32(out, static_cast<uint32_t>(b.size()));
    out.insert(out.end(), b.begin(), b.end());
}

// The length word counts itself and the code, hence the 8: four bytes each. The code must
// therefore be exactly four characters, or the length would not match the bytes.
Bytes frameOf(const std::string& code, const Bytes& payload) {
    Bytes out;
    put32(out, static_cast<uint32_t>(8 + payload.size()));
    out.insert(out.end(), code.begin(), code.end());
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// Bytes that differ from position to position, seeded per use.
Bytes pattern(size_t n, unsigned seed) {
    Bytes b(n);
    // The product alone repeats every 256 bytes; adding i >> 9 shifts the values by one every 512
    // bytes, so a chunk taken from a nearby offset does not compare equal unnoticed. The pattern
    // repeats after 131072 bytes.
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>((i * 131 + seed * 7 + (i >> 9)) & 0xFF);
    return b;
}

// Accepts one connection on a port it holds from construction on; for each
// request frame it reads (length word first) it records the frame and sends
// the next of its replies. After the replies it reads on until the client
// closes and keeps whatever else arrived. A reply may be followed, 50 ms
// later, by bytes of late (by index; an answer sent twice, say).
class CapturePeer {
public:
    explicit CapturePeer(std::vector<Bytes> replies, std::vector<Bytes> late = {})
        : replies_(std::move(replies)), late_(std::move(late)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = 0;
        socklen_t len = sizeof(a);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || ::listen(listener_, 1) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            ADD_FAILURE() << "no listening socket";
        port_ = ntohs(a.sin_port);
        worker_ = std::thread([this] { serve(); });
    }

    // The shutdown wakes a worker still waiting in accept when no client ever came. The join
    // precedes the close so that the worker never uses a closed descriptor. A client that is still
    // connected keeps the join waiting.
    ~CapturePeer() {
        ::shutdown(listener_, SHUT_RDWR);
        if (worker_.joinable())
            worker_.join();
        ::close(listener_);
    }

    unsigned port() const { return port_; }

    // Waits for the client to close, then hands over what was captured.
    void finish() {
        // After this join the worker no longer writes, so frames() and extra() may be read. The
        // joinable check lets the destructor run later without joining twice.
        if (worker_.joinable())
            worker_.join();
    }
    const std::vector<Bytes>& frames() const { return frames_; }
    const Bytes& extra() const { return extra_; }

private:
    // recv may return fewer bytes than asked for, so it loops until n have arrived. False means
    // the stream closed or failed first.
    static bool readAll(int fd, uint8_t* into, size_t n) {
        while (n > 0) {
            ssize_t got = ::recv(fd, into, n, 0);
            if (got <= 0)
                return false;
            into += got;
            n -= static_cast<size_t>(got);
        }
        return true;
    }

    void serve() {
        int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0)
            return;
        for (size_t i = 0; i < replies_.size(); ++i) {
            const Bytes& reply = replies_[i];
            uint8_t head[4];
            if (!readAll(fd, head, 4))
                break;
            uint32_t n = (uint32_t(head[0]) << 24) | (uint32_t(head[1]) << 16) | (uint32_t(head[2]) << 8) | head[3];
            if (n < 8 || n > 8u * 1024 * 1024)
                break;
            Bytes frame(head, head + 4);
            frame.resize(n);
            if (!readAll(fd, frame.data() + 4, n - 4))
                break;
            frames_.push_back(frame);
            if (::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(reply.size()))
                break;
            if (i < late_.size() && !late_[i].empty()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                ::send(fd, late_[i].data(), late_[i].size(), MSG_NOSIGNAL);
            }
        }
        uint8_t rest[4096];
        for (;;) {
            ssize_t got = ::recv(fd, rest, sizeof(rest), 0);
            if (got <= 0)
                break;
            extra_.insert(extra_.end(), rest, rest + got);
        }
        ::close(fd);
    }

    std::vector<Bytes> replies_;
    std::vector<Bytes> late_;
    int listener_ = -1;
    unsigned port_ = 0;
    std::thread worker_;
    std::vector<Bytes> frames_;
    Bytes extra_;
};

std::unique_ptr<Network> connectionTo(unsigned port) {
    std::unique_ptr<Network> net(
        new Network("127.0.0.1", port, kUser, kPassword, kCorporation, kFolder, kClientVersion, kMountpoint));
    net->setTimings(testTimings());
    return net;
}

// The W101 frame of a write, coded here field by field.
Bytes writeFrame(long long handle, const std::string& session, long long pos, const Bytes& data) {
    Bytes p;
    // A 64-bit value goes out as two words, the low one first, each with its high byte first:
    // 0x100000005 becomes 00 00 00 05 00 00 00 01.
    put32(p, static_cast<uint32_t>(handle));
    put32(p, static_cast<uint32_t>(static_cast<unsigned long long>(handle) >> 32));
    putText(p, session);
    put32(p, static_cast<uint32_t>(pos));
    put32(p, static_cast<uint32_t>(static_cast<unsigned long long>(pos) >> 32));
    putBlock(p, data);
    put32(p, static_cast<uint32_t>(data.size()));
    return frameOf("W101", p);
}

// Codes the high position word as 0, so pos must stay below 2^32.
Bytes readFrame(long long handle, long long pos, uint32_t length) {
    Bytes p;
    put32(p, static_cast<uint32_t>(handle));
    put32(p, static_cast<uint32_t>(static_cast<unsigned long long>(handle) >> 32));
    putText(p, "S-1");
    put32(p, static_cast<uint32_t>(pos));
    put32(p, 0);
    put32(p, length);
    return frameOf("R101", p);
}

// The result flag is a text, not a number. Success with no text takes five bytes: 00 01 31 00 00.
Bytes resultHead(bool ok, const std::string& text = "") {
    Bytes p;
    putText(p, ok ? "1" : "2");
    putText(p, text);
    return p;
}

Bytes writeReply(uint32_t taken) {
    Bytes p = resultHead(true);
    put32(p, taken);
    return frameOf("W101", p);
}

Bytes readReply(const Bytes& data) {
    Bytes p = resultHead(true);
    putBlock(p, data);
    put32(p, static_cast<uint32_t>(data.size()));
    return frameOf("R101", p);
}

TEST(FrameCapture, BothConnectsSendWithoutDelay) {
    for (bool timed : {false, true}) {
        SCOPED_TRACE(timed ? "connect with a time-out" : "blocking connect");
        // With no replies to play, the peer accepts and goes straight to reading until the close.
        CapturePeer peer({});
        olvo::_tempSock<olvo::nullType> sock;
        ASSERT_TRUE(timed ? sock.connect("127.0.0.1", peer.port(), 5, 0) : sock.connect("127.0.0.1", peer.port()));
        int on = 0;
        socklen_t len = sizeof(on);
        ASSERT_EQ(getsockopt(sock.getSock(), IPPROTO_TCP, TCP_NODELAY, &on, &len), 0);
        EXPECT_NE(on, 0);
        // Must come before finish(), which waits for the peer to see the connection close.
        sock.disconnect();
        peer.finish();
    }
}

// Exchanges of falling and rising sizes on one connection, each request
// frame compared byte for byte, each reply's fields checked.
TEST(FrameCapture, FramesOfEverySizeGoOutExactlyAndRepliesReadOnlyTheirOwnBytes) {
    const Bytes big = pattern(1000000, 1);
    const Bytes bigger = pattern(1048576, 2);
    const Bytes small = pattern(37, 3);
    const Bytes tiny = pattern(1, 4);

    Bytes attrPayload = resultHead(true);
    for (uint32_t v : {0100644u, 1u, 4321u, 0u, 11u, 22u, 33u})
        put32(attrPayload, v);
    // A refusal after the big ones carries its result and text alone: every
    // field behind them must read empty, whatever the earlier replies left
    // behind.
    Bytes truncatedRead = frameOf("R101", resultHead(false, "short"));

    std::vector<Bytes> replies = {
        writeReply(static_cast<uint32_t>(big.size())),
        frameOf("MAC5", attrPayload),
        writeReply(static_cast<uint32_t>(small.size())),
        readReply(bigger),
        readReply(tiny),
        truncatedRead,
        writeReply(static_cast<uint32_t>(bigger.size())),
        writeReply(static_cast<uint32_t>(tiny.size())),
    };
    CapturePeer peer(replies);
    std::vector<Bytes> expected;
    {
        std::unique_ptr<Network> net = connectionTo(peer.port());
        auto write = [&](const Bytes& data, long long pos) {
            drelTransfer::TRWriteFile w;
            w.vHandle.set(0x100000005LL);
            w.vSessionId = "S-1";
            w.vPosLow = static_cast<long>(pos & 0xFFFFFFFF);
            w.vPosHigh = static_cast<long>(pos >> 32);
            w.vBuffer.set(const_cast<uint8_t*>(data.data()), data.size());
            w.vBytesToWrite = static_cast<unsigned long>(data.size());
            EXPECT_TRUE(net->request(&w, false, false));
            EXPECT_TRUE(w.vResult.getBool());
            EXPECT_EQ(static_cast<size_t>(w.vBytesWrite.get()), data.size());
            expected.push_back(writeFrame(0x100000005LL, "S-1", pos, data));
        };
        auto read = [&](long long pos, uint32_t length, const Bytes& want, const char* text, bool accepted) {
            drelTransfer::TRReadFile r;
            r.vHandle.set(0x100000005LL);
            r.vSessionId = "S-1";
            r.vPosLow = static_cast<long>(pos);
            r.vPosHigh = 0L;
            r.vBytesToRead = static_cast<unsigned long>(length);
            EXPECT_TRUE(net->request(&r, false, false));
            EXPECT_EQ(r.vResult.getBool(), accepted);
            EXPECT_STREQ(r.vResultText.get(), text);
            olvo::byteArrRef* got = r.vBuffer.get();
            Bytes have = got != nullptr ? Bytes(got->buffer, got->buffer + got->length) : Bytes();
            EXPECT_EQ(have.size(), want.size());
            EXPECT_TRUE(have == want);
            EXPECT_EQ(static_cast<size_t>(r.vBytesRead.get()), want.size());
            expected.push_back(readFrame(0x100000005LL, pos, length));
        };

        write(big, 1LL << 33);
        {
            drelTransfer::TRGetAttr attr;
            attr.vPath = "/folder/a.bin";
            EXPECT_TRUE(net->request(&attr, false, false));
            EXPECT_EQ(attr.vMode.get(), 0100644);
            EXPECT_EQ(attr.vLow_size.get(), 4321);
            EXPECT_EQ(attr.vCtime.get(), 33);
            Bytes p;
            putText(p, "/folder/a.bin");
            expected.push_back(frameOf("MAC5", p));
        }
        write(small, 5);
        read(0, 1048576, bigger, "", true);
        read(7, 1, tiny, "", true);
        read(8, 4096, Bytes(), "short", false);
        write(bigger, 0);
        write(tiny, 3);
    }
    peer.finish();

    ASSERT_EQ(peer.frames().size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("request " + std::to_string(i));
        EXPECT_EQ(peer.frames()[i].size(), expected[i].size());
        EXPECT_TRUE(peer.frames()[i] == expected[i]);
    }
    // Nothing beyond the frames went out.
    EXPECT_EQ(peer.extra().size(), 0u);
}

} // namespace
} // namespace nettest

namespace nettest {
namespace {

Bytes attrReply(uint32_t size) {
    Bytes p = resultHead(true);
    for (uint32_t v : {0100644u, 1u, size, 0u, 11u, 22u, 33u})
        put32(p, v);
    return frameOf("MAC5", p);
}

// Bytes that wait on the connection when a request is about to go out (an
// answer that came twice, or late) answer nothing asked: the connection is
// reset before the request goes, the request fails as not sent, and the
// waiting bytes are never read as its reply.
TEST(FrameCapture, BytesWaitingBeforeARequestResetTheConnectionBeforeItGoes) {
    CapturePeer peer({attrReply(4321), attrReply(99)}, {attrReply(7777)});
    std::unique_ptr<Network> net = connectionTo(peer.port());
    drelTransfer::TRGetAttr first;
    first.vPath = "/a.bin";
    ASSERT_TRUE(net->request(&first, false, false));
    EXPECT_EQ(first.vLow_size.get(), 4321);

    // The duplicate comes 50 ms after the answer.
    typedef olvo::_tempSock<olvo::nullType>::Incoming Incoming;
    auto start = std::chrono::steady_clock::now();
    while (net->sock->incoming() == Incoming::clean && msSince(start) < 20000)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(net->sock->incoming(), Incoming::bytesWaiting);

    drelTransfer::TRGetAttr second;
    second.vPath = "/b.bin";
    drelTransfer::ExchangeFailure failure = drelTransfer::ExchangeFailure::none;
    EXPECT_FALSE(net->request(&second, false, false, &failure));
    EXPECT_STREQ(drelTransfer::exchangeFailureName(failure), "notSent");
    EXPECT_FALSE(second.requestSent);
    EXPECT_FALSE(second.vResult.getBool());
    EXPECT_NE(second.vLow_size.get(), 7777);
    EXPECT_FALSE(net->connected);
    net.reset();
    peer.finish();
    // Only the first request reached the peer.
    EXPECT_EQ(peer.frames().size(), 1u);
    EXPECT_TRUE(peer.extra().empty());
}

} // namespace
} // namespace nettest
