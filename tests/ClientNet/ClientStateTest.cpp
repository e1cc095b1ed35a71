// The client state: the unlock rule and the caches of lock and co-author
// answers.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Common.h"
#include "olvo/smartptr.h"

namespace {

using drelTransfer::Common;

// Both texts may be null, which is why the failure message below tests them before printing.
struct UnlockCase {
    const char* loginId;
    const char* owner;
    bool unlockable;
};

// The table pins down how the owner is cut. In "A(b(c))" the last "(" is at 3 and the last ")" at
// 6, so the text between them is "c)" and login id "c" fails. In "a)b(c" the ")" comes first, the
// candidate is empty, and only an empty login id matches.
TEST(ClientState, UnlockRuleComparesTheLoginIdWithTheLastParenthesis) {
    const std::vector<UnlockCase> cases = {
        {"alice", "Alice Smith(alice)", true},
        {"alice", "alice", true},          // no parentheses: the whole owner
        {"alice", "Alice", false},         // case-sensitive
        {"alice", "Alice Smith(Alice)", false},
        {"alice", "x()", false},           // empty candidate
        {"", "x()", true},
        {"c)", "A(b(c))", true},           // last "(" and last ")"
        {"c", "A(b(c))", false},
        {"alice", "a)b(c", false},         // ")" before "(": empty candidate
        {"", "a)b(c", true},
        {"bob", "(bob", false},            // no ")": the whole owner
        {"(bob", "(bob", true},
        {"bob", "bob)", false},
        {"ali", "Alice Smith(alice)", false},
        {"alice2", "Alice Smith(alice)", false},
        {nullptr, nullptr, true},          // null counts as ""
        {nullptr, "alice", false},
        {"", nullptr, true},
    };
    for (const UnlockCase& c : cases) {
        EXPECT_EQ(Common::isUnLockAble(c.loginId, c.owner), c.unlockable)
            << "login id " << (c.loginId ? c.loginId : "(null)") << ", owner " << (c.owner ? c.owner : "(null)");
    }
}

// The tests work on the one object that Common::instance() returns, so its entries would carry
// over from test to test. Clearing both before and after keeps the counts and positions checked
// below independent of test order.
class ClientStateCache : public ::testing::Test {
protected:
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }

    static void clear() {
        Common* c = Common::instance();
        c->removeAllLockInfo();
        // Co-author entries are taken out one by one: fetch a copy of the first, remove the entry
        // by the copy's key, and repeat until the count is 0. The smart pointer frees each copy.
        while (c->getCoauthorFileInfoCount() > 0) {
            // The cast selects the overload by position; a bare 0 could also convert to a null
            // path and would be ambiguous.
            olvo::smartPtr<Common::CoauthorFileInfo> first(c->getCoauthorFileInfo(static_cast<size_t>(0)));
            c->removeCoauthorFileInfo(first->file.get());
        }
    }

