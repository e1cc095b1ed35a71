// The TCP client socket against listening sockets the tests open themselves
// on 127.0.0.1, and the interface queries.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "olvo/socket.h"

namespace {

using Sock = olvo::_tempSock<olvo::nullType>;

// A TCP socket bound to 127.0.0.1 on a port the system picks; listening
// unless told otherwise.
class Listener {
public:
    // A constructor cannot return a failure, so each step adds its result to ok, which tests
    // assert before they use the port. Without listening the port is taken but every connect to it
    // is refused.
    explicit Listener(bool listening = true, int backlog = 16) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the system choose a free port, so tests running side by side do not collide.
        // getsockname then tells which one it was, in network byte order.
        a.sin_port = 0;
        ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
        socklen_t len = sizeof(a);
        ok = ok && getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
        port = ntohs(a.sin_port);
        if (listening)
            ok = ok && ::listen(fd, backlog) == 0;
    }
    ~Listener() { ::close(fd); }

    // The next connection, or -1 when none comes within waitMs.
    int accept(int waitMs = 2000) {
        // The poll bounds the wait; accept alone would block for as long as nobody connects.
        // Inside this class the system calls need their "::", as accept is also the name of this
        // method.
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, waitMs) != 1)
            return -1;
        return ::accept(fd, nullptr, nullptr);
    }

    int fd = -1;
    unsigned int port = 0;
    bool ok = false;
};

// Reads exactly n bytes from fd, waiting at most waitMs for each piece.
std::string readExactly(int fd, size_t n, int waitMs = 2000) {
    // On a time-out, a close or an error the result is simply shorter than n, so callers have to
    // compare its length or content.
    std::string out;
    char buf[4096];
    while (out.size() < n) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, waitMs) != 1)
            break;
        // Asks for no more than is still wanted, so bytes after the first n stay in the socket for
        // the next read.
        ssize_t r = ::read(fd, buf, std::min(sizeof(buf), n - out.size()));
        if (r <= 0)
            break;
        out.append(buf, static_cast<size_t>(r));
    }
    return out;
}

// True when the peer has closed its side (the next read gives end of file).
bool readsEndOfFile(int fd, int waitMs = 2000) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, waitMs) != 1)
        return false;
    char c;
    // A waiting byte gives 1 and a reset gives -1, so only an orderly close counts as the end. A
    // waiting byte is consumed by the question.
    return ::read(fd, &c, 1) == 0;
}

// Gives each test a listener, a client socket that is not connected yet and room for the accepted
// end. connectPeer() joins them; the test then acts as the server by reading and writing on peer
// directly.
class SocketTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(listener.ok); }
    // A test that closes peer itself must set it to -1. Otherwise the number would be closed
    // twice, and by then it could belong to another descriptor.
    void TearDown() override {
        if (peer >= 0)
            ::close(peer);
    }

    void connectPeer(const char* host = "127.0.0.1") {
        // The system completes the connection through the listener's queue, so connect returns
        // before accept is called and one thread can do both in turn.
        ASSERT_TRUE(sock.connect(host, listener.port, 2, 0));
        peer = listener.accept();
        ASSERT_GE(peer, 0);
    }

    Listener listener;
    Sock sock;
    int peer = -1;
};

