// The connection's listener for frames the appliance sends unasked, and a
// message's stand-alone exchange over a socket of the caller's.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "NetFixture.h"
#include "TRGenerateSecurityKey.h"

namespace nettest {
namespace {

using drelTransfer::TR;

// Takes L801 frames only.
class LockFactory : public Network::TRFactory {
public:
    // Notes each code before deciding, so asked also holds the codes it turns down. A null return
    // means the factory does not take the frame; for L801 a new message is handed out by raw
    // pointer.
    TR* create(const char* code) override {
        asked.push_back(code);
        return std::string(code) == "L801" ? new drelTransfer::TRLockFile() : nullptr;
    }
    std::vector<std::string> asked;
};

class Inbox : public Network::NetListener {
public:
    // Takes ownership of the message: got deletes it with the inbox. Both from and got are set
    // under the mutex before the notify, so a waiter that sees got also sees the matching from.
    void received(Network* net, TR* message) override {
        std::lock_guard<std::mutex> g(m);
        from = net;
        got.reset(message);
        cv.notify_all();
    }
    bool wait(int ms) {
        std::unique_lock<std::mutex> g(m);
        // The predicate covers a frame that arrived before the wait began and wake-ups without a
        // message. On a timeout it returns false and got is still null.
        return cv.wait_for(g, std::chrono::milliseconds(ms), [&] { return got != nullptr; });
    }
    std::mutex m;
    std::condition_variable cv;
    std::unique_ptr<TR> got;
    Network* from = nullptr;
};

// Waits (bounded) until the connection's listener thread is gone.
bool listenerGone(Network* net, int ms) {
    auto start = std::chrono::steady_clock::now();
    // A null listeningThread is the sign that the thread has ended. It is polled because the
    // thread ends on its own after a frame, with nothing here to wait on.
    while (net->listeningThread.load() != nullptr) {
        if (msSince(start) > ms)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class Listener : public NetTest {
protected:
    // A connected, logged-in connection and its id at the appliance.
    int connect(Network* net) {
        // A harmless query that makes the connection set itself up and log in; listening() refuses
        // a connection that is not connected.
        drelTransfer::TRGetStorageSize kgss;
        EXPECT_TRUE(drelTransfer::tryRequest(&kgss, net));
        std::vector<simtest::Json> e = sim->journal("KGSS");
        // The newest KGSS entry belongs to the request just made. Its conn value is what the push
        // command needs to pick the right socket; 0 stands for no entry found.
        return e.empty() ? 0 : static_cast<int>(e.back()["conn"].integer());
    }
};

TEST_F(Listener, HandsOnTheMessageOfOnePushedFrameAndLeavesTheStreamIntact) {
    std::unique_ptr<Network> net = connection();
    int conn = connect(net.get());
    LockFactory factory;
    Inbox inbox;
    ASSERT_TRUE(net->listening(&factory, &inbox));
    EXPECT_FALSE(net->listening(&factory, &inbox));   // one listener at a time
    // The command's arguments are JSON text put together by hand: the raw string starts with a
    // comma because it goes on after the connection number.
    sim->command("push", "\"conn\": " + std::to_string(conn) +
                             R"J(, "code": "L801", "fields": {"vResult": true, "vResultText": "", "vOwner": "Bob (bob)", "vLockResult": 1, "vAccessFile": true})J");
    // Must succeed before got and from are read without the lock below; the listener delivers one
    // message, so nothing writes to them afterwards.
    ASSERT_TRUE(inbox.wait(10000));
    auto* lock = dynamic_cast<drelTransfer::TRLockFile*>(inbox.got.get());
    ASSERT_NE(lock, nullptr);
    EXPECT_EQ(inbox.from, net.get());
    EXPECT_TRUE(lock->vResult.getBool());
    EXPECT_STREQ(lock->vOwner.get(), "Bob (bob)");
    EXPECT_EQ(lock->vLockResult.get(), 1);
    EXPECT_TRUE(lock->vAccessFile.getBool());
    EXPECT_EQ(factory.asked, std::vector<std::string>{"L801"});
    EXPECT_TRUE(listenerGone(net.get(), 10000));
    // The next exchange reads its own reply.
    drelTransfer::TRGetStorageSize kgss;
    ASSERT_TRUE(drelTransfer::tryRequest(&kgss, net.get()));
    EXPECT_TRUE(kgss.vResult.getBool());
    // Still one connection in total: the request above reused the socket the listener had read
    // from and did not reconnect.
    EXPECT_EQ(sim->connections().size(), 1u);
}

TEST_F(Listener, AFrameOfACodeTheFactoryDoesNotTakeIsDropped) {
    std::unique_ptr<Network> net = connection();
    int conn = connect(net.get());
    LockFactory factory;
    Inbox inbox;
    ASSERT_TRUE(net->listening(&factory, &inbox));
    sim->command("push", "\"conn\": " + std::to_string(conn) + R"J(, "code": "LP01", "fields": {"vCount": 3})J");
    // The factory has no lock of its own, so its list is read after the listener thread has gone.
    // The wait also makes the empty inbox below meaningful: no delivery can still be on its way.
    EXPECT_TRUE(listenerGone(net.get(), 10000));
    EXPECT_EQ(factory.asked, std::vector<std::string>{"LP01"});
    EXPECT_EQ(inbox.got, nullptr);
    EXPECT_NE(logText().find("A frame LP01 came from the server unasked and is not taken"), std::string::npos);
}

TEST_F(Listener, StopReturnsOnceTheThreadIsGone) {
    // Declared before the connections so that they outlive them: locals are destroyed in reverse
    // order, and a running listener holds pointers to both.
    LockFactory factory;
    Inbox inbox;
    std::unique_ptr<Network> idle = connection();
    EXPECT_FALSE(idle->listening(&factory, &inbox));   // not connected: nothing to listen on
    EXPECT_FALSE(idle->listening(nullptr, &inbox));
    idle->stopListeneing();                            // none runs: returns at once

    std::unique_ptr<Network> net = connection();
    connect(net.get());
    ASSERT_TRUE(net->listening(&factory, &inbox));
    auto start = std::chrono::steady_clock::now();
    net->stopListeneing();
    // Checked straight after the call, without listenerGone, since stopListeneing must not return
    // while the thread still runs.
    EXPECT_EQ(net->listeningThread.load(), nullptr);
    EXPECT_LT(msSince(start), 5000);
    EXPECT_TRUE(factory.asked.empty());
    // A second listener may start, and the destructor stops it: the thread
    // never touches the connection after it is gone (the sanitizer trees
    // would see it).
    ASSERT_TRUE(net->listening(&factory, &inbox));
    // Destroys the connection while its listener is still waiting for a frame; factory and inbox
    // are still alive at this point.
    net.reset();
    EXPECT_EQ(inbox.got, nullptr);
}

// ---------------------------------------------------------------- stand-alone exchange

class Standalone : public NetTest {
protected:
    // ASSERT macros need a function that returns void, so the socket is passed in by reference. A
    // failure ends this helper, not the test that called it.
    void connectTo(TR::socks& sock, unsigned int port) { ASSERT_TRUE(sock.connect("127.0.0.1", port, 5, 0)); }
};

TEST_F(Standalone, ExchangesOverTheCallersSocketWithTheMessagesKey) {
    // Fixes the key that the appliance gives out in the key exchange, so that the test can hand
    // the same 16 characters to the login below.
    sim->set(R"({"gsk1": {"key": "ABCDEFGHIJKLMNOP"}})");
    TR::socks sock;
    connectTo(sock, static_cast<unsigned int>(sim->port()));
    // Before a login the appliance answers with its refusal: an answer all the same.
    drelTransfer::TRGetStorageSize early;
    ASSERT_TRUE(early.request(&sock));
    EXPECT_FALSE(early.vResult.getBool());
    EXPECT_STREQ(early.vResultText.get(), "Not logged in");

    drelTransfer::TRGenerateSecurityKey gsk;
    ASSERT_TRUE(gsk.request(&sock));
    EXPECT_TRUE(gsk.vResult.getBool());
    drelTransfer::TRLogin login;
    login.vId = kUser;
    login.vPlainPwd = kPassword;
    login.vClientVersion = kClientVersion;
    // No connection is there to pass the key on, and L100 is encrypted both ways, so the key has
    // to be set before the request.
    login.setSecurityKey("ABCDEFGHIJKLMNOP");
    ASSERT_TRUE(login.request(&sock));
    EXPECT_TRUE(login.vResult.getBool());
    drelTransfer::TRGetStorageSize kgss;
    ASSERT_TRUE(kgss.request(&sock));
    EXPECT_TRUE(kgss.vResult.getBool());
    // 8589938688 is 2 * 4294967296 + 4096, so the value comes out right only if the high word 2
    // and the low word 4096 are both used.
    EXPECT_EQ(kgss.vSize.get(), 8589938688LL);
    EXPECT_EQ(sim->codes(), (std::vector<std::string>{"KGSS", "GSK1", "L100", "KGSS"}));
    EXPECT_TRUE(sim->journal("L100")[0]["encrypted"].truth());
}

TEST_F(Standalone, FailuresOfTheExchange) {
    // Each row breaks the reply at another point: before it, inside it, and in its length word,
    // where 2147483647 is the largest signed 32-bit value.
    struct Row {
        const char* name;
        const char* kind;
        const char* params;
    } rows[] = {
        {"the peer closes instead of answering", "close_before", "{}"},
        {"the reply stops half way", "close_mid", "{}"},
        {"an absurd length word", "bad_length", R"({"value": 2147483647})"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        sim->fault("KGSS", r.kind, 1, r.params);
        // A new socket for each row, because the fault leaves the former one closed or out of
        // step.
        TR::socks sock;
        connectTo(sock, static_cast<unsigned int>(sim->port()));
        drelTransfer::TRGetStorageSize kgss;
        EXPECT_FALSE(kgss.request(&sock, 10000));
        // This is the text preset at construction. Finding it unchanged shows that nothing of a
        // broken reply got into the fields.
        EXPECT_STREQ(kgss.vResultText.get(), "Can't connect with the server");
    }
    drelTransfer::TRGetStorageSize none;
    EXPECT_FALSE(none.request(nullptr));
}

TEST_F(Standalone, APeerThatNeverAnswersIsWaitedForAtMostTheLimit) {
    // A port of our own that accepts (in its backlog) and never answers.
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    struct sockaddr_in a;
    // Zeroing leaves the port at 0, which lets the system choose a free one at bind; getsockname
    // below reads back which one it was.
    memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<struct sockaddr*>(&a), sizeof(a)), 0);
    // The system completes handshakes for the backlog by itself, so the connect succeeds although
    // accept is never called.
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t len = sizeof(a);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<struct sockaddr*>(&a), &len), 0);
    TR::socks sock;
    connectTo(sock, ntohs(a.sin_port));
    drelTransfer::TRGetStorageSize kgss;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(kgss.request(&sock, 300));
    long long took = msSince(start);
    // The lower bound shows that the request used up its 300 ms and did not fail early; the upper
    // one leaves room for a slow machine.
    EXPECT_GE(took, 300);
    EXPECT_LT(took, 30000);
    ::close(listener);
}

} // namespace
} // namespace nettest
