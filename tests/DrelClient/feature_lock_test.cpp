// The drive's features about who holds a file, through the façade against
// the simulated appliance: the JSON answers with their key orders, the lock
// and co-author caches (answered without a request, expired after 6 whole
// minutes), and the refusal paths.
#include <functional>

#include "feature_fixture.h"

namespace featuretest {
namespace {

// SetUp logs in through Bridge::Mount, so these tests have a session id and an owner name. When
// start skips or fails an assertion inside SetUp, GoogleTest does not run the test body, so the
// bodies can use sim and drive() without checking them.
class LockFeatures : public FeatureTest {
protected:
    void SetUp() override { start(true); }
};

// The drive is built with AddNetwork and mountVoid, without a login. Features that need a session
// id must then refuse by themselves, before a request goes out.
class NoSessionFeatures : public FeatureTest {
protected:
    void SetUp() override { start(false); }
};

// Lock takes the path below the mount point, while IsLocked takes the full local path. Both must
// lead to the same cache key, or the second call would send a G101.
TEST_F(LockFeatures, LockAnswersAndIsCachedWithTheCallersPath) {
    Bridge* b = Bridge::getInstance();
    EXPECT_EQ(text(b->Lock(u("/docs/a.txt"))),
              std::string(R"({"result":true,"locked":true,"access_file":false,"owner":")") + kOwner +
                  R"(","rental":false,"local_path":""})");
    Json l801 = only("L801");
    EXPECT_EQ(l801["vDir"].str(), "/docs/a.txt");
    EXPECT_EQ(l801["vSessionID"].str(), sessionId());
    // The comparison above would also hold for two empty ids, so the id itself is checked too.
    EXPECT_FALSE(sessionId().empty());

