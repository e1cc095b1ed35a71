// Byte arrays, the two growable buffers, safeDelete and the text hash code.
#include "olvo/array.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

// The rule under test is that the buffer is null exactly when the length is 0. It holds for "data
// 0" too, where a valid source pointer comes with a count of 0.
TEST(ByteArray, HoldsNoBufferWhenEmptyAndCopiesGivenBytes) {
    const unsigned char bytes[] = {0x00, 0xFF, 0x10, 0x80};
    struct Case {
        const char* name;
        size_t n;
        bool fromData;
    };
    const std::vector<Case> cases = {{"size 0", 0, false}, {"data 0", 0, true}, {"size 3", 3, false}, {"data 4", 4, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        olvo::byteArr a = c.fromData ? olvo::byteArr(bytes, c.n) : olvo::byteArr(c.n);
        EXPECT_EQ(a.length, c.n);
        EXPECT_EQ(a.buffer == nullptr, c.n == 0);
        // An empty array has no buffer to hand to memcmp, and an array built from a size alone has
        // no expected content.
        if (c.fromData && c.n > 0) {
            EXPECT_EQ(0, memcmp(a.buffer, bytes, c.n));
        }
        olvo::byteArrRef* ref = a.getSimple();
        // The view must be the array itself at the same address, not a copy. The casts to void*
        // allow comparing pointers of two different types.
        EXPECT_EQ(static_cast<void*>(ref), static_cast<void*>(&a));
        EXPECT_EQ(ref->buffer, a.buffer);
        EXPECT_EQ(ref->length, a.length);
    }

    olvo::byteArr a(bytes, 4);
    // Resizing goes both ways: 4 bytes to 0 gives the null buffer back, and 0 to 2 allocates
    // again.
    a._new(0);
    EXPECT_EQ(a.buffer, nullptr);
    EXPECT_EQ(a.length, 0u);
    a._new(2);
    EXPECT_EQ(a.length, 2u);
    ASSERT_NE(a.buffer, nullptr);
    // Index 1 is the last valid byte after _new(2), so this write reaches the end of the new
    // buffer.
    a.buffer[1] = 7;

    // An owning array deleted as the view it is handed around as.
    olvo::byteArrRef* owned = (new olvo::byteArr(bytes, 4))->getSimple();
    // Deleting through the view type needs a virtual destructor there. No expectation follows, so
    // a leak or a wrong release would show only under a memory checker.
    delete owned;
}

// Capacity starts at one unit and grows by a unit when a byte no longer fits, not as soon as the
// buffer is full: with unit 1024, byte 1024 leaves it at 1024 and byte 1025 makes it 2048.
TEST(ByteBuffer, GrowsByItsUnitAndKeepsEarlierBytes) {
    struct Case {
        size_t unit;
        size_t bytes;
        size_t capacity;
    };
    const std::vector<Case> cases = {
        {1024, 0, 1024}, {1024, 1024, 1024}, {1024, 1025, 2048}, {1024, 3073, 4096}, {16, 17, 32}, {1, 5, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.unit) + " / " + std::to_string(c.bytes));
        olvo::bytebuf buf(c.unit);
        EXPECT_EQ(buf.size, c.unit);
        for (size_t i = 0; i < c.unit; ++i)
            ASSERT_EQ(buf.buffer[i], 0);
        // The pattern repeats only after 256 bytes, so bytes displaced by less than that during
        // growth are noticed.
        for (size_t i = 0; i < c.bytes; ++i)
            buf.put(static_cast<unsigned char>(i * 7 + 1));
        EXPECT_EQ(buf.size, c.capacity);
        EXPECT_EQ(buf.getFilledSize(), static_cast<long>(c.bytes));
        for (size_t i = 0; i < c.bytes; ++i)
            ASSERT_EQ(buf.buffer[i], static_cast<unsigned char>(i * 7 + 1)) << "byte " << i;
        // Growth must clear the memory it adds: with 1025 bytes in 2048, bytes 1025 to 2047 read
        // as 0.
        for (size_t i = c.bytes; i < c.capacity; ++i)
            ASSERT_EQ(buf.buffer[i], 0) << "unfilled byte " << i;
    }
}