TEST_F(SocketTest, ConnectsToEachFormOfHost) {
    struct Case {
        const char* host;
        const char* keptHost; // what serviceAddr holds afterwards
    };
    // A null host stands for the local machine: the address checked below is the loopback one,
    // while serviceAddr stays null instead of holding a name.
    const std::vector<Case> cases = {
        {nullptr, nullptr},
        {"127.0.0.1", "127.0.0.1"},
        {"localhost", "localhost"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host != nullptr ? c.host : "(null)");
        Sock s;
        ASSERT_TRUE(s.connect(c.host, listener.port, 2, 0));
        int accepted = listener.accept();
        ASSERT_GE(accepted, 0);
        EXPECT_TRUE(s.isConnected());
        EXPECT_NE(s.getSock(), Sock::noSocket);
        EXPECT_EQ(s.servicePort, listener.port);
        if (c.keptHost == nullptr)
            EXPECT_EQ(s.serviceAddr.getPtr(), nullptr);
        else
            EXPECT_STREQ(s.serviceAddr.getPtr(), c.keptHost);
        EXPECT_EQ(ntohl(s.addr.sin_addr.s_addr), INADDR_LOOPBACK);
        EXPECT_EQ(ntohs(s.addr.sin_port), listener.port);
        EXPECT_STREQ(s.getLocalAddress(), "127.0.0.1");

        // The socket is blocking again after the connect.
        EXPECT_EQ(fcntl(s.getSock(), F_GETFL) & O_NONBLOCK, 0);

        s.disconnect();
        EXPECT_FALSE(s.isConnected());
        EXPECT_EQ(s.getSock(), Sock::noSocket);
        EXPECT_EQ(s.getLocalAddress(), nullptr);
        // Seen from the other end, disconnect() has really closed the connection and not just
        // forgotten its descriptor.
        EXPECT_TRUE(readsEndOfFile(accepted));
        ::close(accepted);
    }
}

