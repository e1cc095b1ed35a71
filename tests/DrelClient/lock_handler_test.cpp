// The session registry and the lock requests: the JSON texts of the lock
// answers, registration and lookups against the simulated appliance, and
// the bounded wait for a session that is still being reported.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Bridge.h"
#include "Common.h"
#include "LockHandler.h"
#include "Network.h"
#include "SimFixture.h"
#include "SimHarness.h"
#include "olvo/log.h"

namespace {

using drelTransfer::LockHandler;
using drelTransfer::Network;

using simtest::closedPort;
using simtest::logFolder;
using simtest::logText;

// Null reads as an empty string here, so a comparison through this helper cannot tell the two
// apart. Where the difference matters, the tests compare with nullptr directly.
std::string text(const char* s) { return s != nullptr ? s : ""; }

// ---------------------------------------------------------------- answer texts

TEST(LockAnswerText, EveryKeySetIsWrittenExactly) {
    struct Row {
        const char* name;
        bool accepted;
        const char* owner;
        int lockResult;
        bool accessFile;
        bool rental;
        const char* expected;
    };
    // Passed as the last argument and matched exactly against the owner. A refusal with owner
    // "ws-17" gains the keys type and unlockable, one with "WS-17" does not, and an accepted
    // answer has neither of them.
    const char* me = "ws-17";
    // In the accepted rows only lock result 1 reads as locked; 0 and -3 do not. The keys rental
    // and local_path depend on an owner being present: "accepted, no owner" passes rental as true
    // and still expects no such key.
    const Row rows[] = {
        {"refused, no owner", false, "", 0, false, false, R"j({"result":false,"locked":false,"access_file":false})j"},
        {"refused ignores lock result and access flag", false, nullptr, 1, true, true,
         R"j({"result":false,"locked":false,"access_file":false})j"},
        {"refused, another owner", false, "Bob Stone(bob)", 0, false, false,
         R"j({"result":false,"locked":false,"access_file":false,"owner":"Bob Stone(bob)"})j"},
        {"refused, owner is this user id", false, "ws-17", 0, false, false,
         R"j({"result":false,"locked":false,"access_file":false,"owner":"ws-17","type":"general","unlockable":false})j"},
        {"refused, owner differs only in case", false, "WS-17", 0, false, false,
         R"j({"result":false,"locked":false,"access_file":false,"owner":"WS-17"})j"},
        {"accepted, no owner", true, "", 1, false, true, R"j({"result":true,"locked":true,"access_file":false})j"},
        {"accepted, with owner", true, "Ann(ann)", 1, true, true,
         R"j({"result":true,"locked":true,"access_file":true,"owner":"Ann(ann)","rental":true,"local_path":""})j"},
        {"accepted, own user id has no type", true, "ws-17", 1, false, false,
         R"j({"result":true,"locked":true,"access_file":false,"owner":"ws-17","rental":false,"local_path":""})j"},
        {"accepted, lock result 0", true, "", 0, false, false, R"j({"result":true,"locked":false,"access_file":false})j"},
        {"accepted, lock result negative", true, "", -3, true, false,
         R"j({"result":true,"locked":false,"access_file":true})j"},
        {"owner text with quote and backslash", true, "a\"b\\c", 1, false, false,
         R"j({"result":true,"locked":true,"access_file":false,"owner":"a\"b\\c","rental":false,"local_path":""})j"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The whole text is compared, so the order of the keys and the escaping of quotes and
        // backslashes count as well as the values.
        EXPECT_EQ(r.expected, text(LockHandler::lockAnswer(r.accepted, r.owner, r.lockResult, r.accessFile,
                                                           r.rental, me)));
    }
}

TEST(LockAnswerText, NoSessionRecordGivesResultOnly) {
    logFolder();
    LockHandler registry;
    // With no record at all the answer is shorter than a refusal by the appliance, which also
    // carries locked and access_file.
    EXPECT_EQ(R"j({"result":false})j", text(registry.lock("/local/f", "/f", true)));
    // Unlock without a record: a warning naming the path, and 0.
    EXPECT_EQ(0, registry.unlock('A', "/docs/plan.txt", false));
    EXPECT_NE(std::string::npos,
              logText().find("Can't found the serverInfo in order to unlock '/docs/plan.txt'"));
}

// ---------------------------------------------------------------- against the appliance

class SessionRegistry : public simtest::SimTest {
protected:
    // The timings are set before the base set-up runs, and so before a test body creates its first
    // registry.
    void SetUp() override {
        Network::setDefaultTimings(simtest::testTimings());
        SimTest::SetUp();
    }