TEST(ByteBuffer, TextsInAndOut) {
    olvo::bytebuf buf(1024);
    EXPECT_EQ(buf.getEx(), nullptr);
    // Null and "" both add nothing, not even a terminator, so the buffer still counts as empty and
    // getEx gives null.
    buf.put(static_cast<const char*>(nullptr));
    buf.put("");
    EXPECT_EQ(buf.getFilledSize(), 0);
    EXPECT_EQ(buf.getEx(), nullptr);

    buf.put("ab");
    char* text = buf.getEx();
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "ab");
    // The caller releases the text with delete[], so it has to be a separate copy. Were it the
    // buffer's own memory, the next put would write to freed storage.
    EXPECT_NE(reinterpret_cast<unsigned char*>(text), buf.buffer);
    delete[] text;

    // getEx does not consume the content, so this byte follows "ab". A value above 127 must come
    // back unchanged even where char is signed.
    buf.put(static_cast<unsigned char>(0xE9));
    text = buf.getEx();
    EXPECT_EQ(std::string(text), std::string("ab\xE9"));
    delete[] text;

    // reset drops the content but keeps the capacity. After clear, "q" must read back alone, not
    // as "xyzq" or "qyz".
    buf.reset();
    EXPECT_EQ(buf.getEx(), nullptr);
    EXPECT_EQ(buf.size, 1024u);
    buf.put("xyz");
    buf.clear();
    buf.put("q");
    text = buf.getEx();
    EXPECT_STREQ(text, "q");
    delete[] text;
}

// A failed growth must leave size, fill count and bytes as they were, so the old buffer may be
// released only after the new one has been obtained.
TEST(ByteBuffer, FailedGrowthIsReportedAndRaised) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "sanitizer allocators abort on an impossible allocation instead of raising";
#else
    olvo::bytebuf buf(4);
    buf.put("abcd");
    // "abcd" fills the 4 bytes exactly, so the next put has to grow. The shift needs a 64-bit
    // size_t.
    buf.increaseSizeUnit = static_cast<size_t>(1) << 62;  // no system can give this
    testing::internal::CaptureStdout();
    EXPECT_THROW(buf.put(static_cast<unsigned char>('e')), std::bad_alloc);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Exception occurred in bytebuf::put()\r\n");
    EXPECT_EQ(buf.size, 4u);
    EXPECT_EQ(buf.getFilledSize(), 4);
    EXPECT_EQ(0, memcmp(buf.buffer, "abcd", 4));
#endif
}

