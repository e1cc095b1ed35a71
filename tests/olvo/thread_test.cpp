// Lock idioms and the self-deleting worker thread.
#include "olvo/thread.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Tests two parts of the olvo library: scoped lock guards and a worker thread that can delete
// itself. The lock tests take a guard on one thread and probe the raw mutex from a second one, or
// let several threads bump plain counters and check the exact total. The thread tests cannot look
// into a worker that has deleted itself, so its destructor posts the recorded steps to a
// process-wide mailbox and the test waits there. A slot number, drawn before the worker is built,
// ties the two ends together.
class Shared : public olvo::mutex4class<Shared> {};
class Own : public olvo::mutex4obj<Own> {
public:
    int guarded = 0;
};
// Private inheritance hides the conversion to the lock base from outside code, so the guard has to
// be built inside a member such as bump().
class PrivatelyOwn : private olvo::mutex4obj<PrivatelyOwn> {
public:
    void bump() {
        blocking lock(this);
        ++n;
    }
    int n = 0;
};

// trylock from another thread: true when the mutex was free.
bool freeElsewhere(pthread_mutex_t* m) {
    bool free = false;
    std::thread t([&] {
        // Asked from a separate thread because a recursive mutex would let its own holder in
        // again, which would prove nothing. A successful try is undone at once, leaving the mutex
        // as it was found.
        if (pthread_mutex_trylock(m) == 0) {
            free = true;
            pthread_mutex_unlock(m);
        }
    });
    // The join also makes the plain bool readable here without a data race.
    t.join();
    return free;
}

pthread_mutex_t* classMutexOf() {
    return &olvo::mutex4class<Shared>::classMutex::instance()->_mutex;
}

TEST(LockIdioms, WhatEachGuardExcludes) {
    Shared s1, s2;
    {
        Shared::blocking lock(&s1);
        EXPECT_FALSE(freeElsewhere(classMutexOf())) << "one mutex for the whole class";
    }
    {
        Shared::blocking lock;  // no object: the same class lock
        EXPECT_FALSE(freeElsewhere(classMutexOf()));
    }
    EXPECT_TRUE(freeElsewhere(classMutexOf()));

    Own o1, o2;
    {
        Own::blocking lock(&o1);
        EXPECT_FALSE(freeElsewhere(&o1._mutex));
        EXPECT_TRUE(freeElsewhere(&o2._mutex)) << "objects do not exclude each other";
    }
    EXPECT_TRUE(freeElsewhere(&o1._mutex));

    olvo::mutex m;
    {
        olvo::_objBlocking lock(&m);
        EXPECT_FALSE(freeElsewhere(&m._mutex));
    }
    EXPECT_TRUE(freeElsewhere(&m._mutex));
}

TEST(LockIdioms, GuardsSerialiseConcurrentUpdates) {
    const int threads = 4;
    const int rounds = 2000;
    // Each thread locks through its own element, so the count comes out right only if different
    // objects share one lock.
    Shared perThread[threads];
    Own one;
    olvo::mutex member;
    PrivatelyOwn priv;
    int classCounter = 0;
    int memberCounter = 0;

    struct Case {
        const char* name;
        std::function<void(int)> step;
        std::function<int()> total;
    };
    // The lambdas hold references to the locals above, which is sound because the workers are
    // joined before the test returns.
    const std::vector<Case> cases = {
        {"class lock through different objects",
         [&](int t) {
             Shared::blocking lock(&perThread[t]);
             ++classCounter;
         },
         [&] { return classCounter; }},
        {"object lock of one object",
         [&](int) {
             Own::blocking lock(&one);
             ++one.guarded;
         },
         [&] { return one.guarded; }},
        {"member mutex",
         [&](int) {
             // Passes the mutex by reference, while the other tests pass a pointer, so both ways
             // of building the guard are used.
             olvo::_objBlocking lock(member);
             ++memberCounter;
         },
         [&] { return memberCounter; }},
        {"object lock of a private base", [&](int) { priv.bump(); }, [&] { return priv.n; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t)
            workers.emplace_back([&, t] {
                for (int i = 0; i < rounds; ++i)
                    c.step(t);
            });
        for (std::thread& w : workers)
            w.join();
        // The increments are not atomic, so an overlap could lose one: 4 threads times 2000 rounds
        // must give exactly 8000.
        EXPECT_EQ(c.total(), threads * rounds);
    }
}

// A type of its own, so that no other test here has already used its class mutex when the race
// below starts.
class FirstUse : public olvo::mutex4class<FirstUse> {};

TEST(LockIdioms, FirstUseFromManyThreadsMakesOneMutex) {
    const int threads = 8;
    std::atomic<int> ready{0};
    std::vector<void*> seen(threads, nullptr);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            ready.fetch_add(1);
            // Spins until all 8 threads have checked in, so that their first uses of the lock fall
            // as close together as possible.
            while (ready.load() < threads) {
            }
            FirstUse::blocking lock;
            // The vector has its full size beforehand and each thread writes a different element,
            // so the writes do not conflict.
            seen[t] = lock.p;
        });
    for (std::thread& w : workers)
        w.join();
    for (int t = 0; t < threads; ++t)
        EXPECT_EQ(seen[t], olvo::mutex4class<FirstUse>::classMutex::instance()) << "thread " << t;
}