    // From here on an empty journal proves that the answer came from the cache.
    sim->clearJournal();
    // From the cache: the local path is the mount point and the file.
    EXPECT_EQ(text(b->IsLocked(u(local("/docs/a.txt")))),
              std::string(R"({"result":true,"locked":true,"access_file":false,"type":"general","unlockable":true,)") +
                  R"("local_path":")" + local("/docs/a.txt") + R"(","owner":")" + kOwner + R"("})");
    EXPECT_TRUE(codes().empty());
}

TEST_F(LockFeatures, IsLockedAsksTheApplianceAndCachesAnotherUsersLock) {
    Bridge* b = Bridge::getInstance();
    // The J delimiter is needed because the owner ends in a parenthesis followed by a quote, which
    // would close a plain raw string early.
    sim->command("lock", R"J("path": "/docs/a.txt", "owner": "Bob Smith(bob)")J");
    // An answer fetched from the appliance has no access_file key and puts owner before
    // local_path. The cached answer further down has the key and the other order. The strings are
    // compared whole, so a changed key order fails the test.
    EXPECT_EQ(text(b->IsLocked(u(local("/docs/a.txt")))),
              R"J({"result":true,"locked":true,"type":"general","unlockable":false,"owner":"Bob Smith(bob)","local_path":""})J");
    EXPECT_EQ(only("G101")["vPath"].str(), "/docs/a.txt");
    // The field is vSessionId here and in L803, but vSessionID in L801, L802 and SCAF. The
    // spelling belongs to each request.
    EXPECT_EQ(only("G101")["vSessionId"].str(), sessionId());

    sim->clearJournal();
    EXPECT_EQ(text(b->IsLocked(u(local("/docs/a.txt")))),
              R"J({"result":true,"locked":true,"access_file":false,"type":"general","unlockable":false,"local_path":"","owner":"Bob Smith(bob)"})J");
    EXPECT_TRUE(codes().empty());
}

// The access mark on b.txt shows that access_file comes from the appliance's state. Asking twice
// about a.txt shows that an unlocked answer is not kept: three queries give three G101 requests.
TEST_F(LockFeatures, IsLockedOfAnUnlockedFileIsNotCached) {
    Bridge* b = Bridge::getInstance();
    ASSERT_EQ(text(b->SetAccessFile(u(local("/docs/b.txt")))), R"({"result":true,"processed":true})");
    sim->clearJournal();
    const std::string unlocked = R"({"result":true,"locked":false,"unlockable":false,"owner":"","local_path":"",)";
    EXPECT_EQ(text(b->IsLocked(u(local("/docs/b.txt")))), unlocked + R"("access_file":true})");
    EXPECT_EQ(text(b->IsLocked(u(local("/docs/a.txt")))), unlocked + R"("access_file":false})");
    EXPECT_EQ(text(b->IsLocked(u(local("/docs/a.txt")))), unlocked + R"("access_file":false})");
    EXPECT_EQ(codes(), (std::vector<std::string>{"G101", "G101", "G101"}));
}

// Each row makes Lock end without a lock in a different way, then asks IsLocked. If Lock had
// stored an entry, that query would be answered without a request.
TEST_F(LockFeatures, LockThatIsNotTakenCachesNothing) {
    Bridge* b = Bridge::getInstance();
    struct Row {
        const char* name;
        std::function<void()> arrange;
        std::string answer;
    };
    // An owner appears in the answer only when the reply names one. A file held by someone else is
    // still an exchange that worked, so result is true and only locked is false. A refusal without
    // an owner and a broken connection give the same short answer.
    const Row rows[] = {
        {"held by another client",
         [&] { sim->command("lock", R"J("path": "/docs/a.txt", "owner": "Bob (bob)")J"); },
         R"J({"result":true,"locked":false,"access_file":false,"owner":"Bob (bob)","rental":false,"local_path":""})J"},
        {"refused without an owner", [&] { sim->fault("L801", "refuse"); },
         R"({"result":false,"locked":false,"access_file":false})"},
        {"transport failure", [&] { failNext("L801"); }, R"({"result":false,"locked":false,"access_file":false})"},
        {"refused, owned by this user",
         [&] { sim->fault("L801", "fields", 1, std::string(R"({"fields": {"vResult": false, "vOwner": ")") + kHost + "\"}}"); },
         std::string(R"({"result":false,"locked":false,"access_file":false,"owner":")") + kHost +
             R"(","type":"general","unlockable":false})"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The lock command without an owner leaves the file unheld, so that no row inherits the
        // holder of the row before.
        sim->command("lock", R"("path": "/docs/a.txt")");
        r.arrange();
        EXPECT_EQ(text(b->Lock(u("/docs/a.txt"))), r.answer);
        sim->clearFaults();
        // Bob's lock from the first row has to go before the query. IsLocked caches another user's
        // lock, and the count below would then be 1 for a reason that has nothing to do with Lock.
        sim->command("lock", R"("path": "/docs/a.txt")");
        sim->clearJournal();
        b->IsLocked(u(local("/docs/a.txt")));
        EXPECT_EQ(codes(), std::vector<std::string>{"G101"});
        EXPECT_EQ(Common::instance()->getLockInfoCount(), 0u);
    }
}

TEST_F(LockFeatures, UnlockResultsAndTheCache) {
    Bridge* b = Bridge::getInstance();
    // Unlocked by the appliance (result 1): the cached lock goes.
    b->Lock(u("/docs/a.txt"));
    // Lock was given the path below the mount point and Unlock gets the local one, yet the request
    // carries the same appliance path and the same cache entry is removed.
    EXPECT_TRUE(b->Unlock(u(local("/docs/a.txt")), false));
    EXPECT_EQ(only("L802")["vDir"].str(), "/docs/a.txt");
    EXPECT_EQ(only("L802")["vSessionID"].str(), sessionId());
    EXPECT_EQ(Common::instance()->getLockInfoCount(), 0u);

    // Another client's lock, cached by a query: the appliance answers 0,
    // which is a success that keeps the entry.
    sim->command("lock", R"J("path": "/docs/b.txt", "owner": "Bob (bob)")J");
    // Run for its side effect: the query puts Bob's lock into the cache, the entry that the rest
    // of the test watches.
    b->IsLocked(u(local("/docs/b.txt")));
    EXPECT_TRUE(b->Unlock(u(local("/docs/b.txt")), true));
    EXPECT_EQ(Common::instance()->getLockInfoCount(), 1u);

    // Refused and failed unlocks report failure.
    sim->fault("L802", "refuse");
    EXPECT_FALSE(b->Unlock(u(local("/docs/b.txt")), false));
    failNext("L802");
    EXPECT_FALSE(b->Unlock(u(local("/docs/b.txt")), false));
    // Neither failure may drop the entry, since the appliance has not released the lock.
    EXPECT_EQ(Common::instance()->getLockInfoCount(), 1u);
}

