// Free text functions and the pool of returned strings.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "olvo/array.h"
#include "olvo/strfunc.h"

namespace {

// Counts the texts the calling thread has in a pool, under the pool's own mutex because other
// threads may add or remove slots in the map meanwhile; a thread without a slot counts as 0.
// Together with slotEntry and slotTotal it lets the tests compare the pool's contents with the
// pointers the text functions return. The make functions leave their result in the pool g_rav,
// which frees it after enough later registrations, while the new functions hand it to the caller.
// Tests on g_rav share its state, so they measure against an earlier count or look at the newest
// entry.
template <size_t N>
size_t slotCount(olvo::charRav<N>& pool) {
    pthread_mutex_lock(&pool.sync);
    auto it = pool.threadSlots.find(pool.currentThreadId());
    size_t n = it == pool.threadSlots.end() ? 0 : it->second->slots.getCount();
    pthread_mutex_unlock(&pool.sync);
    return n;
}

// Index 0 is the oldest entry and slotCount - 1 the newest. A null result can mean a missing slot
// or a registered null, so pair it with slotCount where the difference matters. The pointer is
// used after the mutex is released, which works because a text ages only through registrations of
// its own thread.
template <size_t N>
char* slotEntry(olvo::charRav<N>& pool, size_t index) {
    pthread_mutex_lock(&pool.sync);
    auto it = pool.threadSlots.find(pool.currentThreadId());
    char* p = it == pool.threadSlots.end() ? nullptr : it->second->slots.getAt(index);
    pthread_mutex_unlock(&pool.sync);
    return p;
}

// Counts the threads that have a slot, not the texts in them.
template <size_t N>
size_t slotTotal(olvo::charRav<N>& pool) {
    pthread_mutex_lock(&pool.sync);
    size_t n = pool.threadSlots.size();
    pthread_mutex_unlock(&pool.sync);
    return n;
}

TEST(StringPool, KeepsTheThousandNewestOfASlot) {
    olvo::charRav<1000> pool;
    EXPECT_EQ(pool.mainThreadId, pool.currentThreadId());
    std::vector<char*> texts;
    for (int i = 1; i <= 1001; ++i) {
        // pool[t] hands the text to the pool, so the test must not delete it. After the loop
        // texts[0] points to freed memory and may not be read. texts[i] holds "t" followed by i +
        // 1, which is why texts[1] is "t2".
        char* t = olvo::newFormatString("t%d", i);
        texts.push_back(t);
        EXPECT_EQ(pool[t], t);
    }
    // The 1001st registration freed the first; entries 2..1001 stay, oldest first.
    EXPECT_EQ(slotCount(pool), 1000u);
    EXPECT_EQ(slotEntry(pool, 0), texts[1]);
    EXPECT_STREQ(slotEntry(pool, 0), "t2");
    EXPECT_EQ(slotEntry(pool, 999), texts[1000]);

    // A null counts as one entry.
    EXPECT_EQ(pool[nullptr], nullptr);
    // The slot was full, so the null pushed out "t2": the count stays 1000, "t3" moves to index 0
    // and the null sits at 999.
    EXPECT_EQ(slotCount(pool), 1000u);
    EXPECT_EQ(slotEntry(pool, 999), nullptr);
    EXPECT_STREQ(slotEntry(pool, 0), "t3");
}

TEST(StringPool, EveryThreadHasASlotOfItsOwnUntilItEnds) {
    olvo::charRav<4> pool;
    char* mine = olvo::newString("mine");
    // Registered before the thread starts, so that this thread's slot already exists when the
    // lambda expects two slots.
    pool[mine];
    std::thread other([&pool] {
        for (int i = 0; i < 10; ++i)
            pool[olvo::newFormatString("other%d", i)];
        // Ten registrations in a slot of four leave other6 to other9, so the oldest is other6.
        EXPECT_EQ(slotCount(pool), 4u);
        EXPECT_STREQ(slotEntry(pool, 0), "other6");
        EXPECT_EQ(slotTotal(pool), 2u);
    });
    // The slot disappears when its thread ends, so the counts below are valid only after the join.
    other.join();
    // The other thread's registrations did not age this thread's text, and
    // its slot (with its texts) went away with it.
    EXPECT_EQ(slotCount(pool), 1u);
    EXPECT_EQ(slotEntry(pool, 0), mine);
    EXPECT_STREQ(mine, "mine");
    EXPECT_EQ(slotTotal(pool), 1u);
}

// A pool string that one thread holds must survive any number of
// registrations on other threads (as FUSE workers do in parallel).
TEST(StringPool, HeldStringSurvivesRegistrationsOnOtherThreads) {
    // Stage 1 means the holder has its string, stage 2 that the workers are done. The holder has
    // to stay alive in between, because the end of a thread removes its slot and the held text
    // with it.
    std::atomic<int> stage{0};
    std::atomic<bool> intact{false};
    std::thread holder([&] {
        char* held = olvo::makeFormatString("held-%d", 7);
        stage = 1;
        while (stage.load() != 2)
            std::this_thread::yield();
        intact = held != nullptr && std::strcmp(held, "held-7") == 0;
    });
    while (stage.load() != 1)
        std::this_thread::yield();
    // The main thread registers nothing from here on, so its count must be the same at the end.
    const size_t mainBefore = slotCount(olvo::g_rav);
    std::vector<std::thread> workers;
    // Four workers make 12000 registrations, twelve times the 1000 a slot holds. If the threads
    // shared one slot, the held string would be freed long before stage 2.
    for (int w = 0; w < 4; ++w) {
        workers.emplace_back([w] {
            for (int i = 0; i < 3000; ++i) {
                char* t = olvo::makeFormatString("w%d-%d", w, i);
                // A failed ASSERT returns from the lambda only. The test body itself uses EXPECT
                // while threads run, since leaving it early would destroy a joinable std::thread
                // and end the process.
                ASSERT_NE(t, nullptr);
            }
            EXPECT_EQ(slotCount(olvo::g_rav), 1000u);
        });
    }
    for (std::thread& t : workers)
        t.join();
    stage = 2;
    holder.join();
    EXPECT_TRUE(intact.load());
    EXPECT_EQ(slotCount(olvo::g_rav), mainBefore);
}

TEST(StringFunctions, MakeAndNewOwnership) {
    const char* abcdef = "abcdef";

    // Earlier tests in the same process may have filled this thread's slot. At 1000 entries a new
    // registration replaces the oldest and the count stands still, hence the condition further
    // down.
    size_t before = slotCount(olvo::g_rav);
    EXPECT_EQ(olvo::makeString(static_cast<const char*>(nullptr)), nullptr);
    EXPECT_EQ(slotEntry(olvo::g_rav, slotCount(olvo::g_rav) - 1), nullptr);
    if (before < 1000) {
        EXPECT_EQ(slotCount(olvo::g_rav), before + 1);
    }

    // nSize 0 registers nothing: the newest entry stays the previous one.
    char* last = olvo::makeString("marker");
    EXPECT_EQ(olvo::makeString(abcdef, static_cast<size_t>(0)), nullptr);
    EXPECT_EQ(olvo::makeString(abcdef, 2, 0), nullptr);
    EXPECT_EQ(slotEntry(olvo::g_rav, slotCount(olvo::g_rav) - 1), last);

    struct Case {
        const char* what;
        char* result;
        const char* expected;
        bool pooled;
    };
    // The new functions give arrays the caller must release with delete[], which
    // unique_ptr<char[]> does. The table borrows the raw pointers, so these owners have to outlive
    // it.
    std::unique_ptr<char[]> n1(olvo::newString(abcdef, static_cast<size_t>(3)));
    std::unique_ptr<char[]> n2(olvo::newString(abcdef, 2, 3));
    std::unique_ptr<char[]> n3(olvo::newString(abcdef));
    // %05.1f rounds to one decimal and pads with zeros to five characters, so 3.14159 becomes
    // "003.1".
    std::unique_ptr<char[]> n4(olvo::newFormatString("%s=%05.1f", "pi", 3.14159));
    const std::vector<Case> cases = {
        {"makeString", olvo::makeString(abcdef), "abcdef", true},
        {"makeString(n)", olvo::makeString(abcdef, static_cast<size_t>(3)), "abc", true},
        {"makeString(off,n)", olvo::makeString(abcdef, 2, 3), "cde", true},
        {"makeFormatString", olvo::makeFormatString("%d-%s", 5, "x"), "5-x", true},
        {"newString(n)", n1.get(), "abc", false},
        {"newString(off,n)", n2.get(), "cde", false},
        {"newString", n3.get(), "abcdef", false},
        {"newFormatString", n4.get(), "pi=003.1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NE(c.result, nullptr);
        EXPECT_NE(c.result, abcdef);
        EXPECT_STREQ(c.result, c.expected);
        bool pooled = false;
        // Compares addresses, not contents, since equal texts can occur in the slot more than
        // once. slotCount and slotEntry lock separately, but no other thread changes this slot
        // between them.
        for (size_t i = 0; i < slotCount(olvo::g_rav); ++i)
            pooled = pooled || slotEntry(olvo::g_rav, i) == c.result;
        EXPECT_EQ(pooled, c.pooled);
    }

    // A null text, a length of 0 and a negative offset all give null rather than an empty text.
    EXPECT_EQ(olvo::newString(static_cast<const char*>(nullptr), static_cast<size_t>(3)), nullptr);
    EXPECT_EQ(olvo::newString(abcdef, static_cast<size_t>(0)), nullptr);
    EXPECT_EQ(olvo::newString(abcdef, -1, 3), nullptr);
    EXPECT_EQ(olvo::newString(static_cast<const char*>(nullptr)), nullptr);
    const char* noFormat = nullptr;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-extra-args"
    EXPECT_EQ(olvo::makeFormatString(noFormat, 1), nullptr);
    EXPECT_EQ(olvo::newFormatString(noFormat, 1), nullptr);
#pragma GCC diagnostic pop

    // Byte arrays: exactly `length` bytes, no terminator needed in the array.
    olvo::byteArr bytes(reinterpret_cast<const unsigned char*>("xyz!"), 3);
    EXPECT_STREQ(olvo::makeString(bytes.getSimple()), "xyz");
    std::unique_ptr<char[]> fromBytes(olvo::newString(&bytes));
    EXPECT_STREQ(fromBytes.get(), "xyz");
    // An array without bytes gives null, not "".
    olvo::byteArr noBytes;
    EXPECT_EQ(olvo::newString(&noBytes), nullptr);

    // Offset 1 and length 3 select "123" from "x1234"; the length ends the number although another
    // digit follows. A length of 0 gives 0.
    EXPECT_EQ(olvo::makeInt("x1234", 1, 3), 123);
    EXPECT_EQ(olvo::makeInt("-42", 3), -42);
    EXPECT_EQ(olvo::makeInt("42", 0), 0);
}

TEST(StringFunctions, TransformsGivePoolCopies) {
    struct Case {
        const char* what;
        const char* input;
        char* result;
        const char* expected;
    };
    const char* blanks = "   ";
    const char* padded = "  a b  ";
    const char* dashed = "a-b-c";
    const char* percent = "5%";
    // Braced initializers are evaluated from left to right, so the last row is also the newest
    // registration, which the check after the loop relies on. Trimming removes blanks but not
    // tabs, and replacing with '\0' ends the text at the first hit: "a-b-c" becomes "a".
    const std::vector<Case> cases = {
        {"trim blanks", blanks, olvo::trim(blanks), ""},
        {"trim", padded, olvo::trim(padded), "a b"},
        {"trim tab", "\t a ", olvo::trim("\t a "), "\t a"},
        {"ltrim", padded, olvo::ltrim(padded), "a b  "},
        {"rtrim", padded, olvo::rtrim(padded), "  a b"},
        {"killToken", dashed, olvo::killToken(dashed, '-'), "abc"},
        {"replaceWith", dashed, olvo::replaceWith(dashed, '-', '/'), "a/b/c"},
        {"replaceWith 0", dashed, olvo::replaceWith(dashed, '-', '\0'), "a"},
        {"safeVF", percent, olvo::safeVF(percent), "5%%"},
        {"safeVF none", dashed, olvo::safeVF(dashed), "a-b-c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NE(c.result, nullptr);
        EXPECT_NE(c.result, c.input);
        EXPECT_STREQ(c.result, c.expected);
    }
    // The input is untouched, and the newest registration is the last result.
    EXPECT_STREQ(dashed, "a-b-c");
    EXPECT_EQ(slotEntry(olvo::g_rav, slotCount(olvo::g_rav) - 1), cases.back().result);

    // strupr and strlwr change the text in place and return their argument, so they need a
    // writable array and not a literal.
    char word[] = "MiXed-9";
    EXPECT_EQ(olvo::strupr(word), word);
    EXPECT_STREQ(word, "MIXED-9");
    EXPECT_STREQ(olvo::strlwr(word), "mixed-9");
    EXPECT_EQ(olvo::pathtoken(), '/');
    EXPECT_STREQ(olvo::str_pathtoken(), "/");
}

TEST(StringFunctions, DigitTexts) {
    struct Case {
        const char* text;
        unsigned int hex;
        unsigned long long hex64;
        unsigned int oct;
    };
    // In these rows a character outside the base makes the whole result 0: "1ffffffff" is 0 in
    // octal, not 1, and a prefix, blank or sign is not accepted. Hex texts that are too long keep
    // their low digits, so the 17 digits lose the leading 1 in 64 bits and keep abcdef01 in 32.
    const std::vector<Case> cases = {
        {"ff", 255u, 255ull, 0u},
        {"FF", 255u, 255ull, 0u},
        {"0x1f", 0u, 0ull, 0u},
        {"", 0u, 0ull, 0u},
        {"17", 0x17u, 0x17ull, 15u},
        {" 1", 0u, 0ull, 0u},
        {"-1", 0u, 0ull, 0u},
        {"1ffffffff", 0xffffffffu, 0x1ffffffffull, 0u},
        {"123456789abcdef01", 0xabcdef01u, 0x23456789abcdef01ull, 0u},
        {"777", 0x777u, 0x777ull, 511u},
        {"8", 8u, 8ull, 0u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(olvo::xtoi(c.text), c.hex);
        EXPECT_EQ(olvo::xtoll(c.text), c.hex64);
        EXPECT_EQ(olvo::otoi(c.text), c.oct);
        EXPECT_EQ(olvo::otoll(c.text), static_cast<unsigned long long>(c.oct));
    }
    // One bit from the leading 1 and three from each of the 21 sevens fill exactly 64 bits.
    EXPECT_EQ(olvo::otoll("1777777777777777777777"), 0xffffffffffffffffull);
}

TEST(StringFunctions, LongHalves) {
    // The low half comes first: 2 + 1 * 2^32.
    const long long joined = olvo::getLongLong(2, 1);
    EXPECT_EQ(joined, (1LL << 32) + 2);
    EXPECT_EQ(olvo::getHighLong(joined), 1);
    EXPECT_EQ(olvo::getLowLong(joined), 2);
    EXPECT_EQ(static_cast<unsigned long long>(olvo::getLongLong(2, -1)), 0xFFFFFFFF00000002ull);
    // The low half must not be sign-extended, or -1 would also fill the high half.
    EXPECT_EQ(static_cast<unsigned long long>(olvo::getLongLong(-1, 0)), 0xFFFFFFFFull);
    // Halves come back as unsigned 32-bit values in a wider long, so a set top bit does not make
    // them negative.
    EXPECT_EQ(olvo::getHighLong(-1), 0xFFFFFFFFL);
    EXPECT_EQ(olvo::getLowLong(-1), 0xFFFFFFFFL);
    EXPECT_EQ(olvo::getHighLong(olvo::getLongLong(0x7654321, 0x89abcdefL)), 0x89abcdefL);
}

TEST(StringFunctions, UniqueNamesStayInsideTheirBuffer) {
    // Copied into std::string before the next call, so the comparison does not depend on whether
    // the returned buffer is reused.
    std::string first = olvo::makeUniqueName("job-");
    std::string second = olvo::makeUniqueName("job-");
    ASSERT_EQ(first.compare(0, 4, "job-"), 0);
    EXPECT_EQ(std::stoll(second.substr(4)), std::stoll(first.substr(4)) + 1);

    // A prefix longer than the buffer is cut, never written past its end.
    const std::string longPrefix(400, 'p');
    const char* name = olvo::makeUniqueName(longPrefix.c_str());
    ASSERT_NE(name, nullptr);
    // 255 characters and the terminator make 256 bytes. The prefix takes up all of that, so no
    // number follows it.
    EXPECT_EQ(std::strlen(name), 255u);
    EXPECT_EQ(std::string(name), longPrefix.substr(0, 255));
    EXPECT_EQ(olvo::makeUniqueName(nullptr), nullptr);
}

} // namespace