TEST_F(SocketTest, FailedConnectLeavesNoSocket) {
    Listener closed(false); // bound, not listening: the connect is refused
    ASSERT_TRUE(closed.ok);
    struct Case {
        const char* name;
        const char* host;
        unsigned int port;
    };
    // With the listener on port 40000, the two large values are 105536 and 4294941760. Both leave
    // 40000 in their low 16 bits, so a port cut without a range check would connect.
    const std::vector<Case> cases = {
        {"refused", "127.0.0.1", closed.port},
        {"not a dotted address", "999.0.0.1", listener.port},
        {"leading digit is never looked up", "1ocalhost", listener.port},
        // Cut to 16 bits these would reach the listener.
        {"port above 65535", "127.0.0.1", listener.port + 65536},
        {"the largest port whose low 16 bits are the listener's", "127.0.0.1", listener.port + 0xFFFF0000u},
        {"port 0", "127.0.0.1", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sock s;
        EXPECT_FALSE(s.connect(c.host, c.port, 2, 0));
        EXPECT_FALSE(s.isConnected());
        EXPECT_EQ(s.getSock(), Sock::noSocket);
        // The form without a time-out has to fail in the same way, here on an object that has
        // already failed once.
        EXPECT_FALSE(s.connect(c.host, c.port));
        EXPECT_FALSE(s.isConnected());
        EXPECT_EQ(s.getSock(), Sock::noSocket);
    }
    // With a wait of 0 this only looks at the queue: none of the failed connects has reached the
    // listener.
    EXPECT_EQ(listener.accept(0), -1);
}

TEST_F(SocketTest, BlockingConnectWorks) {
    ASSERT_TRUE(sock.connect("localhost", listener.port));
    peer = listener.accept();
    ASSERT_GE(peer, 0);
    char text[] = "ping";
    EXPECT_EQ(sock.send(text, 0), 4);
    EXPECT_EQ(readExactly(peer, 4), "ping");
}

TEST_F(SocketTest, ReconnectClosesThePreviousSocket) {
    connectPeer();
    // The first peer is moved out of the fixture so that it can be watched on its own. Its end of
    // file shows that the second connect closed the old socket.
    int first = peer;
    peer = -1;
    ASSERT_TRUE(sock.connect("127.0.0.1", listener.port, 2, 0));
    peer = listener.accept();
    ASSERT_GE(peer, 0);
    EXPECT_TRUE(readsEndOfFile(first));
    ::close(first);
}

TEST_F(SocketTest, SendsAndReceivesWithShortReads) {
    connectPeer();
    char hello[] = "hello";
    EXPECT_EQ(sock.send(hello, 0), 5);  // 0: up to the terminating zero
    EXPECT_EQ(sock.send(hello, 3), 3);
    // The stream keeps no message borders: 5 bytes and 3 bytes are read as one run of 8.
    EXPECT_EQ(readExactly(peer, 8), "hellohel");
    EXPECT_EQ(sock.send(nullptr, 0), -1);

    ASSERT_EQ(::write(peer, "0123456789", 10), 10);
    char buf[64] = {};
    // Ten bytes are waiting and four are asked for, so six stay. The next call offers room for 64
    // and returns those six without waiting for the buffer to fill.
    ASSERT_EQ(sock.recv(buf, 4, 2, 0), 4);
    EXPECT_EQ(std::string(buf, 4), "0123");
    ASSERT_EQ(sock.recv(buf, sizeof(buf), 2, 0), 6);
    EXPECT_EQ(std::string(buf, 6), "456789");
}

TEST_F(SocketTest, ExpiredWaitConsumesNothing) {
    connectPeer();
    char buf[16] = {};
    EXPECT_EQ(sock.waitForRead(0, 20), 0u);
    // A receive that runs out of time returns sErrTimeout, while a closed stream returns 0.
    EXPECT_EQ(sock.recv(buf, sizeof(buf), 0, 50), Sock::sErrTimeout);

    ASSERT_EQ(::write(peer, "abc", 3), 3);
    EXPECT_EQ(sock.waitForRead(2, 0), 1u);
    EXPECT_EQ(sock.waitForRead(2, 0), 1u); // waiting reads nothing
    ASSERT_EQ(sock.recv(buf, sizeof(buf), 2, 0), 3);
    EXPECT_EQ(std::string(buf, 3), "abc");
}

// The one-call receive: the same results as a wait and a receive.
TEST_F(SocketTest, ReceiveWithinATimeOutInOneCall) {
    connectPeer();
    char buf[16] = {};
    EXPECT_EQ(sock.recvWithin(buf, sizeof(buf), 30), Sock::sErrTimeout);
    ASSERT_EQ(::write(peer, "abcdef", 6), 6);
    // Six bytes are waiting and the buffer takes four; the remaining two must still be there for
    // the next call.
    ASSERT_EQ(sock.recvWithin(buf, 4, 2000), 4);
    EXPECT_EQ(std::string(buf, 4), "abcd");
    // A shorter wait again after a longer one, then the rest.
    EXPECT_EQ(sock.recvWithin(buf, 2, 1), 2);
    EXPECT_EQ(std::string(buf, 2), "ef");
    EXPECT_EQ(sock.recvWithin(buf, sizeof(buf), 20), Sock::sErrTimeout);
    // The other forms are not bounded by it: data is there, they read it.
    ASSERT_EQ(::write(peer, "g", 1), 1);
    EXPECT_EQ(sock.recv(buf, sizeof(buf), 2, 0), 1);
    ::close(peer);
    peer = -1;
    // The end of the stream counts as an answer, so this gives 0 and not a time-out. After
    // disconnect() there is no socket to wait on, and the result is -1.
    EXPECT_EQ(sock.recvWithin(buf, sizeof(buf), 2000), 0);
    sock.disconnect();
    EXPECT_EQ(sock.recvWithin(buf, sizeof(buf), 2000), -1);
}

TEST_F(SocketTest, PeerCloseReadsZero) {
    connectPeer();
    ASSERT_EQ(::write(peer, "z", 1), 1);
    ::close(peer);
    peer = -1;
    char buf[16];
    // The byte sent before the close is still delivered; only the receive after it reports the
    // end.
    EXPECT_EQ(sock.recv(buf, sizeof(buf), 2, 0), 1);
    EXPECT_EQ(sock.recv(buf, sizeof(buf), 2, 0), 0);
}

// The steps are applied in the order of the fields. The reset flag only sets a socket option and
// takes effect through the close, so a reset case needs both flags.
struct IncomingCase {
    const char* name;
    const char* sent;      // what the peer writes first (may be empty)
    bool close;            // then closes
    bool reset;            // closes with SO_LINGER 0 (a reset)
    Sock::Incoming state;
};

// The peek before a request tells nothing from bytes from the end of the
// stream (a close or a reset), and never consumes a byte.
TEST_F(SocketTest, IncomingTellsNothingFromBytesFromTheEnd) {
    const std::vector<IncomingCase> cases = {
        {"nothing sent", "", false, false, Sock::Incoming::clean},
        {"bytes sent", "zz", false, false, Sock::Incoming::bytesWaiting},
        {"bytes sent, then closed", "zz", true, false, Sock::Incoming::bytesWaiting},
        {"closed", "", true, false, Sock::Incoming::closed},
        {"reset", "", true, true, Sock::Incoming::closed},
    };
    for (const IncomingCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case has its own connection. The loop therefore ends by disconnecting sock and
        // setting peer back to -1.
        connectPeer();
        size_t n = std::strlen(c.sent);
        if (n > 0) {
            ASSERT_EQ(::write(peer, c.sent, n), static_cast<ssize_t>(n));
        }
        if (c.reset) {
            // Lingering switched on with a time of 0 makes close drop the connection with a reset
            // instead of the normal end of stream.
            linger lg{1, 0};
            setsockopt(peer, SOL_SOCKET, SO_LINGER, &lg, sizeof(lg));
        }
        if (c.close) {
            ::close(peer);
            peer = -1;
        }
        // What the peer did has arrived once the socket is readable.
        if (n > 0 || c.close) {
            // The event can reach the socket a moment after the peer acted, so asking at once
            // might still find nothing. The case in which the peer does nothing skips this wait,
            // as nothing would ever arrive.
            pollfd p{sock.getSock(), POLLIN | POLLRDHUP, 0};
            ASSERT_EQ(::poll(&p, 1, 20000), 1);
        }
        EXPECT_EQ(sock.incoming(), c.state);
        // Asked again, the answer stands; the bytes are still there to read.
        EXPECT_EQ(sock.incoming(), c.state);
        // Both peeks have happened by now, so receiving the full count proves that neither took a
        // byte, even when the peer has closed since.
        if (n > 0) {
            char buf[16];
            EXPECT_EQ(sock.recv(buf, sizeof(buf), 2, 0), static_cast<int>(n));
        }
        sock.disconnect();
        if (peer >= 0) {
            ::close(peer);
            peer = -1;
        }
    }
}

TEST_F(SocketTest, PeerResetFailsTheSendWithoutSignal) {
    // With the default disposition a SIGPIPE would end the test program.
    struct sigaction old{};
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &dfl, &old);

    connectPeer();
    std::vector<char> frame(65536, 'f');
    ASSERT_EQ(sock.send(frame.data(), frame.size()), static_cast<int>(frame.size()));
    // The peer takes 100 of the 65536 bytes, which leaves the connection in the middle of a frame
    // when it is reset.
    EXPECT_EQ(readExactly(peer, 100).size(), 100u);

    // Reset mid-frame: close with unread data and no linger sends RST.
    linger lg{1, 0};
    setsockopt(peer, SOL_SOCKET, SO_LINGER, &lg, sizeof(lg));
    ::close(peer);
    peer = -1;

    int result = 0;
    int err = 0;
    // The first sends may still succeed because the reset needs a moment to arrive. The loop stops
    // at the first failure and gives up after 200 rounds, about one second of sleeping.
    for (int i = 0; i < 200 && result >= 0; ++i) {
        errno = 0;
        result = sock.send(frame.data(), frame.size());
        // Copied right after the send, before a later call can change errno.
        err = errno;
        if (result >= 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(result, -1);
    // Either error may come first, depending on whether the send is the call that reports the
    // reset or comes after it was noted.
    EXPECT_TRUE(err == EPIPE || err == ECONNRESET) << std::strerror(err);
    // Once the reset has been reported, every further send meets a broken pipe.
    errno = 0;
    EXPECT_EQ(sock.send(frame.data(), frame.size()), -1);
    EXPECT_EQ(errno, EPIPE);

    sigaction(SIGPIPE, &old, nullptr);
}

TEST(SocketNoSocket, EveryOperationFailsAtOnce) {
    Sock s;
    char buf[8] = "abc";
    EXPECT_FALSE(s.isConnected());
    EXPECT_EQ(s.getSock(), Sock::noSocket);
    EXPECT_EQ(s.servicePort, 0u);
    EXPECT_EQ(s.send(buf, 0), -1);
    EXPECT_EQ(s.recv(buf, sizeof(buf), 5, 0), -1);
    EXPECT_EQ(s.recv(buf, sizeof(buf)), -1);
    // The result is unsigned, so a wait without a socket cannot answer -1; it gives 0, the same as
    // a wait that expired.
    EXPECT_EQ(s.waitForRead(5, 0), 0u);
    EXPECT_EQ(s.incoming(), Sock::Incoming::closed);
    EXPECT_FALSE(s.setRecvTimeout(1, 0));
    EXPECT_EQ(s.getLocalAddress(), nullptr);
    s.disconnect();
    s.disconnect();
    EXPECT_EQ(s.getSock(), Sock::noSocket);
}

// Descriptor 0 is a socket like any other.
TEST_F(SocketTest, DescriptorZeroIsASocket) {
    // Keeps the program's standard input. A new descriptor takes the lowest free number, so once 0
    // is closed the socket should get it, and code that took 0 for "no socket" would fail below.
    int saved = ::dup(0);
    ASSERT_GE(saved, 0);
    ::close(0);
    bool connectedOnZero = sock.connect("127.0.0.1", listener.port, 2, 0) && sock.getSock() == 0;
    if (connectedOnZero) {
        peer = listener.accept();
        char text[] = "zero";
        EXPECT_EQ(sock.send(text, 0), 4);
        EXPECT_EQ(readExactly(peer, 4), "zero");
        ASSERT_EQ(::write(peer, "back", 4), 4);
        char buf[8] = {};
        EXPECT_EQ(sock.recv(buf, sizeof(buf), 2, 0), 4);
        EXPECT_EQ(sock.waitForRead(0, 10), 0u);
        EXPECT_STREQ(sock.getLocalAddress(), "127.0.0.1");
        sock.disconnect();
        EXPECT_EQ(sock.getSock(), Sock::noSocket);
        EXPECT_TRUE(readsEndOfFile(peer));
    }
    // Comes before standard input is put back, as dup2 closes whatever holds number 0 without
    // telling the socket object.
    sock.disconnect();
    ::dup2(saved, 0);
    ::close(saved);
    if (!connectedOnZero)
        GTEST_SKIP() << "the socket did not get descriptor 0";
}

// Restores the process-wide connect limit at the end of a test.
struct ConnectLimit {
    // The limit is static and so acts on every socket in the process. Lifting it in the destructor
    // also covers a test that leaves early.
    ConnectLimit(long secs, long usecs) { Sock::setConnectTimeoutLimit(secs, usecs); }
    ~ConnectLimit() { Sock::setConnectTimeoutLimit(0, 0); }
};

TEST(SocketTimeout, ConnectGivesUpAfterTheWait) {
    // A listener whose accept queue is full drops new connection requests,
    // so a connect to it stays in progress.
    Listener full(true, 0);
    ASSERT_TRUE(full.ok);
    std::vector<int> fillers;
    bool hanging = false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(full.port));
    // How many connections fit into the queue is up to the system, so connections are added until
    // one is neither accepted nor refused within 200 ms.
    for (int i = 0; i < 16 && !hanging; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        fillers.push_back(fd);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0)
            continue;
        pollfd p{fd, POLLOUT, 0};
        // A poll result of 0 means the time ran out; success and failure would both make the
        // descriptor ready.
        hanging = ::poll(&p, 1, 200) == 0;
    }
    if (hanging) {
        Sock s;
        EXPECT_FALSE(s.connect("127.0.0.1", full.port, 0, 200000));
        EXPECT_EQ(s.getSock(), Sock::noSocket);
        EXPECT_FALSE(s.isConnected());

        // The connection's own wait of 500 seconds, shortened by the limit.
        ConnectLimit limit(0, 200000);
        auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(s.connect("127.0.0.1", full.port, Sock::defaultConnectTimeoutSecs, 0));
        // The bound lies far below the connection's own 500 seconds and far above the limit of 0.2
        // seconds, so a slow machine passes while an ignored limit does not.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
        EXPECT_EQ(s.getSock(), Sock::noSocket);
    }
    // Closed before the skip below, which returns from the test.
    for (int fd : fillers)
        ::close(fd);
    if (!hanging)
        GTEST_SKIP() << "could not fill the accept queue";
}

