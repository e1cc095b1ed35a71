// How a connection copes with appliances that misbehave: replies in pieces,
// with extra bytes, late, never, cut off, with impossible length words or
// too large to take, a connection closed or reset between two requests, a
// broken key exchange, a refused login, and with nothing listening at all.
#include <sys/socket.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "NetFixture.h"

namespace nettest {
namespace {

using drelTransfer::TRGetAttr;
using drelTransfer::TRGetPublicKey;
using drelTransfer::TRIsFreezeFolder;
using drelTransfer::ExchangeFailure;
using drelTransfer::TRProtectSwitch;
using drelTransfer::TRResetWorm;
using drelTransfer::TRWriteFile;
using Clock = std::chrono::steady_clock;

TEST(ConnectionWithoutAppliance, NothingListeningMakesThreeAttemptsWithPausesAndFails) {
    unsigned int port = simtest::closedPort();
    Network net("127.0.0.1", port, kUser, kPassword, kCorporation, kFolder, kClientVersion,
                kMountpoint);
    net.setTimings(testTimings());

    for (bool login : {true, false}) {
        SCOPED_TRACE(login ? "tryRequest" : "tryRequestNonLogin");
        TRIsFreezeFolder msg;
        msg.vPath = "/";
        Clock::time_point start = Clock::now();
        bool sent = login ? drelTransfer::tryRequest(&msg, &net) : drelTransfer::tryRequestNonLogin(&msg, &net);
        long long took = msSince(start);
        EXPECT_FALSE(sent);
        EXPECT_EQ(net.lastFailure(), ExchangeFailure::notSent);
        // Three refused connects, each followed by a 200 ms pause.
        EXPECT_GE(took, 3 * 200);
        EXPECT_LT(took, 10000);
        EXPECT_FALSE(net.connected);
        EXPECT_TRUE(net.requiredUpdateClientIdentity);
        EXPECT_FALSE(msg.vResult.getBool());
        EXPECT_STREQ(msg.vResultText.get(), "Can't connect with the server");
    }
}

class ConnectionFaults : public NetTest {
protected:
    void SetUp() override {
        NetTest::SetUp();
        sim->writeFile("a.bin", std::string(1234, 'a'));
        sim->writeFile("b.bin", std::string(4321, 'b'));
    }

    // A logged-in connection.
    std::unique_ptr<Network> loggedIn() {
        std::unique_ptr<Network> net = connection();
        TRIsFreezeFolder msg;
        msg.vPath = "/";
        EXPECT_TRUE(drelTransfer::tryRequest(&msg, net.get()));
        EXPECT_TRUE(net->logined);
        sim->clearJournal();
        return net;
    }