    // Polls until time() shows a new value, which takes up to about a second. Stamps taken before
    // and after the call then differ even though they hold whole seconds.
    static void waitForNextSecond() {
        time_t start = time(nullptr);
        while (time(nullptr) == start)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
};

struct LockAnswer {
    bool locked;
    int type;
    const char* localPath;
    const char* owner;
};

// Two answers for one path, given one after the other; replaced tells whether the second must be
// the one stored at the end.
struct ReplaceCase {
    const char* path;
    LockAnswer first;
    LockAnswer second;
    bool replaced;
};

// Across the table an entry stays only if its first answer is locked and either has type 2 or
// names a local path. "/general" is locked with type 1 and no path, so it gives way; the last two
// have type 2 or a path but are not locked, so they give way too.
TEST_F(ClientStateCache, LockAnswersReplaceAnEntryUnlessItIsALockedRentalOrLocalOne) {
    const std::vector<ReplaceCase> cases = {
        {"/rental", {true, 2, "", "A(a)"}, {false, 1, "", "B(b)"}, false},
        {"/local", {true, 1, "/mnt/local", "A(a)"}, {true, 1, "", "B(b)"}, false},
        {"/general", {true, 1, "", "A(a)"}, {true, 2, "/mnt/x", "B(b)"}, true},
        {"/unlockedRental", {false, 2, "/mnt/y", "A(a)"}, {true, 1, "", "B(b)"}, true},
        {"/unlockedLocal", {false, 1, "/mnt/z", "A(a)"}, {false, 1, "", "B(b)"}, true},
    };
    Common* c = Common::instance();
    for (const ReplaceCase& r : cases)
        c->addLockInfo(r.path, r.first.owner, r.first.locked, false, r.first.type, r.first.localPath);
    // Runs parallel to cases: firstTimes[i] is the stamp of cases[i] and is compared by the same
    // index below.
    std::vector<long long> firstTimes;
    for (const ReplaceCase& r : cases) {
        olvo::smartPtr<Common::LockInfo> e(c->getLockInfo(r.path));
        ASSERT_NE(e.getPtr(), nullptr);
        firstTimes.push_back(static_cast<long long>(e->determinedAt.getLong()));
    }
    // Whole seconds: a renewed stamp must differ from the first one.
    waitForNextSecond();
    // The fourth argument is false in the first round and true in this one, so accessFile shows
    // later which of the two calls an entry comes from.
    for (const ReplaceCase& r : cases)
        c->addLockInfo(r.path, r.second.owner, r.second.locked, true, r.second.type, r.second.localPath);

    // A second answer for a known path must not add an entry, so the count stays at the number of
    // cases.
    ASSERT_EQ(c->getLockInfoCount(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const ReplaceCase& r = cases[i];
        SCOPED_TRACE(r.path);
        olvo::smartPtr<Common::LockInfo> e(c->getLockInfo(r.path));
        ASSERT_NE(e.getPtr(), nullptr);
        const LockAnswer& want = r.replaced ? r.second : r.first;
        EXPECT_EQ(e->locked, want.locked);
        EXPECT_EQ(e->type, want.type);
        EXPECT_STREQ(e->owner.get(), want.owner);
        EXPECT_STREQ(e->localPath.get(), want.localPath);
        EXPECT_STREQ(e->file.get(), r.path);
        EXPECT_EQ(e->accessFile, r.replaced);
        EXPECT_FALSE(e->unlockable);
        long long stamp = static_cast<long long>(e->determinedAt.getLong());
        // A replaced entry gets a new stamp, a kept one retains its old stamp. The strict
        // comparison holds only because of the wait between the rounds.
        if (r.replaced)
            EXPECT_GT(stamp, firstTimes[i]);
        else
            EXPECT_EQ(stamp, firstTimes[i]);
    }
}

TEST_F(ClientStateCache, LockEntriesAreKeptInKeyOrderAndHandedOutAsCopies) {
    Common* c = Common::instance();
    // Added out of order on purpose, so that insertion order cannot pass for key order. In bytes,
    // capitals sort before small letters, and "/a" comes before "/a/x" because it is a prefix of
    // it.
    const std::vector<const char*> added = {"/b", "/A", "/a", "/B", "/a/x"};
    for (const char* p : added)
        c->addLockInfo(p, p, true, false, 1, nullptr);
    // Case-sensitive keys in byte order.
    const std::vector<std::string> order = {"/A", "/B", "/a", "/a/x", "/b"};
    ASSERT_EQ(c->getLockInfoCount(), order.size());
    for (size_t i = 0; i < order.size(); ++i) {
        olvo::smartPtr<Common::LockInfo> e(c->getLockInfo(i));
        ASSERT_NE(e.getPtr(), nullptr);
        EXPECT_EQ(std::string(e->file.get()), order[i]);
        EXPECT_EQ(std::string(e->owner.get()), order[i]);
        EXPECT_TRUE(e->localPath.isEmpty());   // null gives an empty text
    }
    // One past the last position and an unknown key both give null rather than failing.
    EXPECT_EQ(c->getLockInfo(order.size()), nullptr);
    EXPECT_EQ(c->getLockInfo("/c"), nullptr);

    // A copy outlives its entry, and changing it leaves the entry alone.
    Common::LockInfo* copy = c->getLockInfo("/a");
    // This copy is held by a plain pointer and deleted by hand further down, after the entry
    // itself has been removed.
    ASSERT_NE(copy, nullptr);
    copy->owner = "changed";
    olvo::smartPtr<Common::LockInfo> fresh(c->getLockInfo("/a"));
    EXPECT_STREQ(fresh->owner.get(), "/a");
    c->removeLockInfo("/a");
    EXPECT_EQ(c->getLockInfo("/a"), nullptr);
    EXPECT_STREQ(copy->file.get(), "/a");
    delete copy;
    EXPECT_EQ(c->getLockInfoCount(), order.size() - 1);

    // Removing an unknown key changes nothing: four entries are left both before and after.
    c->removeLockInfo("/not-there");
    EXPECT_EQ(c->getLockInfoCount(), order.size() - 1);
    c->removeAllLockInfo();
    EXPECT_EQ(c->getLockInfoCount(), 0u);
    EXPECT_EQ(c->getLockInfo(static_cast<size_t>(0)), nullptr);
}

TEST_F(ClientStateCache, CoauthorAnswersUpdateFlagAndOwnerButNotTheTime) {
    Common* c = Common::instance();
    c->addCoauthorFileInfo("/doc", true, "Ann(ann)");
    // Differs from "/doc" only in case and must become an entry of its own. The null owner is read
    // back below as an empty text.
    c->addCoauthorFileInfo("/Doc", false, nullptr);
    olvo::smartPtr<Common::CoauthorFileInfo> before(c->getCoauthorFileInfo("/doc"));
    ASSERT_NE(before.getPtr(), nullptr);
    long long stamp = static_cast<long long>(before->determinedAt.getLong());
    // Without the wait a renewed stamp could fall into the same second, and the comparison below
    // would pass by chance.
    waitForNextSecond();
    c->addCoauthorFileInfo("/doc", false, "Bob(bob)");

    ASSERT_EQ(c->getCoauthorFileInfoCount(), 2u);
    olvo::smartPtr<Common::CoauthorFileInfo> after(c->getCoauthorFileInfo("/doc"));
    ASSERT_NE(after.getPtr(), nullptr);
    EXPECT_FALSE(after->coauthorFile);
    EXPECT_STREQ(after->owner.get(), "Bob(bob)");
    EXPECT_EQ(static_cast<long long>(after->determinedAt.getLong()), stamp);
    // The earlier copy is unchanged.
    EXPECT_TRUE(before->coauthorFile);
    EXPECT_STREQ(before->owner.get(), "Ann(ann)");

    // "/Doc" was added second but sorts first, since "D" comes before "d" in byte order.
    olvo::smartPtr<Common::CoauthorFileInfo> first(c->getCoauthorFileInfo(static_cast<size_t>(0)));
    olvo::smartPtr<Common::CoauthorFileInfo> second(c->getCoauthorFileInfo(static_cast<size_t>(1)));
    ASSERT_NE(first.getPtr(), nullptr);
    ASSERT_NE(second.getPtr(), nullptr);
    EXPECT_STREQ(first->file.get(), "/Doc");
    EXPECT_TRUE(first->owner.isEmpty());
    EXPECT_STREQ(second->file.get(), "/doc");
    EXPECT_EQ(c->getCoauthorFileInfo(static_cast<size_t>(2)), nullptr);
    EXPECT_EQ(c->getCoauthorFileInfo("/DOC"), nullptr);

    c->removeCoauthorFileInfo("/doc");
    // The repeated removal finds nothing and must leave "/Doc" alone, so the count is 1 and not 0.
    c->removeCoauthorFileInfo("/doc");
    EXPECT_EQ(c->getCoauthorFileInfoCount(), 1u);
    EXPECT_EQ(c->getCoauthorFileInfo("/doc"), nullptr);
}

// Four threads change and read both caches at once. Each writes only paths under its own prefix,
// while the walk by position also meets the entries of the others.
TEST_F(ClientStateCache, ThreadsAddWalkAndRemoveEntriesTogether) {
    Common* c = Common::instance();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([c, t] {
            for (int n = 0; n < 200; ++n) {
                // n % 17 makes the thread come back to the same 17 paths, so later rounds update
                // entries as well as add them.
                std::string path = "/t" + std::to_string(t) + "/" + std::to_string(n % 17);
                c->addLockInfo(path.c_str(), "o(o)", n % 2 == 0, false, 1 + n % 2, nullptr);
                c->addCoauthorFileInfo(path.c_str(), n % 3 == 0, "o");
                // A walk by position tolerates entries vanishing under it.
                size_t count = c->getLockInfoCount();
                // The count may be out of date by the time a position is read. A position that has
                // vanished gives null, and deleting null does nothing.
                for (size_t i = 0; i < count; ++i)
                    delete c->getLockInfo(i);
                if (n % 5 == 0) {
                    c->removeLockInfo(path.c_str());
                    c->removeCoauthorFileInfo(path.c_str());
                }
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    // Four threads with 17 paths each make at most 68 distinct keys; a higher count would mean
    // that one key was stored twice.
    EXPECT_LE(c->getLockInfoCount(), 4u * 17u);
    EXPECT_LE(c->getCoauthorFileInfoCount(), 4u * 17u);
}

} // namespace
