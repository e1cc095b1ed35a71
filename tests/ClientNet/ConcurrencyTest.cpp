// Many threads on one connection, and the pool that hands connections out.
#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "NetFixture.h"

namespace nettest {
namespace {

using drelTransfer::NetworkPackage;
using drelTransfer::TRGetAttr;
using drelTransfer::TRIsFreezeFolder;

class SharedConnection : public NetTest {};

// Each thread asks for a file whose size belongs to it alone, 100 + 37 * i, so thread 3 expects
// 211. A reply delivered to the wrong thread shows up as a wrong size.
TEST_F(SharedConnection, EveryThreadReadsTheReplyToItsOwnRequest) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 15;
    for (int i = 0; i < kThreads; ++i)
        sim->writeFile("f" + std::to_string(i) + ".bin", std::string(static_cast<size_t>(100 + 37 * i), 'x'));

    std::unique_ptr<Network> net = connection();
    // The threads only count, and the checks follow after the join. Failed requests and wrong
    // sizes are kept apart, so a lost reply is not mistaken for a swapped one.
    std::atomic<int> mismatches{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // i is captured by value because the loop changes it while the threads run; everything
        // else is shared by reference and outlives them, as they are joined below.
        threads.emplace_back([&, i] {
            std::string path = "/f" + std::to_string(i) + ".bin";
            for (int r = 0; r < kRounds; ++r) {
                TRGetAttr attr;
                attr.vPath = path.c_str();
                if (!drelTransfer::tryRequest(&attr, net.get()) || !attr.vResult.getBool())
                    ++failures;
                else if (attr.vLow_size.get() != 100 + 37 * i)
                    ++mismatches;
            }
        });
    }
    for (std::thread& t : threads)
        t.join();

    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(mismatches.load(), 0);
    // One key exchange and one login for all of them, on one connection.
    EXPECT_EQ(sim->journal("GSK1").size(), 1u);
    EXPECT_EQ(sim->journal("L100").size(), 1u);
    // 8 threads with 15 rounds each make 120 requests, none missing and none sent twice.
    EXPECT_EQ(sim->journal("MAC5").size(), static_cast<size_t>(kThreads * kRounds));
    std::vector<int> all = connIds();
    std::set<int> ids(all.begin(), all.end());
    EXPECT_EQ(ids.size(), 1u);
}

// A response field whose reading waits until the test lets it go on.
class HeldField : public drelTransfer::Var {
public:
    void setData(drelTransfer::PacketData*) override {
        reached.set_value();
        released.wait();
    }
    void genPacket(drelTransfer::PacketData*) override {}
    void walk(drelTransfer::FieldWalker&) override {}
    drelTransfer::VarType type() override { return drelTransfer::varInt; }