TEST_F(LockFeatures, UnlockAllFilesEmptiesTheCacheOnlyWhenAccepted) {
    Bridge* b = Bridge::getInstance();
    b->Lock(u("/docs/a.txt"));
    b->Lock(u("/docs/b.txt"));
    sim->fault("L803", "refuse");
    EXPECT_FALSE(b->UnlockAllFiles());
    EXPECT_EQ(Common::instance()->getLockInfoCount(), 2u);
    // The refused L803 is in the journal as well, and only() expects exactly one request of the
    // code.
    sim->clearJournal();
    EXPECT_TRUE(b->UnlockAllFiles());
    EXPECT_EQ(only("L803")["vSessionId"].str(), sessionId());
    EXPECT_EQ(Common::instance()->getLockInfoCount(), 0u);
    // The appliance's own lock table is read too, because an empty client cache alone would not
    // show that the locks are gone.
    EXPECT_EQ(sim->command("handles")["locks"].array().size(), 0u);
}

// LP03 opens the listing and yields the first file, and each LP04 asks for the next. Two locked
// files therefore take one LP03 and two LP04, the last of which finds the end. The names come back
// as appliance paths in sorted order, although b.txt was locked first, and the lock under /other
// is left out.
TEST_F(LockFeatures, LockedFileListingWalksTheFolder) {
    Bridge* b = Bridge::getInstance();
    sim->writeFile("other/c.txt", "c");
    b->Lock(u("/docs/b.txt"));
    b->Lock(u("/docs/a.txt"));
    b->Lock(u("/other/c.txt"));
    sim->clearJournal();
    std::vector<std::string> listed;
    for (char* p = drive()->getFirstLockFile(local("/docs").c_str(), true); p != nullptr;
         p = drive()->getNextLockFile())
        listed.push_back(p);
    EXPECT_EQ(listed, (std::vector<std::string>{"/docs/a.txt", "/docs/b.txt"}));
    EXPECT_EQ(codes(), (std::vector<std::string>{"LP03", "LP04", "LP04"}));
    // One text field, whatever the instant-lock flag holds.
    EXPECT_EQ(sim->journal("LP03")[0]["length"].integer(), 8 + 2 + 5);
}

// One way for an LP04 exchange to go wrong. The kind and the JSON params are handed to the
// simulator's fault call unchanged.
struct LockListingFault {
    const char* name;
    const char* kind;
    const char* params;
    bool failed;   // the listing reports a failure rather than its end
};

// The second LP04 goes wrong: a listing that stops there is whole only when
// the appliance refused (its way of ending the listing); otherwise the
// caller learns that it failed. An LP04 that went out is not sent again.
TEST_F(LockFeatures, LockedFileListingIsWholeOrFails) {
    // Three files are locked and the fault strikes while the third is being fetched. A null
    // pointer alone would look like a complete listing of two files, so the failed flag has to
    // tell the cases apart.
    const std::vector<LockListingFault> cases = {
        {"answer lost after the appliance moved on", "close_before", R"({"run": true})", true},
        {"length word cut to 12", "bad_length", R"({"value": 12})", true},
        {"answer cut off mid-frame", "close_mid", R"({"bytes": 9})", true},
        {"refused", "refuse", "{}", false},
    };
    Bridge* b = Bridge::getInstance();
    sim->writeFile("docs/c.txt", "c");
    b->Lock(u("/docs/a.txt"));
    b->Lock(u("/docs/b.txt"));
    b->Lock(u("/docs/c.txt"));
    for (const LockListingFault& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts as true, so the check after the first call proves that a successful call writes
        // the flag and does not merely leave it alone.
        bool failed = true;
        char* first = drive()->getFirstLockFile(local("/docs").c_str(), true, &failed);
        ASSERT_NE(first, nullptr);
        EXPECT_FALSE(failed);
        // Takes the second file without a fault, so that the fault set next meets the request for
        // the third.
        ASSERT_NE(drive()->getNextLockFile(&failed), nullptr);
        sim->clearJournal();
        sim->fault("LP04", c.kind, 1, c.params);
        EXPECT_EQ(drive()->getNextLockFile(&failed), nullptr);
        EXPECT_EQ(failed, c.failed);
        // The fault is set for one request only, so a repeated LP04 would succeed. It would also
        // be wrong: when the appliance has already moved on, a repeat fetches the entry after the
        // lost one and a file goes missing unnoticed.
        EXPECT_EQ(sim->journal("LP04").size(), 1u);
        sim->clearFaults();
    }
    // A folder outside the storage: nothing is sent, and that is no end.
    sim->clearJournal();
    // Starts as false this time, so that true can only come from the call.
    bool failed = false;
    EXPECT_EQ(drive()->getFirstLockFile("/etc", true, &failed), nullptr);
    EXPECT_TRUE(failed);
    EXPECT_TRUE(codes().empty());
}