TEST_F(SocketTest, SendAndReceiveRunOnTwoThreadsAtOnce) {
    connectPeer();
    // The peer echoes everything back.
    std::thread echo([fd = peer] {
        char buf[4096];
        for (;;) {
            ssize_t r = ::read(fd, buf, sizeof(buf));
            if (r <= 0)
                break;
            ssize_t off = 0;
            // A write may take only part of the data, so the rest is sent again from the offset
            // until all r bytes are echoed.
            while (off < r) {
                ssize_t w = ::write(fd, buf + off, static_cast<size_t>(r - off));
                if (w <= 0)
                    return;
                off += w;
            }
        }
    });

    const int messages = 100;
    const size_t size = 100;
    // Both threads send on the same socket object while the main thread receives on it. Each
    // message is 100 times one letter, which makes a mix of two messages visible.
    auto sender = [&](char fill) {
        std::vector<char> msg(size, fill);
        for (int i = 0; i < messages; ++i)
            ASSERT_EQ(sock.send(msg.data(), msg.size()), static_cast<int>(size));
    };
    std::thread a(sender, 'a');
    std::thread b(sender, 'b');

    std::string got;
    char buf[1000];
    // Two senders with 100 messages of 100 bytes each make 20000 bytes.
    const size_t total = 2 * messages * size;
    while (got.size() < total) {
        int r = sock.recv(buf, sizeof(buf), 2, 0);
        if (r == Sock::sErrTimeout)
            continue;
        ASSERT_GT(r, 0);
        got.append(buf, static_cast<size_t>(r));
    }
    a.join();
    b.join();
    ::shutdown(peer, SHUT_WR);
    // Closing the client gives the echo thread its end of file. Joining that thread first would
    // wait forever, as its read would have nothing to return.
    sock.disconnect();
    echo.join();

    ASSERT_EQ(got.size(), total);
    size_t as = 0;
    // All messages have the same size, so every block of 100 bytes is exactly one message. A block
    // with two letters would mean that one send was split by the other thread's.
    for (size_t off = 0; off < total; off += size) {
        std::string block = got.substr(off, size);
        EXPECT_EQ(block, std::string(size, block[0])) << "at " << off;
        as += block[0] == 'a' ? 1 : 0;
    }
    // 100 of the 200 blocks must come from the first sender, so neither thread's messages replaced
    // the other's.
    EXPECT_EQ(as, static_cast<size_t>(messages));
}