    // Port 0 stands for the port of the simulated appliance. A default argument cannot call the
    // member function port(), so the body puts it in.
    void report(LockHandler& registry, char letter, const char* address = "127.0.0.1", unsigned int p = 0,
                const char* path = "/") {
        registry.reportMount(address, p != 0 ? p : port(), path, letter, "ws-17", "", "0", "0", "1.3");
    }

    std::vector<std::string> codes() { return sim->codes(); }

    // The list of codes is fetched anew on each call, so a later count includes the requests sent
    // since the one before.
    long countOf(const std::string& code) {
        long n = 0;
        for (const std::string& c : codes())
            n += c == code;
        return n;
    }
};

TEST_F(SessionRegistry, ReportRegistersOnceAndSendsTheMachineIdentity) {
    LockHandler registry;
    EXPECT_EQ(nullptr, registry.getFirstServerInfo());
    report(registry, 'A');

    std::vector<simtest::Json> l901 = sim->journal("L901");
    // The element access below needs exactly this one entry, so the test stops here otherwise and
    // prints the journal.
    ASSERT_EQ(1u, l901.size()) << sim->command("journal").dump();
    EXPECT_EQ(text(drelTransfer::Common::instance()->macAddress.get()), l901[0]["fields"]["vMacAddress"].str());
    EXPECT_EQ(text(drelTransfer::Common::instance()->machineName.get()), l901[0]["fields"]["vMachineName"].str());

    LockHandler::ServerInfo* rec = registry.findServerInfo('A');
    ASSERT_NE(nullptr, rec);
    EXPECT_EQ(rec, registry.getFirstServerInfo());
    EXPECT_EQ(l901[0]["reply"]["vSessionId"].str(), text(rec->getSessionId()));
    // Without this check the line above would also pass if the reply and the record both had an
    // empty session id.
    EXPECT_FALSE(text(rec->getSessionId()).empty());
    EXPECT_EQ("127.0.0.1", text(rec->serverIp.get()));
    EXPECT_EQ("ws-17", text(rec->userId.get()));

    // The same letter again, and another letter of the same appliance: no
    // second registration, one record holding both letters.
    report(registry, 'A');
    report(registry, 'C', "127.0.0.1", 0, "/c");
    // Three reports have been made by now, 'A' twice and 'C' once, and the count must still be 1.
    EXPECT_EQ(1, countOf("L901"));
    EXPECT_EQ(rec, registry.findServerInfo('C'));
    EXPECT_EQ(2u, rec->getDriverCount());
    EXPECT_EQ('A', rec->getDriver(0));
    EXPECT_EQ('C', rec->getDriver(1));
    EXPECT_EQ("/c", text(rec->getPath(1)));
    // Index 2 is one past the last letter. The accessors answer 0 and null there, so a caller may
    // probe beyond the end.
    EXPECT_EQ(0, rec->getDriver(2));
    EXPECT_EQ(nullptr, rec->getPath(2));

    // The same appliance by another name is another record.
    report(registry, 'D', "localhost");
    EXPECT_EQ(2, countOf("L901"));
    LockHandler::ServerInfo* byName = registry.findServerInfo('D');
    ASSERT_NE(nullptr, byName);
    EXPECT_NE(rec, byName);
    // The vector belongs to the caller, hence the unique_ptr. Its entries are the same record
    // pointers the lookups return, one for each record and not for each letter: 'A', 'C' and 'D'
    // give two entries.
    std::unique_ptr<olvo::vector<LockHandler::ServerInfo*, false>> all(registry.getServerInfos());
    ASSERT_EQ(2u, all->getCount());
    EXPECT_EQ(rec, all->getAt(0));
    EXPECT_EQ(byName, all->getAt(1));
    // The first record is that of the lowest letter.
    EXPECT_EQ(rec, registry.getFirstServerInfo());
}

TEST_F(SessionRegistry, FailedRegistrationKeepsARecordWithoutSession) {
    struct Row {
        const char* name;
        bool refuse;    // the appliance refuses L901
        bool unreachable;
    };
    const Row rows[] = {{"refused", true, false}, {"nothing listening", false, true}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        LockHandler registry;
        if (r.refuse)
            sim->fault("L901", "refuse", 3, R"j({"text": "No sessions today"})j");
        report(registry, 'A', "127.0.0.1", r.unreachable ? closedPort() : port());
        // A record exists even though the registration failed, so a non-null lookup is no proof of
        // a session. Code that needs one has to look at the session id as well.
        LockHandler::ServerInfo* rec = registry.getFirstServerInfo();
        ASSERT_NE(nullptr, rec);
        EXPECT_EQ(rec, registry.findServerInfo('A'));
        EXPECT_EQ("", text(rec->getSessionId()));
        // The lock request then goes out with the empty session id, or not at
        // all, and reads as refused.
        sim->clearJournal();
        // The local path is empty here and in later calls; the request is made all the same.
        std::string answer = text(registry.lock("", "/x.txt", false));
        if (r.unreachable) {
            EXPECT_EQ(R"j({"result":false,"locked":false,"access_file":false})j", answer);
        } else {
            // The request did reach the appliance, so its session field can be read from the
            // journal. If nothing had arrived, at(0) would throw and fail the test.
            EXPECT_EQ("", sim->journal("L801").at(0)["fields"]["vSessionID"].str());
        }
        // Both rows use the same simulated appliance, so a fault left in place would carry over
        // into the next one.
        sim->clearFaults();
    }
}