TEST_F(LockFeatures, CoauthorMarkIsCachedAndReleased) {
    Bridge* b = Bridge::getInstance();
    const std::string a = local("/docs/a.txt");
    EXPECT_EQ(text(b->SetCoauthorFile(u(a))),
              std::string(R"({"result":true,"coauthor_file":true,"owner":")") + kOwner + "\"}");
    EXPECT_EQ(only("SCAF")["vDir"].str(), "/docs/a.txt");
    EXPECT_EQ(only("SCAF")["vSessionID"].str(), sessionId());
    sim->clearJournal();
    EXPECT_EQ(text(b->IsCoauthorFile(u(a))),
              std::string(R"({"result":true,"coauthor_file":true,"owner":")") + kOwner + "\"}");
    EXPECT_TRUE(codes().empty());

    EXPECT_TRUE(b->ReleaseCoauthorFile(u(a)));
    EXPECT_FALSE(b->ReleaseCoauthorFile(u(a)));   // nothing left to release: not processed
    // Releasing leaves a cached "not a co-author file" answer behind instead of an empty slot,
    // which is why the next query sends nothing. A negative answer from the appliance is not
    // cached, as the two ICAF requests for b.txt show.
    sim->clearJournal();
    EXPECT_EQ(text(b->IsCoauthorFile(u(a))), R"({"result":true,"coauthor_file":false,"owner":""})");
    EXPECT_TRUE(codes().empty());

    // A file without a cached answer is asked each time.
    const std::string bfile = local("/docs/b.txt");
    EXPECT_EQ(text(b->IsCoauthorFile(u(bfile))), R"({"result":true,"coauthor_file":false,"owner":""})");
    EXPECT_EQ(text(b->IsCoauthorFile(u(bfile))), R"({"result":true,"coauthor_file":false,"owner":""})");
    EXPECT_EQ(codes(), (std::vector<std::string>{"ICAF", "ICAF"}));
}

// The access mark has no client cache: each query sends its own ISAF, so a set or reset shows in
// the next answer.
TEST_F(LockFeatures, AccessFileMarkAndQuery) {
    Bridge* b = Bridge::getInstance();
    const std::string a = local("/docs/a.txt");
    EXPECT_EQ(text(b->IsAccessFile(u(a))), R"({"result":true,"access_file":false})");
    EXPECT_EQ(text(b->SetAccessFile(u(a))), R"({"result":true,"processed":true})");
    EXPECT_EQ(text(b->IsAccessFile(u(a))), R"({"result":true,"access_file":true})");
    EXPECT_TRUE(b->ResetAccessFile(u(a)));
    EXPECT_EQ(text(b->IsAccessFile(u(a))), R"({"result":true,"access_file":false})");
    EXPECT_EQ(codes(), (std::vector<std::string>{"ISAF", "SEAF", "ISAF", "REAF", "ISAF"}));
    EXPECT_EQ(only("SEAF")["vDir"].str(), "/docs/a.txt");
}

TEST_F(LockFeatures, InstantAccessSendsTheHashOfTheUpperCasedProgramName) {
    const std::string a = local("/docs/a.txt");
    struct Row {
        const char* program;
        long hash;
    };
    // The values agree with hash = hash * 33 + character, starting from 5381 and kept in 32 bits.
    // The first letter W (87) gives 5381 * 33 + 87 = 177660, and the full upper-case name ends at
    // 2996910623, which is -1298056673 as a signed number. An empty or null name leaves the start
    // value 5381.
    const Row rows[] = {{"winword.exe", -1298056673}, {"WINWORD.EXE", -1298056673}, {"", 5381}, {nullptr, 5381}};
    for (const Row& r : rows) {
        SCOPED_TRACE(text(r.program));
        sim->clearJournal();
        // The cast is used instead of u() because u() takes a std::string, which cannot be built
        // from the null program name.
        EXPECT_TRUE(drive()->setInstantAccessFile(reinterpret_cast<const unsigned char*>(r.program), u(a)));
        Json f = only("SIAM");
        EXPECT_EQ(f["vPath"].str(), "/docs/a.txt");
        EXPECT_EQ(f["vProcessHash"].integer(), r.hash);
    }
    sim->fault("SIAM", "refuse");
    EXPECT_FALSE(drive()->setInstantAccessFile(u("x"), u(a)));
}