    std::promise<void> reached;
    std::shared_future<void> released;
};

// An answer left in the message's own frame is read once the connection is
// free: while it is still being read, the next exchange goes out and comes
// back on the same connection, and both answers come out whole.
TEST_F(SharedConnection, AnAnswerReadAfterTheExchangeDoesNotHoldUpTheNext) {
    sim->writeFile("a.bin", std::string(10, 'x'));
    std::unique_ptr<Network> net = connection();
    std::promise<void> release;
    HeldField field;
    field.released = release.get_future().share();
    std::future<void> reached = field.reached.get_future();

    drelTransfer::FrameBuffer reply;
    TRGetAttr held;
    held.vPath = "/a.bin";
    held.setRecord();
    held.setRes(&field, nullptr);
    held.replyFrame = &reply;
    // The async policy forces a thread of its own; a deferred call would not start before get(),
    // and the wait below would time out.
    std::future<bool> first = std::async(std::launch::async, [&] { return net->request(&held, true, true); });
    // From here on the first answer is known to be in the middle of being read, which is the state
    // the second request has to get past.
    ASSERT_EQ(reached.wait_for(std::chrono::seconds(60)), std::future_status::ready);

    TRGetAttr next;
    next.vPath = "/a.bin";
    std::future<bool> second = std::async(std::launch::async, [&] { return net->request(&next, true, true); });
    // The outcome is only stored here and checked after the release. Leaving the test before
    // set_value would keep the first thread blocked, and the destructor of its future would wait
    // for it forever. The 60 seconds are used up only on failure.
    bool overtook = second.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    release.set_value();
    EXPECT_TRUE(overtook) << "the second exchange waited for the first answer to be read";
    EXPECT_TRUE(second.get());
    EXPECT_TRUE(first.get());
    EXPECT_TRUE(next.vResult.getBool());
    EXPECT_EQ(next.vLow_size.get(), 10);
    // The held answer must still be whole, although another reply came in on the connection while
    // it was being read.
    EXPECT_TRUE(held.vResult.getBool());
    EXPECT_EQ(held.vLow_size.get(), 10);
    EXPECT_EQ(sim->journal("MAC5").size(), 2u);
}

struct PoolOrderCase {
    const char* name;
    int amount;
    std::vector<int> expected;   // index of the connection each getNet returns; -1 null
};

// The expected lists run past the amount to show the wrap: with three connections, the fourth call
// returns the first one again. An empty pool gives null on each call.
TEST(ConnectionPool, HandsOutItsConnectionsInTurn) {
    const std::vector<PoolOrderCase> cases = {
        {"one connection", 1, {0, 0, 0, 0}},
        {"three connections", 3, {0, 1, 2, 0, 1, 2, 0}},
        {"no connection", 0, {-1, -1}},
    };
    for (const PoolOrderCase& c : cases) {
        SCOPED_TRACE(c.name);
        NetworkPackage pool(c.amount, "127.0.0.1", 1, kUser, kPassword, kCorporation, kFolder, kClientVersion,
                            kMountpoint);
        EXPECT_EQ(pool.netAmount, c.amount);
        // The pool's own list fixes which connection each expected index means, so the check
        // covers the order and not just the variety.
        std::vector<Network*> made;
        for (size_t i = 0; i < pool.nets.getCount(); ++i)
            made.push_back(pool.nets.getAt(i));
        for (size_t i = 0; i < c.expected.size(); ++i) {
            Network* net = pool.getNet();
            if (c.expected[i] < 0)
                EXPECT_EQ(net, nullptr) << "call " << i;
            else
                EXPECT_EQ(net, made.at(static_cast<size_t>(c.expected[i]))) << "call " << i;
        }
        for (Network* net : made) {
            EXPECT_STREQ(net->serverAddress.get(), "127.0.0.1");
            EXPECT_STREQ(net->pwd.get(), kPassword);
            EXPECT_STREQ(net->mountpoint.get(), kMountpoint);
            // Neither building the pool nor taking from it opens a connection, so the test needs
            // no server behind the address.
            EXPECT_FALSE(net->connected);
        }
    }
}

// 6 threads with 300 takes each make 1800 calls, so each of the three connections must come up
// exactly 600 times. A turn lost or given twice between threads would upset these equal shares.
TEST(ConnectionPool, ThreadsTakingConnectionsShareThemOutEvenly) {
    constexpr int kThreads = 6;
    constexpr int kTakes = 300;
    NetworkPackage pool(3, "127.0.0.1", 1, kUser, kPassword, kCorporation, kFolder, kClientVersion, kMountpoint);
    // Each thread counts in a map of its own, so no lock is needed; the maps are added up only
    // after the join.
    std::vector<std::map<Network*, int>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            for (int n = 0; n < kTakes; ++n)
                ++seen[static_cast<size_t>(i)][pool.getNet()];
        });
    for (std::thread& t : threads)
        t.join();
    std::map<Network*, int> total;
    for (const auto& m : seen)
        for (const auto& e : m)
            total[e.first] += e.second;
    ASSERT_EQ(total.size(), 3u);
    for (const auto& e : total) {
        EXPECT_NE(e.first, nullptr);
        EXPECT_EQ(e.second, kThreads * kTakes / 3);
    }
}

class PoolOnAppliance : public NetTest {
protected:
    // The timings are set before the pool is handed to the test, so they are in place before the
    // first request.
    std::unique_ptr<NetworkPackage> pool(int amount) {
        std::unique_ptr<NetworkPackage> p(new NetworkPackage(amount, "127.0.0.1", static_cast<unsigned>(sim->port()),
                                                             kUser, kPassword, kCorporation, kFolder, kClientVersion,
                                                             kMountpoint));
        p->setTimings(testTimings());
        return p;
    }