TEST(LockIdioms, GuardLeftByAnExceptionUnlocks) {
    Shared s;
    Own o;
    olvo::mutex m;
    struct Case {
        const char* name;
        std::function<void()> throwUnderLock;
        pthread_mutex_t* mutex;
    };
    const std::vector<Case> cases = {
        {"class", [&] { Shared::blocking lock(&s); throw std::runtime_error("x"); }, classMutexOf()},
        {"object", [&] { Own::blocking lock(&o); throw 1; }, &o._mutex},
        {"member", [&] { olvo::_objBlocking lock(&m); throw "text"; }, &m._mutex},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The macro catches the exception, so the stack is unwound and the guard destroyed before
        // the mutex is probed.
        EXPECT_ANY_THROW(c.throwUnderLock());
        EXPECT_TRUE(freeElsewhere(c.mutex));
    }
}

// A worker that records its steps and the status it sees in each; its
// destructor posts the record to a mailbox slot.
enum class Ending { normally, throwsInt, throwsStdException, throwsText };

struct Record {
    std::vector<std::string> steps;
};

// Lives as long as the process, so a worker still returning from post()
// never touches a destroyed object.
class Mailbox {
public:
    int newSlot() {
        std::lock_guard<std::mutex> lock(m);
        // The first slot handed out is 1, which leaves 0 free for workers that post nothing.
        return ++lastSlot;
    }
    void post(int slot, const Record& r) {
        std::lock_guard<std::mutex> lock(m);
        arrived[slot] = r;
        // Wakes all waiters, since they may be waiting for different slots and a single wake-up
        // could reach the wrong one.
        cv.notify_all();
    }
    // Takes the record out of the box, so a second wait for the same slot would block. There is no
    // time limit: a worker that is never destroyed hangs the test.
    Record wait(int slot) {
        std::unique_lock<std::mutex> lock(m);
        // The condition is checked before sleeping, so a record posted before the wait began is
        // not missed.
        cv.wait(lock, [&] { return arrived.count(slot) != 0; });
        Record r = arrived[slot];
        arrived.erase(slot);
        return r;
    }
    bool has(int slot) {
        std::lock_guard<std::mutex> lock(m);
        return arrived.count(slot) != 0;
    }

private:
    std::mutex m;
    std::condition_variable cv;
    std::map<int, Record> arrived;
    int lastSlot = 0;
};

Mailbox& mailbox() {
    static Mailbox* box = new Mailbox;
    return *box;
}

template <bool dynamicDelete>
class Worker : public olvo::thread<dynamicDelete> {
public:
    Worker(Ending ending, int slot) : ending(ending), slot(slot) {}
    ~Worker() override {
        // Noted before posting, so the posted copy includes the deletion itself.
        note("deleted");
        if (slot != 0)
            mailbox().post(slot, record);
    }

    void init() override { note("init"); }
    void run() override {
        note("run");
        switch (ending) {
        case Ending::normally:
            break;
        case Ending::throwsInt:
            throw 42;
        case Ending::throwsStdException:
            throw std::runtime_error("failed");
        case Ending::throwsText:
            throw "failed";
        }
    }
    void release() override { note("release"); }
    void exception() override { note("exception"); }

    // Stores the step with the status at that moment, for example "run:running". The status serves
    // as an index, so the names must follow the numeric order of the status values, and a value
    // above 2 would read past the array.
    void note(const char* step) {
        static const char* const names[] = {"wait", "running", "finished"};
        record.steps.push_back(std::string(step) + ":" + names[this->status]);
    }

    Ending ending;
    int slot;
    Record record;
};