TEST_F(LockFeatures, OpenWithLockSendsNothing) {
    EXPECT_EQ(drive()->openWithLock(u(local("/docs/a.txt"))), nullptr);   // the mount's manual lock mode
    // With manual lock mode off the call answers with a refusal instead of null, still without a
    // request.
    drive()->manualLockMode = false;
    EXPECT_EQ(text(drive()->openWithLock(u(local("/docs/a.txt")))), R"({"result":false})");
    EXPECT_TRUE(codes().empty());
}

// The caches hold an answer for 5 minutes and 59 seconds, never 6 minutes.
TEST_F(LockFeatures, CachedAnswersExpireAtSixWholeMinutes) {
    Bridge* b = Bridge::getInstance();
    const std::string a = local("/docs/a.txt");
    // The two times bracket the moment the entries are stamped. Say before is 1000 and after is
    // 1002: the first offset puts the drive's clock at 1359, where an entry is 357 to 359 seconds
    // old, and the second puts it at 1362, where it is 360 to 362 seconds old. The outcome thus
    // does not depend on how long the calls took.
    time_t before = time(nullptr);
    b->Lock(u("/docs/a.txt"));
    b->SetCoauthorFile(u(a));
    time_t after = time(nullptr);
    sim->clearJournal();

    // Every entry is at least as young as `before` says.
    clockOffset() = static_cast<long>(before - time(nullptr)) + 359;
    b->IsLocked(u(a));
    b->IsCoauthorFile(u(a));
    EXPECT_TRUE(codes().empty());

    // Every entry is at least as old as `after` says.
    clockOffset() = static_cast<long>(after - time(nullptr)) + 360;
    b->IsLocked(u(a));
    b->IsCoauthorFile(u(a));
    EXPECT_EQ(codes(), (std::vector<std::string>{"G101", "ICAF"}));
    clockOffset() = 0;
}