TEST_F(SessionRegistry, LockAndUnlockCarryPathAndSession) {
    LockHandler registry;
    report(registry, 'A');
    // Copied into a string so that the later requests can be compared with the id as it was at
    // registration.
    std::string session = text(registry.findServerInfo('A')->getSessionId());
    sim->clearJournal();

    // Held by this session: locked, with the appliance's owner text.
    EXPECT_EQ(R"j({"result":true,"locked":true,"access_file":false,"owner":"ws-17 (ws-17)","rental":true,"local_path":""})j",
              text(registry.lock("/home/u/k/f.txt", "/f.txt", true)));
    std::vector<simtest::Json> l801 = sim->journal("L801");
    ASSERT_EQ(1u, l801.size());
    // The appliance is sent the second argument of lock; the local path "/home/u/k/f.txt" is not
    // what vDir holds.
    EXPECT_EQ("/f.txt", l801[0]["fields"]["vDir"].str());
    EXPECT_EQ(session, l801[0]["fields"]["vSessionID"].str());

    // Another session asks for the same file: accepted, not locked, owner named.
    LockHandler other;
    // The second registry registers a session of its own under the same user id. The lock belongs
    // to the session and not to the user: the answer names "ws-17 (ws-17)" as owner and still says
    // locked is false.
    report(other, 'A');
    EXPECT_EQ(R"j({"result":true,"locked":false,"access_file":false,"owner":"ws-17 (ws-17)","rental":false,"local_path":""})j",
              text(other.lock("", "/f.txt", false)));

    // Refused by the appliance.
    sim->fault("L801", "refuse", 1, R"j({"text": "Locked elsewhere"})j");
    // The refusal text "Locked elsewhere" does not appear in the answer, and neither does an
    // owner.
    EXPECT_EQ(R"j({"result":false,"locked":false,"access_file":false})j", text(registry.lock("", "/g.txt", false)));

    // Unlock: the appliance's result passes through; a refusal is -1.
    sim->clearJournal();
    // The letter 'Z' was never reported, yet the unlock goes out with the session of the
    // registry's one record. An unknown letter is therefore no obstacle while a record exists.
    EXPECT_EQ(1, registry.unlock('Z', "/f.txt", true));
    std::vector<simtest::Json> l802 = sim->journal("L802");
    ASSERT_EQ(1u, l802.size());
    EXPECT_EQ("/f.txt", l802[0]["fields"]["vDir"].str());
    EXPECT_EQ(session, l802[0]["fields"]["vSessionID"].str());
    // The file was unlocked just above, so the appliance now answers 0. A registry without a
    // record returns 0 too, so that value alone does not show whether a request was sent.
    EXPECT_EQ(0, registry.unlock('A', "/f.txt", false));
    sim->fault("L802", "refuse", 3);
    EXPECT_EQ(-1, registry.unlock('A', "/f.txt", false));
}

TEST_F(SessionRegistry, UnmountOfTheLastLetterEndsTheSession) {
    LockHandler registry;
    report(registry, 'A');
    report(registry, 'B');
    // Taken while the record is still registered; the last unmount below removes it, and the id is
    // needed after that for the comparison with L902.
    std::string session = text(registry.findServerInfo('A')->getSessionId());

    registry.reportUnmount('Q'); // never reported: nothing happens
    registry.reportUnmount('A');
    // The session is shared by both letters, so removing 'A' must not end it while 'B' is still
    // mounted.
    EXPECT_EQ(0, countOf("L902"));
    EXPECT_EQ(nullptr, registry.findServerInfo('A'));
    ASSERT_NE(nullptr, registry.findServerInfo('B'));

    registry.reportUnmount('B');
    std::vector<simtest::Json> l902 = sim->journal("L902");
    ASSERT_EQ(1u, l902.size());
    EXPECT_EQ(session, l902[0]["fields"]["vSessionId"].str());
    EXPECT_EQ(nullptr, registry.getFirstServerInfo());
    std::unique_ptr<olvo::vector<LockHandler::ServerInfo*, false>> all(registry.getServerInfos());
    // With no records left the result is an empty vector, not null.
    EXPECT_EQ(0u, all->getCount());
}