// add returns the capacity after the call, rounded up to whole units: 3 * 65536 + 1 = 196609 bytes
// need four units, 262144. Empty blocks are recorded as well, so {0, 10, 0} leaves three list
// entries.
TEST(DynamicBuffer, GrowsOneUnitPerStepAndRecordsBlocks) {
    typedef olvo::dynbuf<unsigned char, 65536> Payload;
    const size_t unit = 65536;
    struct Case {
        const char* name;
        std::vector<size_t> adds;
        std::vector<long> results;
    };
    const std::vector<Case> cases = {
        {"one unit fits", {unit}, {65536}},
        {"one more byte", {unit, 1}, {65536, 131072}},
        {"four units at once", {3 * unit + 1}, {262144}},
        {"exactly four units", {4 * unit}, {262144}},
        {"empty block", {0, 10, 0}, {65536, 65536, 65536}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Payload buf;
        EXPECT_EQ(buf.size, unit);
        size_t total = 0;
        for (size_t i = 0; i < c.adds.size(); ++i) {
            std::vector<unsigned char> block(c.adds[i]);
            // The pattern runs on across blocks through total. As 65536 % 251 is 25, data landing
            // a whole unit off would not match.
            for (size_t j = 0; j < block.size(); ++j)
                block[j] = static_cast<unsigned char>((total + j) % 251);
            EXPECT_EQ(buf.add(block.data(), block.size()), c.results[i]);
            total += block.size();
        }
        EXPECT_EQ(buf.getSize(), static_cast<long>(total));
        for (size_t j = 0; j < total; ++j)
            ASSERT_EQ(*buf.get(static_cast<long>(j)), static_cast<unsigned char>(j % 251)) << "byte " << j;
        for (size_t j = total; j < buf.size; ++j)
            ASSERT_EQ(buf.buffer[j], 0) << "unfilled byte " << j;
        ASSERT_EQ(buf.blockSizeList.getCount(), c.adds.size());
        for (size_t i = 0; i < c.adds.size(); ++i)
            EXPECT_EQ(buf.blockSizeList.getAt(i), static_cast<long>(c.adds[i]));
    }
}

// 5000 bytes take two units of 4096. reset empties the content and the block list but keeps those
// 8192, and the next add starts at index 0 again.
TEST(DynamicBuffer, ResetKeepsCapacityAndLimitRefuses) {
    olvo::dynbuf<unsigned char, 4096> buf;
    std::vector<unsigned char> big(5000, 0xAB);
    EXPECT_EQ(buf.add(big.data(), big.size()), 8192);
    buf.reset();
    EXPECT_EQ(buf.getSize(), 0);
    EXPECT_EQ(buf.size, 8192u);
    EXPECT_EQ(buf.blockSizeList.getCount(), 0u);
    const unsigned char two[] = {1, 2};
    EXPECT_EQ(buf.add(two, 2), 8192);
    EXPECT_EQ(*buf.get(0), 1);
    EXPECT_EQ(*buf.get(1), 2);
    EXPECT_EQ(buf.getSize(), 2);

    // The limit counts filled elements, not capacity, which is already 8192. 2 + 9 = 11 is refused
    // with -1 and changes nothing, while 2 + 8 = 10 just fits.
    buf.limitSize = 10;
    std::vector<unsigned char> nine(9, 3);
    EXPECT_EQ(buf.add(nine.data(), nine.size()), -1);
    EXPECT_EQ(buf.getSize(), 2);
    EXPECT_EQ(buf.blockSizeList.getCount(), 1u);
    EXPECT_EQ(buf.add(nine.data(), 8), 8192);
    EXPECT_EQ(buf.getSize(), 10);
}

// Counts destructor runs in an int owned by the test, which has to outlive the object.
struct Doomed {
    explicit Doomed(int* deaths) : deaths(deaths) {}
    virtual ~Doomed() { ++*deaths; }
    int* deaths;
};
struct DoomedChild : Doomed {
    using Doomed::Doomed;
    // Adds one before the base destructor adds its own, so a full deletion counts 2. A count of 1
    // would mean that only the base part was destroyed.
    ~DoomedChild() override { ++*deaths; }
};

TEST(SafeDelete, DeletesThroughTheVirtualDestructorAndIgnoresNull) {
    int deaths = 0;
    olvo::safeDelete(static_cast<Doomed*>(nullptr));
    EXPECT_EQ(deaths, 0);
    Doomed* d = new DoomedChild(&deaths);
    olvo::safeDelete(d);
    EXPECT_EQ(deaths, 2);
}

// The hash starts at 5381 and takes hash * 33 + byte for each byte, so "a" would give 5381 * 33 +
// 97 = 177670. Bytes must be read as unsigned: 0xFF gives 177828, where a signed -1 would give
// 177572.
TEST(HashCode, Djb2OfUnsignedBytes) {
    struct Case {
        const char* text;
        unsigned long long hash;
    };
    const std::vector<Case> cases = {
        {"", 5381ULL},
        {"abc", 193485963ULL},
        {"\xFF", 5381ULL * 33 + 255},
        {"VTWORM", 6952857617684ULL},
        {"VTWORM.EXE", 8245539858823158180ULL},  // wraps modulo 2^64
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Both overloads must agree, whatever the signedness of char.
        EXPECT_EQ(olvo::hashcode::hash(reinterpret_cast<const unsigned char*>(c.text)), c.hash);
        EXPECT_EQ(olvo::hashcode::hash(c.text), c.hash);
    }
    // Null hashes like the empty text, to the start value.
    EXPECT_EQ(olvo::hashcode::hash(static_cast<const unsigned char*>(nullptr)), 5381ULL);
}

}  // namespace