TEST(SocketMacAddress, IsTwelveUpperCaseDigitsOrNothing) {
    char* first = Sock::getMacAddress();
    // A machine may have no address to report. Then the answer must at least stay the same when
    // asked again.
    if (first == nullptr) {
        EXPECT_EQ(Sock::getMacAddress(), nullptr);
        return;
    }
    // Copied before the function is called again, so the last check compares two answers even if
    // both calls use the same buffer.
    std::string mac(first);
    ASSERT_EQ(mac.size(), 12u) << mac;
    for (char c : mac)
        EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << mac;
    EXPECT_EQ(mac, Sock::getMacAddress());
}

TEST(SocketMacAddress, FormatsEveryByteAsTwoDigits) {
    struct Case {
        unsigned char hw[6];
        const char* text;
    };
    // The bytes cover both ways a digit pair can go wrong: 0x05 needs its leading zero, and 0x80
    // or 0xFF would grow to eight digits if they were widened as signed values.
    const std::vector<Case> cases = {
        {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, "000000000000"},
        {{0x00, 0x1A, 0xFF, 0x80, 0x7F, 0xAB}, "001AFF807FAB"},
        {{0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x05}, "FEDCBA987605"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(Sock::formatMacAddress(c.hw), c.text);
    EXPECT_EQ(Sock::formatMacAddress(nullptr), nullptr);
}

} // namespace
