// The sorted-array map: key order, replacement, ownership and growth.
#include "olvo/hash.h"

#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <random>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A value that counts its own deletions.
struct Counted {
    // deaths points to a counter of the test, which the destructor writes to, so the counter has
    // to outlive the object.
    Counted(int* deaths, int id) : deaths(deaths), id(id) {}
    virtual ~Counted() { ++*deaths; }
    int* deaths;
    int id;
};

char* fresh(const char* text) {
    if (text == nullptr)
        return nullptr;
    char* copy = new char[strlen(text) + 1];
    strcpy(copy, text);
    return copy;
}

std::string show(const char* key) {
    return key == nullptr ? std::string("<null>") : std::string(key);
}

// After the key and value types the arguments say whether the map deletes keys, whether it deletes
// values, whether it ignores case, and by how many slots it grows.
typedef olvo::hash<char*, char*, true, true, false, 1000> TextMap;      // owns keys and values
typedef olvo::hash<char*, long, false, false, true, 1000> CaselessMap;  // owns nothing
typedef olvo::hash<char, int, false, false, false, 1000> CharMap;
typedef olvo::hash<long long, int, false, false, false, 1000> NumberMap;

TEST(HashMapOrder, TextKeysSortNullFirstThenByteOrderOrCaseless) {
    struct Case {
        const char* name;
        bool ignoreCase;
        std::vector<const char*> inserted;
        std::vector<const char*> expected;
    };
    // Null sorts before text. By bytes, capitals come first: "B" (0x42) before "a" (0x61). Without
    // case, "C" comes after "b" although its byte is smaller, and a prefix comes before the longer
    // text: "a", "AB", "abc".
    const std::vector<Case> cases = {
        {"bytes", false, {"b", "B", nullptr, "a", "A", "ab"}, {nullptr, "A", "B", "a", "ab", "b"}},
        {"caseless", true, {"b", "C", nullptr, "a"}, {nullptr, "a", "b", "C"}},
        {"null only", false, {nullptr}, {nullptr}},
        {"prefix before longer", true, {"abc", "AB", "a"}, {"a", "AB", "abc"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> got;
        if (c.ignoreCase) {
            // This map frees nothing, so literals can be keys. The owning map in the other branch
            // needs heap copies, since it deletes what it holds.
            CaselessMap map;
            long n = 0;
            for (const char* k : c.inserted)
                map.put(const_cast<char*>(k), ++n);
            ASSERT_EQ(map.getCount(), c.expected.size());
            for (size_t i = 0; i < map.getCount(); ++i)
                got.push_back(show(map.getKey(i)));
        } else {
            TextMap map;
            for (const char* k : c.inserted)
                map.put(fresh(k), fresh("v"));
            ASSERT_EQ(map.getCount(), c.expected.size());
            for (size_t i = 0; i < map.getCount(); ++i)
                got.push_back(show(map.getKey(i)));
        }
        std::vector<std::string> want;
        for (const char* k : c.expected)
            want.push_back(show(k));
        EXPECT_EQ(got, want);
    }
}

TEST(HashMapOrder, NumberKeysSortSignedAndAreFoundByValue) {
    // Char keys: bytes above 0x7F sort before 0x00..0x7F.
    CharMap chars;
    // The value is the index plus 1, so that 0 is left to mean absent: 0xC3 at index 1 is stored
    // with 2, and the missing 'z' reads 0.
    const char charKeys[] = {'a', static_cast<char>(0xC3), 'A', '\0', static_cast<char>(0x80), static_cast<char>(0x7F)};
    for (size_t i = 0; i < sizeof charKeys; ++i)
        chars.put(charKeys[i], static_cast<int>(i) + 1);
    // Keys are ordered as signed numbers: 0x80 is -128 and 0xC3 is -61, then come 0, 65, 97 and
    // 127.
    const char charOrder[] = {static_cast<char>(0x80), static_cast<char>(0xC3), '\0', 'A', 'a', static_cast<char>(0x7F)};
    ASSERT_EQ(chars.getCount(), sizeof charOrder);
    for (size_t i = 0; i < sizeof charOrder; ++i)
        EXPECT_EQ(chars.getKey(i), charOrder[i]) << "position " << i;
    EXPECT_EQ(chars.get(static_cast<char>(0xC3)), 2);
    EXPECT_EQ(chars.get('\0'), 4);
    EXPECT_EQ(chars.get('z'), 0);

    // 64-bit keys at both ends of the range, where a subtraction would overflow.
    NumberMap numbers;
    const long long numberKeys[] = {0, LLONG_MAX, -1, LLONG_MIN, 1, LLONG_MIN + 1, LLONG_MAX - 1};
    for (size_t i = 0; i < sizeof numberKeys / sizeof numberKeys[0]; ++i)
        numbers.put(numberKeys[i], static_cast<int>(i) + 1);
    const long long numberOrder[] = {LLONG_MIN, LLONG_MIN + 1, -1, 0, 1, LLONG_MAX - 1, LLONG_MAX};
    ASSERT_EQ(numbers.getCount(), 7u);
    for (size_t i = 0; i < 7; ++i)
        EXPECT_EQ(numbers.getKey(i), numberOrder[i]) << "position " << i;
    for (size_t i = 0; i < 7; ++i)
        EXPECT_EQ(numbers.get(numberKeys[i]), static_cast<int>(i) + 1) << numberKeys[i];
    EXPECT_TRUE(numbers.exist(0));
    // get answers 0 for a missing key, which a stored 0 would look like too; exists settles the
    // question.
    EXPECT_EQ(numbers.get(42), 0);
    EXPECT_FALSE(numbers.exists(42));
}

TEST(HashMapPut, EqualKeyReplacesOldKeyAndValue) {
    struct Case {
        const char* name;
        const char* first;
        const char* second;
    };
    const std::vector<Case> cases = {
        {"same text elsewhere", "path", "path"},
        {"null key twice", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int deaths = 0;
        olvo::hash<char*, Counted*, true, true, false, 1000> map;
        map.put(fresh("other"), new Counted(&deaths, 0));
        map.put(fresh(c.first), new Counted(&deaths, 1));
        // The map takes this allocation over. The pointer stays usable below only because a
        // replacing put stores the new key and drops the old one.
        char* newKey = fresh(c.second);
        map.put(newKey, new Counted(&deaths, 2));
        EXPECT_EQ(deaths, 1);  // the first value, at once
        EXPECT_EQ(map.getCount(), 2u);
        ASSERT_NE(map.get(newKey), nullptr);
        EXPECT_EQ(map.get(newKey)->id, 2);
        bool found = false;
        // The position depends on the key, since null sorts before "other" and "path" after it, so
        // the slots are searched for this very address.
        for (size_t i = 0; i < map.getCount(); ++i)
            found = found || map.getKey(i) == newKey;
        EXPECT_TRUE(found) << "the stored key is the new one";
    }

    // Caseless map without key ownership (the key is the value's own name).
    int deaths = 0;
    olvo::hash<char*, Counted*, false, true, true, 1000> caseless;
    char lower[] = "section";
    char upper[] = "SECTION";
    caseless.put(lower, new Counted(&deaths, 1));
    caseless.put(upper, new Counted(&deaths, 2));
    EXPECT_EQ(deaths, 1);
    ASSERT_EQ(caseless.getCount(), 1u);
    // Compares addresses: the stored key has to move to the new text even though both are equal
    // for this map. When the key lies within the value, the old one disappears with the deleted
    // value.
    EXPECT_EQ(caseless.getKey(0), upper);
    EXPECT_EQ(caseless.get(lower)->id, 2);
}

// Ownership by the flags, over all four combinations.
template <bool K, bool V>
struct Flags {
    // Typed tests vary over types and not over values, so the two flags are wrapped in a type and
    // read back as constants.
    static const bool delKey = K;
    static const bool delValue = V;
};

template <class F>
class HashMapOwnership : public ::testing::Test {
protected:
    typedef olvo::hash<char*, Counted*, F::delKey, F::delValue, false, 1000> Map;

    // Frees what the flags leave to the fixture. The map is local to the test body and already
    // gone by now, while deaths is a member that still exists here, so the Counted destructors can
    // write to it.
    ~HashMapOwnership() override {
        for (Counted* v : survivors)
            delete v;
        for (char* k : keys)
            delete[] k;
    }

    // A key the map owns when delKey is set, else one the fixture frees.
    char* key(const char* text) {
        char* k = fresh(text);
        if (!F::delKey)
            keys.push_back(k);
        return k;
    }

    // A lookup key, always the fixture's.
    char* probe(const char* text) {
        // Lookups, remove and replace do not take over the key they are given, so the fixture
        // frees it whatever delKey says.
        char* k = fresh(text);
        keys.push_back(k);
        return k;
    }

    Counted* value(int id) {
        Counted* v = new Counted(&deaths, id);
        if (!F::delValue)
            survivors.push_back(v);
        return v;
    }

    int expectedDeaths(int dropped) const { return F::delValue ? dropped : 0; }

    int deaths = 0;
    std::vector<Counted*> survivors;
    std::vector<char*> keys;
};

typedef ::testing::Types<Flags<true, true>, Flags<true, false>, Flags<false, true>, Flags<false, false>> AllFlags;
TYPED_TEST_SUITE(HashMapOwnership, AllFlags);

TYPED_TEST(HashMapOwnership, EveryDroppedEntryIsDeletedAsTheFlagsSay) {
    {
        // The inner block destroys the map before the last check, so that entries still held at
        // the end are counted too.
        typename TestFixture::Map map;
        map.put(this->key("a"), this->value(1));
        map.put(this->key("b"), this->value(2));
        map.put(this->key("c"), this->value(3));
        map.put(this->key("d"), this->value(4));

        map.put(this->key("a"), this->value(5));  // replaces value 1
        EXPECT_EQ(this->deaths, this->expectedDeaths(1));

        map.remove(this->probe("b"));  // drops value 2
        EXPECT_EQ(this->deaths, this->expectedDeaths(2));
        EXPECT_EQ(map.getCount(), 3u);

        // replace swaps the value alone: the stored key stays, and the probe remains with the
        // fixture.
        Counted* six = this->value(6);
        EXPECT_TRUE(map.replace(this->probe("c"), six));  // overwrites value 3
        EXPECT_EQ(this->deaths, this->expectedDeaths(3));
        EXPECT_EQ(map.get(this->probe("c")), six);

        // Absent key: neither key nor value is taken.
        char* absentKey = fresh("zz");
        // This object lives on the stack, so the map must not take it. It dies with the block
        // under each flag setting, which is the extra 1 in the last check; the other eight are
        // values 1 to 6, 8 and 9.
        Counted absent(&this->deaths, 7);
        EXPECT_FALSE(map.replace(absentKey, &absent));
        EXPECT_EQ(map.getCount(), 3u);
        EXPECT_FALSE(map.exist(absentKey));
        delete[] absentKey;

        map.remove(this->probe("nothing"));
        EXPECT_EQ(map.getCount(), 3u);
        EXPECT_EQ(this->deaths, this->expectedDeaths(3));

        map.removeAll();  // values 4, 5, 6
        EXPECT_EQ(map.getCount(), 0u);
        EXPECT_EQ(this->deaths, this->expectedDeaths(6));
        EXPECT_EQ(map._size, 1000u);

        map.put(this->key("e"), this->value(8));
        map.put(this->key("f"), this->value(9));
        EXPECT_EQ(map.getCount(), 2u);
        EXPECT_EQ(map.get(this->probe("f"))->id, 9);
    }
    // Destruction drops values 8 and 9; the stack value 7 died on leaving.
    EXPECT_EQ(this->deaths, this->expectedDeaths(8) + 1);
}

TEST(HashMapRemove, KeepsTheOthersInOrderWithoutSorting) {
    NumberMap map;
    for (long long k : {50, 10, 40, 20, 30})
        map.put(k, static_cast<int>(k));
    EXPECT_EQ(map.getKey(0), 10);  // sorts
    ASSERT_FALSE(map.neededSort);

    map.remove(99);
    EXPECT_EQ(map.getCount(), 5u);
    map.remove(20);
    // remove closes the gap in place, so a sorted array stays sorted and the next read by position
    // needs no new sort.
    EXPECT_FALSE(map.neededSort);
    const long long expected[] = {10, 30, 40, 50};
    ASSERT_EQ(map.getCount(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(map.getKey(i), expected[i]);
        // getIndex returns the value at a sorted position, as getValue does, and not a position.
        EXPECT_EQ(map.getIndex(i), static_cast<int>(expected[i]));
        EXPECT_EQ(map.getValue(i), static_cast<int>(expected[i]));
    }
    map.remove(50);  // the last entry
    map.remove(10);  // the first entry
    ASSERT_EQ(map.getCount(), 2u);
    EXPECT_EQ(map.getKey(0), 30);
    EXPECT_EQ(map.getKey(1), 40);
}

TEST(HashMapGrowth, GrowsByOneStepWhenOnlyOneFreeSlotWouldRemain) {
    struct Case {
        size_t puts;
        size_t capacity;
    };
    // The capacity stays above the number of entries: 999 still fit into 1000, and put number 1000
    // takes it to 2000. Put number 2000 leads to 3000 in the same way.
    const std::vector<Case> cases = {{0, 1000}, {998, 1000}, {999, 1000}, {1000, 2000}, {1999, 2000}, {2000, 3000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.puts);
        NumberMap map;
        // Descending keys, so every insertion lands in front after sorting.
        for (size_t i = 0; i < c.puts; ++i)
            map.put(static_cast<long long>(c.puts - i), static_cast<int>(c.puts - i));
        EXPECT_EQ(map._size, c.capacity);
        ASSERT_EQ(map.getCount(), c.puts);
        for (size_t i = 0; i < c.puts; ++i)
            ASSERT_EQ(map.getIndex(i), static_cast<int>(i + 1));
    }

    // Text keys and values survive the move into the bigger array.
    TextMap texts;
    // The keys 100000 to 100999 have equal length, so their text order is also their number order.
    // fresh copies each temporary string before it goes away at the end of the statement.
    for (int i = 0; i < 1000; ++i)
        texts.put(fresh(std::to_string(100000 + i).c_str()), fresh(std::to_string(i).c_str()));
    EXPECT_EQ(texts._size, 2000u);
    EXPECT_STREQ(texts.get(const_cast<char*>("100000")), "0");
    EXPECT_STREQ(texts.get(const_cast<char*>("100999")), "999");
    EXPECT_EQ(texts.get(const_cast<char*>("101000")), nullptr);
}

}  // namespace

// Puts, lookups and removals in random order, some lookups after single
// appends and some after runs of appends, always agree with an ordered map.
TEST(HashMapOrder, InterleavedPutsAndLookupsStayOrdered) {
    std::mt19937 rng(12345);
    NumberMap map;
    std::map<long long, int> model;
    for (int step = 0; step < 4000; ++step) {
        // Keys run from -700 to 799. The cast to a signed type comes before the subtraction, which
        // would otherwise wrap around on unsigned numbers.
        long long key = static_cast<long long>(rng() % 1500) - 700;
        switch (rng() % 4) {
        case 0:
        case 1:
            map.put(key, step);
            model[key] = step;
            break;
        case 2:
            map.remove(key);
            model.erase(key);
            break;
        default:
            // A run of appends before the next lookup merges a longer tail.
            for (int n = 0; n < 5; ++n) {
                long long k = static_cast<long long>(rng() % 1500) - 700;
                // Only keys not yet in the model are put, so the run adds entries and replaces
                // none.
                if (model.count(k) == 0) {
                    map.put(k, -n);
                    model[k] = -n;
                }
            }
            break;
        }
        // Reading by position sorts the map, so comparing after every step would keep the unsorted
        // tail short.
        if (step % 97 == 0) {
            ASSERT_EQ(map.getCount(), model.size());
            size_t i = 0;
            for (const auto& kv : model) {
                ASSERT_EQ(map.getKey(i), kv.first) << "at step " << step;
                ASSERT_EQ(map.getIndex(i), kv.second);
                ++i;
            }
        }
    }
    for (const auto& kv : model)
        EXPECT_EQ(map.get(kv.first), kv.second);
}