TEST(WorkerThread, RunsItsStepsInOrderAndDeletesItself) {
    struct Case {
        const char* name;
        Ending ending;
        std::vector<std::string> steps;
    };
    const std::vector<std::string> plain = {"init:wait", "run:running", "release:running", "deleted:finished"};
    // A throw in run() adds only the exception step; release still follows, and the status stays
    // at running until both are done.
    const std::vector<std::string> failed = {"init:wait", "run:running", "exception:running", "release:running",
                                             "deleted:finished"};
    const std::vector<Case> cases = {
        {"normal end", Ending::normally, plain},
        {"int thrown", Ending::throwsInt, failed},
        {"std::exception thrown", Ending::throwsStdException, failed},
        {"text thrown", Ending::throwsText, failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int slot = mailbox().newSlot();
        Worker<true>* w = new Worker<true>(c.ending, slot);
        long id = w->start(nullptr);
        // From here on the object belongs to the thread.
        EXPECT_NE(id, 0);
        EXPECT_EQ(mailbox().wait(slot).steps, c.steps);
    }
}

TEST(WorkerThread, EntryRoutinesDeleteOnlyDynamicThreads) {
    // Run on the calling thread, so the outcome can be read afterwards.
    Worker<false> kept(Ending::throwsInt, 0);
    EXPECT_EQ(kept.status, olvo::_waitForRun);
    EXPECT_EQ(olvo::olvo_defaultStaticThread(&kept), nullptr);
    EXPECT_EQ(kept.status, olvo::_finished);
    // No "deleted" entry: the object lives on the stack and must survive the call.
    const std::vector<std::string> keptSteps = {"init:wait", "run:running", "exception:running", "release:running"};
    EXPECT_EQ(kept.record.steps, keptSteps);

    int slot = mailbox().newSlot();
    olvo::olvo_defaultThread(new Worker<true>(Ending::normally, slot));
    // The entry routine ran on this thread, so the record must already be there. Checking first
    // turns a missing deletion into a failure instead of an endless wait.
    ASSERT_TRUE(mailbox().has(slot));
    EXPECT_EQ(mailbox().wait(slot).steps.back(), "deleted:finished");
}

TEST(WorkerThread, ManyShortThreadsEachDeleteThemselves) {
    // Threads that may end before start() returns: start must not touch them.
    const int count = 64;
    std::vector<int> slots;
    std::vector<long> ids;
    for (int i = 0; i < count; ++i) {
        slots.push_back(mailbox().newSlot());
        // The id is taken from the return value, as the object may already be gone by then.
        ids.push_back((new Worker<true>(Ending::normally, slots.back()))->start(nullptr));
    }
    for (int i = 0; i < count; ++i) {
        EXPECT_NE(ids[i], 0) << "thread " << i;
        // Four steps for a normal end: init, run, release and deleted.
        EXPECT_EQ(mailbox().wait(slots[i]).steps.size(), 4u);
    }
}

TEST(WorkerThread, RefusedThreadIsReportedAndLeftToTheCaller) {
    // Every new thread asks for a stack larger than any address space, so
    // the system refuses it for lack of resources.
    pthread_attr_t saved;
    // The default attributes apply to the whole process, so they are saved here and put back once
    // start() has returned.
    ASSERT_EQ(pthread_getattr_default_np(&saved), 0);
    pthread_attr_t huge;
    pthread_attr_init(&huge);
    ASSERT_EQ(pthread_attr_setstacksize(&huge, static_cast<size_t>(1) << 60), 0);
    ASSERT_EQ(pthread_setattr_default_np(&huge), 0);
    pthread_attr_destroy(&huge);

    int slot = mailbox().newSlot();
    Worker<true>* w = new Worker<true>(Ending::normally, slot);
    // A non-zero handle set beforehand, so that finding 0 later shows start() cleared it.
    w->handle = static_cast<pthread_t>(12345);
    testing::internal::CaptureStdout();
    long id = w->start(nullptr);
    std::string out = testing::internal::GetCapturedStdout();
    // Restored ahead of the checks, so that a failing one cannot leave later tests unable to
    // create threads.
    ASSERT_EQ(pthread_setattr_default_np(&saved), 0);
    pthread_attr_destroy(&saved);

    EXPECT_EQ(id, 0);
    EXPECT_EQ(out, "Can't create thread because it reached limit number of thread creation\r\n");
    EXPECT_EQ(w->handle, static_cast<pthread_t>(0));
    EXPECT_EQ(w->status, olvo::_waitForRun);
    EXPECT_TRUE(w->record.steps.empty()) << "nothing ran";
    delete w;  // still the caller's
    // The one step is the "deleted" note from the delete above, as init, run and release never
    // ran.
    EXPECT_EQ(mailbox().wait(slot).steps.size(), 1u);
}

}  // namespace