    // The size the appliance reports for a file, through one direct exchange.
    static long long sizeOf(Network* net, const char* path, bool* sent) {
        TRGetAttr attr;
        attr.vPath = path;
        *sent = net->request(&attr, true, true);
        return attr.vResult.getBool() ? static_cast<long long>(attr.vLow_size.get()) : -1;
    }
};

struct ReplyFault {
    const char* name;
    const char* kind;
    const char* params;
    long long minMs;          // the exchange takes at least this long
    size_t attempts;          // MAC5 requests the appliance sees
};

TEST_F(ConnectionFaults, ReplyFaultsThatTheExchangeSurvives) {
    const std::vector<ReplyFault> cases = {
        {"reply in pieces of 2 and 3 bytes, then the rest", "split", R"({"pieces": [2, 3], "pause": 0.2})", 400, 1},
        // The real 2 s waits expire twice before the answer comes.
        {"reply after 5 seconds", "delay", R"({"seconds": 5})", 5000, 1},
        {"connection closed in the middle of the reply", "close_mid", R"({"bytes": 6})", 200, 2},
        {"connection closed instead of a reply", "close_before", "{}", 200, 2},
    };
    for (const ReplyFault& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<Network> net = loggedIn();
        sim->fault("MAC5", c.kind, 1, c.params);

        TRGetAttr attr;
        attr.vPath = "/a.bin";
        Clock::time_point start = Clock::now();
        ASSERT_TRUE(drelTransfer::tryRequest(&attr, net.get()));
        EXPECT_GE(msSince(start), c.minMs);
        EXPECT_TRUE(attr.vResult.getBool());
        EXPECT_EQ(attr.vLow_size.get(), 1234);
        EXPECT_EQ(sim->journal("MAC5").size(), c.attempts);

        // The stream is clean afterwards: the next reply is the next request's.
        bool sent = false;
        EXPECT_EQ(sizeOf(net.get(), "/b.bin", &sent), 4321);
        EXPECT_TRUE(sent);
    }
}

struct LengthCase {
    const char* name;
    long long value;
    ExchangeFailure failure;
};

TEST_F(ConnectionFaults, ImpossibleLengthWordsAreNeitherTrustedNorReadPast) {
    const std::vector<LengthCase> cases = {
        {"length word 0", 0, ExchangeFailure::malformedReply},
        {"length word 5, below the header", 5, ExchangeFailure::malformedReply},
        {"length word 0xFFFFFFF0", 0xFFFFFFF0LL, ExchangeFailure::malformedReply},
        {"length word just above the bound", static_cast<long long>(Network::maxResponseFrameLength) + 1,
         ExchangeFailure::malformedReply},
    };
    for (const LengthCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<Network> net = loggedIn();
        // A limit that a wait for the announced bytes would run into.
        NetworkTimings t = testTimings();
        t.exchangeLimitMs = 8000;
        net->setTimings(t);
        sim->fault("MAC5", "bad_length", 1, "{\"value\": " + std::to_string(c.value) + "}");

        TRGetAttr attr;
        attr.vPath = "/a.bin";
        resetLargestArrayAllocation();
        Clock::time_point start = Clock::now();
        ExchangeFailure failure = ExchangeFailure::none;
        bool sent = net->request(&attr, true, true, &failure);
        long long took = msSince(start);
        size_t largest = largestArrayAllocation();

        EXPECT_FALSE(sent);
        EXPECT_EQ(exchangeFailureName(failure), std::string(exchangeFailureName(c.failure)));
        EXPECT_LT(took, 4000);
        EXPECT_LT(largest, static_cast<size_t>(Network::maxResponseFrameLength));
        EXPECT_FALSE(attr.vResult.getBool());
        EXPECT_EQ(attr.vLow_size.get(), 0);
        // The rest of that frame must never be read as a later reply.
        EXPECT_FALSE(net->connected);
        EXPECT_FALSE(net->logined);

        bool again = false;
        EXPECT_EQ(sizeOf(net.get(), "/b.bin", &again), 4321);
        EXPECT_TRUE(again);
    }
}

struct MalformedCase {
    const char* name;
    const char* kind;
    const char* params;
};

// A MAC5 answer is 41 bytes: the header, the result "1" (3 bytes), an empty
// text (2) and seven 32-bit numbers. Each case leaves the rest of the real
// frame, or bytes behind it, in the stream, where they must never be read as
// a reply. A length word that ends between two fields gives a sound frame,
// but the bytes behind it in the same read put the stream out of step.
TEST_F(ConnectionFaults, AMalformedReplyEndsItsConnectionAndIsNotSentAgain) {
    const std::vector<MalformedCase> cases = {
        {"length word ending right after the result text", "bad_length", R"({"value": 13})"},
        {"length word ending right after the first number", "bad_length", R"({"value": 17})"},
        {"length word ending inside the second number", "bad_length", R"({"value": 19})"},
        {"length word ending inside the result text", "bad_length", R"({"value": 10})"},
        {"the code of another request", "other_code", R"({"as": "MAC6"})"},
        {"reply followed by 10 extra bytes", "trailing", R"({"bytes": 10})"},
    };
    for (const MalformedCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<Network> net = loggedIn();
        sim->fault("MAC5", c.kind, 1, c.params);

        TRGetAttr attr;
        attr.vPath = "/a.bin";
        ExchangeFailure failure = ExchangeFailure::none;
        EXPECT_FALSE(drelTransfer::tryRequest(&attr, net.get(), &failure));
        EXPECT_EQ(exchangeFailureName(failure), std::string("malformedReply"));
        EXPECT_FALSE(attr.vResult.getBool());
        // The appliance may have carried it out: it went out once.
        EXPECT_EQ(sim->journal("MAC5").size(), 1u);
        EXPECT_FALSE(net->connected);

        bool again = false;
        EXPECT_EQ(sizeOf(net.get(), "/b.bin", &again), 4321);
        EXPECT_TRUE(again);
    }
}

struct UntakableCase {
    const char* name;
    long long lengthWord;     // the answer's length word; -1: its own
    size_t refusedFrom;       // array allocations refused from this size on; 0: none
    ExchangeFailure failure;
};

// A reply the client cannot take (announced above the largest frame, or no
// memory for it) leaves the stream out of step, as a malformed one does: the
// connection goes, and the request, which the appliance may have carried out,
// goes out once. A frame of exactly the largest length is read as any other.
TEST_F(ConnectionFaults, AReplyTooLargeToTakeEndsItsConnectionAndIsNotSentAgain) {
    // R101's answer of n bytes is a frame of n + 21: the header (8), the
    // result (3) and its empty text (2), the data's block (4 + n) and its
    // count (4).
    const size_t size = Network::maxResponseFrameLength - 21;
    sim->writeFile("big.bin", std::string(size, 'z'));
    const long long largest = static_cast<long long>(Network::maxResponseFrameLength);
    const std::vector<UntakableCase> cases = {
        {"a frame of exactly the largest length", -1, 0, ExchangeFailure::none},
        {"length word one above the largest frame", largest + 1, 0, ExchangeFailure::malformedReply},
        {"length word 0xFFFFFFFF", 0xFFFFFFFFLL, 0, ExchangeFailure::malformedReply},
        {"no memory for a frame of the largest length", -1, Network::maxResponseFrameLength,
         ExchangeFailure::malformedReply},
    };
    for (const UntakableCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<Network> net = loggedIn();
        drelTransfer::TROpenFile open;
        open.vPath = "/big.bin";
        open.vReadOnly = true;
        open.vExistOnly = true;
        ASSERT_TRUE(drelTransfer::tryRequest(&open, net.get()));
        ASSERT_TRUE(open.vResult.getBool());
        sim->clearJournal();
        // Armed for every attempt there could be.
        if (c.lengthWord >= 0)
            sim->fault("R101", "bad_length", 3, "{\"value\": " + std::to_string(c.lengthWord) + "}");

        drelTransfer::TRReadFile read;
        read.vHandle.set(open.vHandle.get());
        read.vPosLow = 0L;
        read.vPosHigh = 0L;
        read.vBytesToRead = static_cast<unsigned long>(size);
        ExchangeFailure failure = ExchangeFailure::notSent;
        bool sent;
        {
            RefusedArrayAllocations refusal(c.refusedFrom);
            sent = drelTransfer::tryRequest(&read, net.get(), &failure);
        }
        EXPECT_STREQ(exchangeFailureName(failure), exchangeFailureName(c.failure));
        EXPECT_EQ(sim->journal("R101").size(), 1u);
        if (c.failure == ExchangeFailure::none) {
            EXPECT_TRUE(sent);
            EXPECT_TRUE(read.vResult.getBool());
            EXPECT_EQ(static_cast<size_t>(read.vBytesRead.get()), size);
            olvo::byteArrRef* got = read.vBuffer.get();
            ASSERT_NE(got, nullptr);
            EXPECT_EQ(got->length, size);
            EXPECT_TRUE(net->connected);
        } else {
            EXPECT_FALSE(sent);
            EXPECT_FALSE(read.vResult.getBool());
            EXPECT_FALSE(net->connected);
        }
        sim->clearFaults();

        // Nothing of that frame is read as a later reply.
        bool again = false;
        EXPECT_EQ(sizeOf(net.get(), "/b.bin", &again), 4321);
        EXPECT_TRUE(again);
    }
}

struct CursorCase {
    const char* name;
    const char* code;
    size_t sent;   // requests of that code the appliance sees
};

// A reply lost after the appliance carried the request out: a listing's
// next-entry request would move the cursor again, so it goes out once; any
// other request is sent again.
TEST_F(ConnectionFaults, ARequestThatMovesACursorIsNeverSentTwice) {
    const std::vector<CursorCase> cases = {
        {"F102 moves the listing's cursor", "F102", 1},
        {"MAC5 is sent again", "MAC5", 2},
    };
    for (const CursorCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<Network> net = loggedIn();
        drelTransfer::TRFindFirstFile first;
        first.vDir = "/";
        first.vFind = "*";
        ASSERT_TRUE(drelTransfer::tryRequest(&first, net.get()));
        ASSERT_TRUE(first.vFound.getBool());
        sim->fault(c.code, "close_before", 1, R"({"run": true})");

        drelTransfer::TRFindNextFile next;
        next.vHandle = first.vHandle.get();
        TRGetAttr attr;
        attr.vPath = "/a.bin";
        drelTransfer::TR* tr = std::string(c.code) == "F102" ? static_cast<drelTransfer::TR*>(&next) : &attr;
        ExchangeFailure failure = ExchangeFailure::none;
        bool sent = drelTransfer::tryRequest(tr, net.get(), &failure);
        EXPECT_EQ(sent, c.sent > 1);
        EXPECT_EQ(sim->journal(c.code).size(), c.sent);
        if (!sent) {
            EXPECT_EQ(exchangeFailureName(failure), std::string("connectionLost"));
        }
    }
}

enum class Sender { tryRequest, singleRequest };

struct ClosedCase {
    const char* name;
    const char* before;    // the request whose answer the appliance closes behind
    const char* code;      // the request that finds the connection closed
    Sender sender;
    const char* ending;    // fault parameter: close_after or reset_after
};

// The appliance closes (or resets) the connection behind an answer. The next
// request finds it closed before it goes: the connection is made anew within
// the same call and the request goes out once, on the new one, with no pause
// between attempts (one far above the renewal here) and no attempt spent: a
// listing's next entry and the data path's single request go too.
TEST_F(ConnectionFaults, AConnectionTheApplianceClosedIsMadeAnewBeforeTheNextRequest) {
    const std::vector<ClosedCase> cases = {
        {"closed, then an attribute request", "KIFF", "MAC5", Sender::tryRequest, "close_after"},
        {"closed, then a listing's next entry", "F101", "F102", Sender::tryRequest, "close_after"},
        {"closed, then a read of the data path", "O101", "R101", Sender::singleRequest, "close_after"},
        {"reset, then an attribute request", "KIFF", "MAC5", Sender::tryRequest, "reset_after"},
        {"reset, then a listing's next entry", "F101", "F102", Sender::tryRequest, "reset_after"},
        {"reset, then a read of the data path", "O101", "R101", Sender::singleRequest, "reset_after"},
    };
    for (const ClosedCase& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t connectionsBefore = sim->connections().size();
        std::unique_ptr<Network> net = loggedIn();
        NetworkTimings t = testTimings();
        t.retryPauseMs = 20000;
        net->setTimings(t);
        sim->fault(c.before, "delay", 1, std::string("{\"seconds\": 0, \"") + c.ending + "\": true}");

        TRIsFreezeFolder frozen;
        frozen.vPath = "/";
        drelTransfer::TRFindFirstFile first;
        first.vDir = "/";
        first.vFind = "*";
        drelTransfer::TROpenFile open;
        open.vPath = "/a.bin";
        open.vReadOnly = true;
        open.vExistOnly = true;
        drelTransfer::TR* before = std::string(c.before) == "KIFF"   ? static_cast<drelTransfer::TR*>(&frozen)
                                   : std::string(c.before) == "F101" ? static_cast<drelTransfer::TR*>(&first)
                                                                     : static_cast<drelTransfer::TR*>(&open);
        ASSERT_TRUE(drelTransfer::tryRequest(before, net.get()));
        ASSERT_EQ(net->connectCount(), 1u);
        std::vector<simtest::Json> answered = sim->journal(c.before);
        ASSERT_EQ(answered.size(), 1u);
        const long long oldConn = answered[0]["conn"].integer();
        // The close (a FIN, or the reset) has reached the client.
        pollfd p{net->sock->getSock(), POLLRDHUP, 0};
        ASSERT_EQ(::poll(&p, 1, 20000), 1);
        sim->clearJournal();

        TRGetAttr attr;
        attr.vPath = "/a.bin";
        drelTransfer::TRFindNextFile next;
        next.vHandle = first.vHandle.get();
        drelTransfer::TRReadFile read;
        read.vHandle.set(open.vHandle.get());
        read.vPosLow = 0L;
        read.vPosHigh = 0L;
        read.vBytesToRead = 100UL;
        drelTransfer::TR* tr = std::string(c.code) == "MAC5"   ? static_cast<drelTransfer::TR*>(&attr)
                               : std::string(c.code) == "F102" ? static_cast<drelTransfer::TR*>(&next)
                                                               : static_cast<drelTransfer::TR*>(&read);
        ExchangeFailure failure = ExchangeFailure::notSent;
        Clock::time_point start = Clock::now();
        bool sent = c.sender == Sender::tryRequest ? drelTransfer::tryRequest(tr, net.get(), &failure)
                                                   : net->request(tr, true, true, &failure);
        long long took = msSince(start);

        EXPECT_TRUE(sent);
        EXPECT_STREQ(exchangeFailureName(failure), "none");
        EXPECT_LT(took, t.retryPauseMs);
        // Once, on the new connection, after its key exchange and login.
        EXPECT_EQ(sim->journal(c.code).size(), 1u);
        EXPECT_EQ(join(sim->codes()), std::string("GSK1 L100 RCID ") + c.code);
        std::vector<int> ids = connIds();
        EXPECT_FALSE(ids.empty());
        if (!ids.empty()) {
            EXPECT_NE(ids.front(), oldConn);
            EXPECT_EQ(std::count(ids.begin(), ids.end(), ids.front()), static_cast<long>(ids.size()));
        }
        EXPECT_EQ(net->connectCount(), 2u);
        EXPECT_EQ(sim->connections().size(), connectionsBefore + 2);
        if (tr == &attr) {
            EXPECT_EQ(attr.vLow_size.get(), 1234);
        } else if (tr == &next) {
            EXPECT_TRUE(next.vFound.getBool());
            EXPECT_STREQ(next.vName.get(), "b.bin");
        } else {
            EXPECT_TRUE(read.vResult.getBool());
            EXPECT_EQ(read.vBytesRead.get(), 100);
        }
        sim->clearFaults();
    }
}

struct SilenceCase {
    const char* name;
    const char* kind;
    const char* params;
};

TEST_F(ConnectionFaults, AnApplianceThatStopsAnsweringIsGivenUpAndItsLateAnswerNeverRead) {
    const std::vector<SilenceCase> cases = {
        {"no byte of the reply in time", "delay", R"({"seconds": 5})"},
        {"the reply stops after 6 bytes", "split", R"({"pieces": [6], "pause": 5})"},
    };
    for (const SilenceCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<Network> net = loggedIn();
        NetworkTimings t = testTimings();
        t.exchangeLimitMs = 1000;
        net->setTimings(t);
        sim->fault("MAC5", c.kind, 1, c.params);

        Clock::time_point start = Clock::now();
        bool sent = false;
        EXPECT_EQ(sizeOf(net.get(), "/a.bin", &sent), -1);
        long long took = msSince(start);
        EXPECT_FALSE(sent);
        // Given up at the limit, well before the late reply (5 s) arrives,
        // with room for a loaded machine.
        EXPECT_GE(took, 1000);
        EXPECT_LT(took, 4500);
        EXPECT_FALSE(net->connected);

        // Asked again while the late answer (1234) is on its way: the reply
        // read is this request's own.
        bool again = false;
        EXPECT_EQ(sizeOf(net.get(), "/b.bin", &again), 4321);
        EXPECT_TRUE(again);
        std::vector<int> ids = connIds();
        ASSERT_GE(ids.size(), 2u);
        EXPECT_NE(ids.front(), ids.back());
    }
}

struct KeyCase {
    const char* name;
    const char* mode;
};

TEST_F(ConnectionFaults, AFailedKeyExchangePausesAndKeepsTheOldKey) {
    const std::vector<KeyCase> cases = {{"cipher text that does not decipher", "garbage"},
                                        {"deciphers to fewer than 16 bytes", "short"}};
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<Network> net = loggedIn();
        std::string oldKey = net->securityKey.get();
        ASSERT_EQ(oldKey.size(), 16u);
        net->setIdleMode();
        sim->fault("GSK1", "bad_key", 1, std::string("{\"mode\": \"") + c.mode + "\"}");

        TRIsFreezeFolder msg;
        msg.vPath = "/";
        Clock::time_point start = Clock::now();
        EXPECT_FALSE(net->request(&msg, true, true));
        EXPECT_GE(msSince(start), 1000);
        EXPECT_EQ(std::string(net->securityKey.get()), oldKey);
        // Connected, without a new key, not logged in; nothing else went out.
        EXPECT_TRUE(net->connected);
        EXPECT_FALSE(net->logined);
        EXPECT_EQ(join(sim->codes()), "GSK1");
    }
}

TEST_F(ConnectionFaults, AnEncipheredExchangeWithoutAKeyIsNeverSent) {
    std::unique_ptr<Network> net = connection();
    NetworkTimings t = testTimings();
    t.failedSetupPauseMs = 10;
    net->setTimings(t);
    sim->fault("GSK1", "bad_key", 1, R"({"mode": "garbage"})");

    // Enciphered both ways with request fields, and enciphered with an empty
    // request (only its answer would need the key).
    TRProtectSwitch sw;
    sw.vPasscode = "123456";
    sw.vOnoff = "on";
    TRGetPublicKey key0;
    EXPECT_FALSE(net->request(&sw, false, true));   // the key exchange fails
    ASSERT_TRUE(net->connected);
    ASSERT_TRUE(net->securityKey.isEmpty());
    for (drelTransfer::TR* tr : std::vector<drelTransfer::TR*>{&sw, &key0}) {
        SCOPED_TRACE(tr->name());
        EXPECT_FALSE(net->request(tr, false, true));   // connected, still no key
        EXPECT_EQ(join(sim->codes()), "GSK1");
    }

    // A plain message still goes out on that connection.
    TRIsFreezeFolder plain;
    plain.vPath = "/";
    EXPECT_TRUE(net->request(&plain, false, true));
    EXPECT_EQ(join(sim->codes()), "GSK1 KIFF");
}

TEST_F(ConnectionFaults, ARefusedLoginPausesAndSendsNothingElse) {
    sim->set(R"({"login": {"accept": false}})");
    std::unique_ptr<Network> net = connection();
    TRIsFreezeFolder msg;
    msg.vPath = "/";
    Clock::time_point start = Clock::now();
    EXPECT_FALSE(net->request(&msg, true, true));
    EXPECT_GE(msSince(start), 1000);
    EXPECT_TRUE(net->connected);
    EXPECT_FALSE(net->logined);
    EXPECT_EQ(join(sim->codes()), "GSK1 L100");
    std::vector<simtest::Json> logins = sim->journal("L100");
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_FALSE(logins[0]["result"].truth());

    // Accepted again: the same connection logs in without a new key exchange.
    sim->set(R"({"login": {"accept": true}})");
    sim->clearJournal();
    EXPECT_TRUE(net->request(&msg, true, true));
    EXPECT_TRUE(msg.vResult.getBool());
    EXPECT_EQ(join(sim->codes()), "L100 KIFF");
}

TEST_F(ConnectionFaults, APeerThatResetsWhileAFrameIsSentFailsTheExchangeOnly) {
    // The appliance drops any frame above this size after its length word,
    // while most of the frame is still being sent. (It reads the bound before
    // it waits for a frame, so it is set before the connection is made.)
    sim->set(R"({"max_frame": 4096})");
    std::unique_ptr<Network> net = loggedIn();
    std::vector<unsigned char> data(3 * 1024 * 1024, 0x5a);
    TRWriteFile write;
    write.vHandle.set(1LL);
    write.vBuffer.set(data.data(), data.size());
    write.vBytesToWrite = static_cast<int>(data.size());
    EXPECT_FALSE(net->request(&write, true, true));

    // The process is still here; a retrying request gets through again.
    sim->set(R"({"max_frame": 67108864})");
    EXPECT_EQ(sim->journal("W101").size(), 0u);
    TRGetAttr attr;
    attr.vPath = "/a.bin";
    EXPECT_TRUE(drelTransfer::tryRequest(&attr, net.get()));
    EXPECT_EQ(attr.vLow_size.get(), 1234);
}

struct SlowReplyCase {
    const char* name;
    const char* code;          // the request whose reply is late or missing
    const char* kind;
    const char* params;
    bool freshConnection;      // the exchange starts with connect, key exchange and login
    ExchangeFailure failure;
    size_t faultedFrames;      // requests of that code the appliance sees
    size_t resetFrames;        // KSRW requests the appliance sees
};

// A request that went out whole and whose reply did not come within the
// limit may have been carried out (the appliance resets before it answers):
// it is never sent again. A closed connection is still retried.
TEST_F(ConnectionFaults, ARequestWhoseReplyIsLateIsNeverSentAgain) {
    const std::vector<SlowReplyCase> cases = {
        {"factory reset answered after the limit", "KSRW", "delay", R"({"seconds": 8})", false,
         ExchangeFailure::replyTimedOut, 1, 1},
        {"factory reset answered in part, the rest after the limit", "KSRW", "split",
         R"({"pieces": [6], "pause": 8})", false, ExchangeFailure::replyTimedOut, 1, 1},
        {"key exchange answered after the limit", "GSK1", "delay", R"({"seconds": 8})", true,
         ExchangeFailure::replyTimedOut, 1, 0},
        {"login answered after the limit", "L100", "delay", R"({"seconds": 8})", true,
         ExchangeFailure::replyTimedOut, 1, 0},
        {"connection closed instead of the reply: attempted three times", "KSRW", "close_before", "{}", false,
         ExchangeFailure::connectionLost, 3, 3},
    };
    for (const SlowReplyCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<Network> net = c.freshConnection ? connection() : loggedIn();
        sim->clearJournal();
        NetworkTimings t = testTimings();
        t.exchangeLimitMs = 2000;
        net->setTimings(t);
        // Armed for every attempt there could be.
        sim->fault(c.code, c.kind, 3, c.params);

        TRResetWorm reset;
        reset.vPasscode = "123456";
        ExchangeFailure failure = ExchangeFailure::none;
        Clock::time_point start = Clock::now();
        bool sent = drelTransfer::tryRequest(&reset, net.get(), &failure);
        long long took = msSince(start);

        EXPECT_FALSE(sent);
        EXPECT_EQ(drelTransfer::exchangeFailureName(failure), drelTransfer::exchangeFailureName(c.failure));
        EXPECT_EQ(drelTransfer::exchangeFailureName(net->lastFailure()),
                  drelTransfer::exchangeFailureName(c.failure));
        EXPECT_EQ(sim->journal(c.code).size(), c.faultedFrames);
        EXPECT_EQ(sim->journal("KSRW").size(), c.resetFrames);
        EXPECT_FALSE(net->connected);
        if (c.failure == ExchangeFailure::replyTimedOut) {
            // Given up once, at the limit; three waits and their pauses would
            // take 6.4 s. (A fresh connection adds its key pair to the time,
            // which a loaded sanitizer build may stretch: its frame counts
            // show the same.)
            EXPECT_GE(took, 2000);
            if (!c.freshConnection) {
                EXPECT_LT(took, 6000);
            }
        }
        sim->clearFaults();
    }
}

} // namespace
} // namespace nettest

namespace nettest {
namespace {

// A request that moves a listing's cursor goes out at most once; but one
// whose own frame never went out, because the connection was lost in the
// key exchange or the login before it, is sent on the next attempt.
TEST_F(ConnectionFaults, ACursorRequestLostBeforeItsOwnFrameGoesOnTheNextAttempt) {
    for (const char* step : {"GSK1", "L100"}) {
        SCOPED_TRACE(step);
        std::unique_ptr<Network> net = loggedIn();
        drelTransfer::TRFindNextFile next;
        ASSERT_TRUE(next.movesCursor());
        next.vHandle = 1L;
        net->setIdleMode();
        sim->fault(step, "close_before", 1);
        ExchangeFailure failure = ExchangeFailure::notSent;
        EXPECT_TRUE(drelTransfer::tryRequest(&next, net.get(), &failure));
        EXPECT_STREQ(exchangeFailureName(failure), "none");
        EXPECT_EQ(sim->journal("F102").size(), 1u);
        EXPECT_TRUE(next.requestSent);
        sim->clearFaults();
    }
}

} // namespace
} // namespace nettest