// ---------------------------------------------------------------- session first

// Many callbacks ask for the session while the report is still on its way:
// each waits for it and then sees the registered session, never a null or
// half-made record.
TEST_F(SessionRegistry, LookupsWaitForAnAnnouncedReport) {
    LockHandler registry;
    registry.setSessionWait(30000);
    // The announcement has to come before the threads start. A lookup for a letter that is neither
    // announced nor registered returns null at once instead of waiting.
    registry.announceReport('A');
    EXPECT_TRUE(registry.isReportPending('A'));

    const int threads = 16;
    // Both vectors have their full size before the threads start, and each thread writes only to
    // its own index. That needs no lock, as the results are read after the joins.
    std::vector<std::string> seen(threads);
    std::vector<LockHandler::ServerInfo*> records(threads, nullptr);
    std::atomic<int> started(0);
    std::vector<std::thread> workers;
    // The index is captured by value because the loop goes on changing it; the rest is captured by
    // reference and outlives the threads, which are joined below.
    for (int i = 0; i < threads; ++i)
        workers.emplace_back([&, i] {
            ++started;
            LockHandler::ServerInfo* rec = registry.waitServerInfo('A');
            records[i] = rec;
            // The id is copied right after the wait returns, on the waiting thread, so a record
            // handed out before its session was set would show up as a wrong or empty text.
            if (rec != nullptr)
                seen[i] = text(rec->copySessionId().get());
            // Lookups of other letters go on beside the report.
            (void)registry.findServerInfo('B');
            (void)registry.getFirstServerInfo();
        });
    while (started.load() < threads)
        std::this_thread::yield();
    // The counter shows only that the threads are running, not that they have reached the wait.
    // The pause gives them time to get there; a late one finds the finished record and passes too.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::thread reporter([&] { report(registry, 'A'); });
    reporter.join();
    // All threads are joined before the first fatal assertion. An early return with a joinable
    // thread would destroy it and end the whole test program.
    for (std::thread& t : workers)
        t.join();

    LockHandler::ServerInfo* rec = registry.findServerInfo('A');
    ASSERT_NE(nullptr, rec);
    std::string session = text(rec->getSessionId());
    // An empty id would let the comparisons below pass without proving that a session was seen.
    ASSERT_FALSE(session.empty());
    EXPECT_FALSE(registry.isReportPending('A'));
    for (int i = 0; i < threads; ++i) {
        EXPECT_EQ(rec, records[i]) << "thread " << i;
        EXPECT_EQ(session, seen[i]) << "thread " << i;
    }
}

TEST(SessionWait, EndsAtTheBoundOrWhenTheReportIsCalledOff) {
    using clock = std::chrono::steady_clock;
    struct Row {
        const char* name;
        bool announce;
        bool cancel;       // another thread calls the report off after 100 ms
        long boundMs;
        long atLeastMs;    // the wait lasted at least this long
        long belowMs;      // and ended before this
    };
    // The lower limit catches a wait that returns too early, the upper one a wait that was not
    // woken. In the last row the bound is 30000 ms, so ending before 20000 ms can only come from
    // the cancellation at about 100 ms.
    const Row rows[] = {
        {"nothing announced: no wait", false, false, 30000, 0, 20000},
        {"announced, never reported: the bound", true, false, 200, 200, 20000},
        {"announced, then called off: woken", true, true, 30000, 100, 20000},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        LockHandler registry;
        registry.setSessionWait(r.boundMs);
        if (r.announce)
            registry.announceReport('A');
        // The clock starts before the thread that ends the wait, so its
        // 100 ms are inside the measured time however late the wait begins.
        clock::time_point start = clock::now();
        // Stays without a thread in the rows that do not cancel, which is why the join below asks
        // joinable() first.
        std::thread canceller;
        if (r.cancel)
            canceller = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                registry.cancelReport('A');
            });
        // No report arrives in these rows, so the result is null each time and only the duration
        // tells them apart.
        EXPECT_EQ(nullptr, registry.waitServerInfo('A'));
        long waited =
            static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - start).count());
        if (canceller.joinable())
            canceller.join();
        EXPECT_GE(waited, r.atLeastMs);
        EXPECT_LT(waited, r.belowMs);
        // Another letter is never held up by the announcement of 'A'.
        EXPECT_EQ(nullptr, registry.waitServerInfo('B', 30000));
    }
}

} // namespace