// Paths outside the mount point and transport failures give each feature's
// refusal; the former send nothing.
TEST_F(LockFeatures, RefusalsOutsideTheMountAndOnTransportFailure) {
    Bridge* b = Bridge::getInstance();
    const std::string refused = R"({"result":false})";
    struct Row {
        const char* name;
        const char* code;
        std::function<std::string(const std::string& file)> call;
        std::string outside;   // the answer for a path outside the mount point
        // Differs from outside only for IsLocked, which answers a failed exchange as it does an
        // unlocked file.
        std::string failed;    // the answer when the exchange fails
    };
    // Turns the bool results into text, so that one table can hold features returning JSON, a flag
    // or a pointer.
    auto yes = [](bool v) { return std::string(v ? "true" : "false"); };
    const Row rows[] = {
        {"Unlock", "L802", [&](const std::string& f) { return yes(b->Unlock(u(f), false)); }, "false", "false"},
        {"SetCoauthorFile", "SCAF", [&](const std::string& f) { return text(b->SetCoauthorFile(u(f))); }, refused,
         refused},
        {"ReleaseCoauthorFile", "RCAF", [&](const std::string& f) { return yes(b->ReleaseCoauthorFile(u(f))); },
         "false", "false"},
        {"IsCoauthorFile", "ICAF", [&](const std::string& f) { return text(b->IsCoauthorFile(u(f))); }, refused,
         refused},
        {"SetAccessFile", "SEAF", [&](const std::string& f) { return text(b->SetAccessFile(u(f))); }, refused,
         refused},
        {"ResetAccessFile", "REAF", [&](const std::string& f) { return yes(b->ResetAccessFile(u(f))); }, "false",
         "false"},
        {"IsAccessFile", "ISAF", [&](const std::string& f) { return text(b->IsAccessFile(u(f))); }, refused,
         refused},
        {"IsLocked", "G101", [&](const std::string& f) { return text(b->IsLocked(u(f))); }, refused,
         R"({"result":true,"locked":false,"unlockable":false,"owner":"","local_path":"","access_file":false})"},
        {"setInstantAccessFile", "SIAM",
         [&](const std::string& f) { return yes(drive()->setInstantAccessFile(u("p"), u(f))); }, "false", "false"},
        {"getFirstLockFile", "LP03",
         [&](const std::string& f) { return text(drive()->getFirstLockFile(f.c_str(), false)); }, "<null>",
         "<null>"},
    };
    // Beside the mount point: the same prefix, not at a component boundary.
    const std::string outsidePaths[] = {"/elsewhere/docs/a.txt", mount + "-x/docs/a.txt", "docs/a.txt"};
    // The rows share one file, so their order matters. SetCoauthorFile fails before IsCoauthorFile
    // runs and must leave no cached mark, or the later row would be answered from the cache and
    // never meet its fault.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        for (const std::string& p : outsidePaths)
            EXPECT_EQ(r.call(p), r.outside) << p;
        EXPECT_TRUE(codes().empty());
        failNext(r.code);
        EXPECT_EQ(r.call(local("/docs/a.txt")), r.failed);
        sim->clearFaults();
        // The next row begins by expecting an empty journal, so this row's failed request has to
        // be cleared.
        sim->clearJournal();
    }
    // Lock's file is the path below the mount point: ".." cannot climb out.
    EXPECT_EQ(text(b->Lock(u("/../x"))), refused);
    // The first ".." only cancels docs and arrives at the mount point itself; the second would
    // leave it.
    EXPECT_EQ(text(b->IsAccessFile(u(local("/docs/../../x")))), refused);
    EXPECT_TRUE(codes().empty());
}

TEST_F(NoSessionFeatures, SessionFeaturesRefuseWithoutSendingAndCachesStillAnswer) {
    Bridge* b = Bridge::getInstance();
    const std::string a = local("/docs/a.txt");
    const std::string refused = R"({"result":false})";
    EXPECT_EQ(text(b->Lock(u("/docs/a.txt"))), refused);
    EXPECT_FALSE(b->Unlock(u(a), false));
    EXPECT_FALSE(b->UnlockAllFiles());
    EXPECT_EQ(text(b->SetCoauthorFile(u(a))), refused);
    EXPECT_FALSE(b->ReleaseCoauthorFile(u(a)));
    EXPECT_EQ(text(b->IsCoauthorFile(u(a))), refused);
    EXPECT_EQ(text(b->IsLocked(u(a))), refused);
    EXPECT_TRUE(codes().empty());
    // The log names the appliance path although Unlock was given the local one, so the path is
    // translated before the missing session is noticed.
    EXPECT_NE(simtest::logText().find("Can't found the serverInfo in order to unlock '/docs/a.txt'"),
              std::string::npos);

    // Cached answers that need no user id.
    Common::instance()->addCoauthorFileInfo("/docs/a.txt", true, "Bob (bob)");
    EXPECT_EQ(text(b->IsCoauthorFile(u(a))), R"J({"result":true,"coauthor_file":true,"owner":"Bob (bob)"})J");
    Common::instance()->addLockInfo("/docs/b.txt", "Bob (bob)", true, false, 2, "/mnt/x/docs/b.txt");
    // The entry added with type 2 is reported as rental and as unlockable without knowing who is
    // asking, and its stored local path is returned unchanged.
    EXPECT_EQ(text(b->IsLocked(u(local("/docs/b.txt")))),
              R"J({"result":true,"locked":true,"access_file":false,"type":"rental","unlockable":true,"local_path":"/mnt/x/docs/b.txt","owner":"Bob (bob)"})J");
    // A general lock needs the user id.
    Common::instance()->addLockInfo("/docs/a.txt", "Bob (bob)", true, false, 1, "");
    // For a general lock, unlockable depends on whether the owner is the current user. Without a
    // session that cannot be decided, so the call refuses even though the entry is cached.
    EXPECT_EQ(text(b->IsLocked(u(a))), refused);
    EXPECT_TRUE(codes().empty());
}

} // namespace
} // namespace featuretest