    // True only if the exchange succeeded and the reply itself says true. On a connection that is
    // not logged in, the request brings the login with it, which the tests below use to trigger
    // one.
    static bool ask(Network* net) {
        TRIsFreezeFolder msg;
        msg.vPath = "/";
        return drelTransfer::tryRequest(&msg, net) && msg.vResult.getBool();
    }
};

TEST_F(PoolOnAppliance, ResetKeepsLoginsAndTakesEffectAfterTheNextReset) {
    std::unique_ptr<NetworkPackage> p = pool(2);
    Network* first = p->getNet();
    Network* second = p->getNet();
    ASSERT_NE(first, second);
    ASSERT_TRUE(ask(first));
    ASSERT_TRUE(ask(second));
    EXPECT_EQ(sim->journal("L100").size(), 2u);

    // New credentials do not disturb connections already in use: both stay logged in, and the next
    // two requests go out as bare KIFF with no login before them.
    p->reset("127.0.0.1", static_cast<unsigned>(sim->port()), "bob", "new-pw", kCorporation, kFolder,
             kClientVersion);
    EXPECT_TRUE(first->connected && first->logined);
    EXPECT_TRUE(second->connected && second->logined);
    EXPECT_STREQ(first->mountpoint.get(), kMountpoint);
    sim->clearJournal();
    ASSERT_TRUE(ask(p->getNet()));
    ASSERT_TRUE(ask(p->getNet()));
    EXPECT_EQ(join(sim->codes()), "KIFF KIFF");

    // Idle mode makes the next request start over with key exchange and login, and only that login
    // carries the id and password given to reset.
    first->setIdleMode();
    sim->clearJournal();
    ASSERT_TRUE(ask(first));
    EXPECT_EQ(join(sim->codes()), "GSK1 L100 RCID KIFF");
    std::vector<simtest::Json> logins = sim->journal("L100");
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0]["fields"]["vId"].str(), "bob");
    EXPECT_EQ(logins[0]["fields"]["vPlainPwd"].str(), "new-pw");
}

// One thread keeps switching between two accounts while the other logs in again and again. Every
// login must carry an id and a password from the same account, never the id of one with the
// password of the other.
TEST_F(PoolOnAppliance, LoginsWhileTheSettingsAreRewrittenSendMatchingCredentials) {
    std::unique_ptr<NetworkPackage> p = pool(1);
    Network* net = p->getNet();
    std::atomic<bool> done{false};
    std::thread rewriter([&] {
        for (int n = 0; !done.load(); ++n) {
            bool odd = (n & 1) != 0;
            p->reset("127.0.0.1", static_cast<unsigned>(sim->port()), odd ? "user-one" : "user-two",
                     odd ? "password-one" : "password-two", kCorporation, kFolder, kClientVersion);
        }
    });
    int ok = 0;
    for (int round = 0; round < 5; ++round) {
        // Forces a new login in each round, which is why five rounds must leave exactly five L100
        // entries.
        net->setIdleMode();
        ok += ask(net) ? 1 : 0;
    }
    // The rewriter is stopped and joined before any check, because leaving the test with a thread
    // still joinable would end the program.
    done = true;
    rewriter.join();
    EXPECT_EQ(ok, 5);

    // The pool's starting account belongs to the allowed pairs, since the first login may happen
    // before the first reset.
    const std::map<std::string, std::string> pairs = {
        {kUser, kPassword}, {"user-one", "password-one"}, {"user-two", "password-two"}};
    std::vector<simtest::Json> logins = sim->journal("L100");
    EXPECT_EQ(logins.size(), 5u);
    for (const simtest::Json& l : logins) {
        std::string id = l["fields"]["vId"].str();
        // Stops at an unknown id, for which at() on the next line would throw.
        ASSERT_EQ(pairs.count(id), 1u) << id;
        EXPECT_EQ(l["fields"]["vPlainPwd"].str(), pairs.at(id));
    }
}

} // namespace
} // namespace nettest
