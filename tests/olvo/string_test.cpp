// olvo::string and olvo::strArr: content rules, the four ownership kinds of
// returned texts, searching, splitting and matching.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "olvo/string.h"

namespace {

// Whether `p` is registered in the calling thread's slot of the pool.
bool inOwnPoolSlot(const char* p) {
    // Looks for the address, so an equal text elsewhere does not count. getNext returns the entry
    // at pos and moves pos on, and a null pos ends the walk. The mutex is held throughout because
    // other threads may change the slot map.
    bool found = false;
    pthread_mutex_lock(&olvo::g_rav.sync);
    auto it = olvo::g_rav.threadSlots.find(olvo::g_rav.currentThreadId());
    if (it != olvo::g_rav.threadSlots.end()) {
        olvo::vectPos pos = it->second->slots.getFirstPos();
        while (pos != nullptr && !found)
            found = it->second->slots.getNext(&pos) == p;
    }
    pthread_mutex_unlock(&olvo::g_rav.sync);
    return found;
}

// A text that may be absent, for tables.
struct Text {
    // The constructor from const char* is implicit so that table rows can hold plain literals or
    // nullptr. An absent text keeps an empty value, which lets the trace messages join value
    // without a null check.
    Text() : present(false) {}
    Text(const char* t) : present(t != nullptr), value(t ? t : "") {}
    bool present;
    std::string value;
    // The pointer belongs to value and is valid while this Text exists unchanged.
    const char* c() const { return present ? value.c_str() : nullptr; }
};

// Keeps null and "" apart, since many functions here give one or the other depending on the input.
// A failed ASSERT leaves only this helper, and the calling test goes on.
void expectText(const char* actual, const Text& expected) {
    if (!expected.present) {
        EXPECT_EQ(actual, nullptr);
    } else {
        ASSERT_NE(actual, nullptr);
        EXPECT_EQ(std::string(actual), expected.value);
    }
}

TEST(StringBuild, ConstructionAndEmptyStates) {
    olvo::string none(static_cast<const char*>(nullptr));
    // With no source text the size decides: 0 gives an empty text, 3 gives no text at all. isEmpty
    // is true for both states, so only get tells them apart.
    olvo::string empty(nullptr, 0);
    olvo::string noneSized(nullptr, 3);
    olvo::string cut("abcdef", 3);
    // The content ends at the first zero byte, so the length is 2 although 5 was passed.
    olvo::string embedded("ab\0cd", 5);
    olvo::string number(-42);

    EXPECT_EQ(none.get(), nullptr);
    EXPECT_TRUE(none.isEmpty());
    EXPECT_EQ(none.length(), 0u);
    ASSERT_NE(empty.get(), nullptr);
    EXPECT_STREQ(empty.get(), "");
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_EQ(noneSized.get(), nullptr);
    EXPECT_STREQ(cut.get(), "abc");
    EXPECT_EQ(embedded.getLength(), 2u);
    EXPECT_STREQ(number.get(), "-42");
    EXPECT_EQ(olvo::string().get(), nullptr);

    // Copies are deep.
    olvo::string copy(cut);
    ASSERT_NE(copy.get(), cut.get());
    EXPECT_STREQ(copy.get(), "abc");
}

struct AppendCase {
    Text start;
    Text append;
    Text expected;
};

TEST(StringBuild, AppendAndAssign) {
    // Appending "" to an absent text makes it an empty one, while appending null leaves the state
    // as it was.
    const std::vector<AppendCase> cases = {
        {nullptr, "x", "x"},
        {nullptr, "", ""},
        {nullptr, nullptr, nullptr},
        {"ab", nullptr, "ab"},
        {"ab", "cd", "abcd"},
        {"", "", ""},
    };
    for (const AppendCase& c : cases) {
        SCOPED_TRACE(c.start.value + "+" + c.append.value);
        olvo::string s(c.start.c());
        s += c.append.c();
        expectText(s.get(), c.expected);
    }

    olvo::string s;
    s += 'x';
    // A zero character adds nothing; if it were stored, it would hide the 'y' that follows.
    s += '\0';
    s += 'y';
    EXPECT_STREQ(s.get(), "xy");

    // The own text as argument: read before the old buffer goes.
    s += s.get();
    EXPECT_STREQ(s.get(), "xyxy");
    // The argument points into the string's own buffer: "xyxy" from position 2 is "xy". Freeing or
    // overwriting the buffer before reading it would break this.
    s = s.get() + 2;
    EXPECT_STREQ(s.get(), "xy");
    s = static_cast<const char*>(nullptr);
    EXPECT_EQ(s.get(), nullptr);

    char data[] = "hello";
    s.set(data, 4);
    EXPECT_STREQ(s.get(), "hell");
    // Size 0 in set removes the text and leaves null, unlike the constructor call with null and 0,
    // which gives "".
    s.set(data, 0);
    EXPECT_EQ(s.get(), nullptr);
}

TEST(StringBuild, FormatMayUseItsOwnText) {
    olvo::string s("ab");
    // The old text is an argument of the call, so it must stay readable until the result is built.
    // The return value is the new length, 4 for "ab-5".
    EXPECT_EQ(s.format("%s-%d", s.get(), 5), 4);
    EXPECT_STREQ(s.get(), "ab-5");
    EXPECT_EQ(s.format("%s", ""), 0);
    EXPECT_STREQ(s.get(), "");

    olvo::string kept("kept");
    const char* noFormat = nullptr;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-extra-args"
    // A null format also returns 0 but leaves the text alone, so 0 by itself does not tell whether
    // the text became empty.
    EXPECT_EQ(kept.format(noFormat, 1), 0);
#pragma GCC diagnostic pop
    EXPECT_STREQ(kept.get(), "kept");
}

TEST(StringAccess, ConversionsAndOwnership) {
    struct Case {
        const char* text;
        int i;
        long long ll;
        double d;
        bool b;
    };
    // boolValue accepts "TRUE" and "True" but not "1" or "yes". The number conversions stop at the
    // first character that does not fit, so "-17x" gives -17, and a text without a number gives 0.
    const std::vector<Case> cases = {
        {"TRUE", 0, 0, 0.0, true},     {"True", 0, 0, 0.0, true},
        {"1", 1, 1, 1.0, false},       {"yes", 0, 0, 0.0, false},
        {"", 0, 0, 0.0, false},        {"-17x", -17, -17, -17.0, false},
        {"9000000000", -1, 9000000000LL, 9e9, false},
        {"2.5", 2, 2, 2.5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        olvo::string s(c.text);
        // -1 in column i marks a value that does not fit an int, for which no result is checked.
        if (c.i != -1) {
            EXPECT_EQ(s.intValue(), c.i);
        }
        EXPECT_EQ(s.longlongValue(), c.ll);
        EXPECT_DOUBLE_EQ(s.doubleValue(), c.d);
        EXPECT_EQ(s.boolValue(), c.b);
    }
    EXPECT_EQ(olvo::string("9000000000").longValue(), 9000000000L);

    olvo::string s("hello");
    EXPECT_EQ(s.charAt(1), 'e');
    EXPECT_EQ(s[4], 'o');
    // The index equal to the length may be read and gives the terminator.
    EXPECT_EQ(s[5], '\0');

    // caller: a copy of its own
    std::unique_ptr<char[]> clone(s.cloneText());
    ASSERT_NE(clone.get(), s.get());
    EXPECT_STREQ(clone.get(), "hello");
    EXPECT_FALSE(inOwnPoolSlot(clone.get()));
    EXPECT_EQ(olvo::string().cloneText(), nullptr);

    // own: changed in place
    EXPECT_EQ(s.toCapital(), s.get());
    EXPECT_STREQ(s.get(), "HELLO");
    olvo::string mixed("MiXeD-1");
    EXPECT_STREQ(mixed.toLower(), "mixed-1");
}

struct CompareCase {
    Text text;
    const char* arg;
    bool startsWith;
    bool endsWith;
    bool equals;
    bool equalsNoCase;
};

TEST(StringCompare, StartsEndsEquals) {
    // An empty argument is a prefix of "abc" and of "", but a suffix only of "abc". An absent text
    // fails all four checks, even against "". equals respects case unless called as equals<false>.
    const std::vector<CompareCase> cases = {
        {"abc", "", true, true, false, false},
        {"", "", true, false, true, true},
        {nullptr, "", false, false, false, false},
        {"abc", "abc", true, true, true, true},
        {"abc", "ABC", false, false, false, true},
        {"abc", "abcd", false, false, false, false},
        {"abc", "ab", true, false, false, false},
        {"abc", "bc", false, true, false, false},
    };
    for (const CompareCase& c : cases) {
        SCOPED_TRACE(c.text.value + " / " + c.arg);
        olvo::string s(c.text.c());
        EXPECT_EQ(s.startsWith(c.arg), c.startsWith);
        EXPECT_EQ(s.endsWith(c.arg), c.endsWith);
        EXPECT_EQ(s.equals(c.arg), c.equals);
        EXPECT_EQ(s.equals<false>(c.arg), c.equalsNoCase);
    }
    olvo::string s("hello");
    // The second argument is the position where the comparison starts. Position 5, the length of
    // "hello", is still valid and matches the empty text there; 6 lies behind the end.
    EXPECT_TRUE(s.startsWith<true>("llo", 2));
    EXPECT_FALSE(s.startsWith<true>("llox", 2));
    EXPECT_TRUE(s.startsWith<true>("", 5));
    EXPECT_FALSE(s.startsWith<true>("", 6));
    EXPECT_FALSE(s.equals(nullptr));
}

TEST(StringSearch, IndexOfAndLastIndexOf) {
    struct Case {
        const char* text;
        const char* str;
        int start;
        int index;
        int last;
    };
    // An empty search text is found at the end, index 3 in "abc", as long as start is not beyond
    // it. The values of last fit hits counted from the left without overlap: "aaaa" has "aa" at 0
    // and 2, while "aaa" has it only at 0, not at 1.
    const std::vector<Case> cases = {
        {"abc", "", 0, 3, 3},
        {"abc", "", 3, 3, 3},
        {"abc", "", 4, -1, 3},
        {"aaaa", "aa", 0, 0, 2},
        {"aaa", "aa", 0, 0, 0},
        {"aaa", "aa", 1, 1, 0},
        {"abcabc", "bc", 2, 4, 4},
        {"abc", "abcd", 0, -1, -1},
        {"abc", "x", 0, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.str);
        olvo::string s(c.text);
        EXPECT_EQ(s.indexOf<true>(c.str, c.start), c.index);
        // lastIndexOf is checked only for search texts that are not empty. It takes no start, so
        // last does not depend on that column.
        if (c.str[0] != 0) {
            EXPECT_EQ(s.lastIndexOf(c.str), c.last);
        }
    }
    olvo::string none;
    EXPECT_EQ(none.indexOf("a"), -1);
    EXPECT_EQ(none.indexOf(""), -1);
    EXPECT_EQ(none.indexOf('a', 0), -1);
    EXPECT_EQ(none.lastIndexOf('a'), -1);

    olvo::string banana("banana");
    EXPECT_EQ(banana.lastIndexOf('a'), 5);
    EXPECT_EQ(banana.indexOf('n', 3), 4);
    // The terminator is not part of the searched text, and a start behind the end or below 0 gives
    // -1 instead of reading outside the buffer.
    EXPECT_EQ(banana.indexOf('\0', 0), -1);
    EXPECT_EQ(olvo::string("abc").indexOf('c', 5), -1);
    EXPECT_EQ(olvo::string("abc").indexOf('a', -1), -1);
    EXPECT_EQ(banana.indexOf<false>("NAN", 0), 2);
}

TEST(StringSubstring, RangesAndPoolOwnership) {
    olvo::string hello("hello");
    struct Case {
        const char* what;
        char* result;
        const char* expected;
    };
    // substring takes an exclusive end, with -1 for the end of the text: (1, 3) gives "el". mid
    // takes a count, where 0 means the rest: mid(1, 0) is "ello" and mid(1, 3) is "ell". Even the
    // empty results in this table are pool entries.
    const std::vector<Case> cases = {
        {"substring(1,3)", hello.substring(1, 3), "el"},
        {"substring(2,-1)", hello.substring(2, -1), "llo"},
        {"substring(0,-1)", hello.substring(0, -1), "hello"},
        {"substring(2,2)", hello.substring(2, 2), ""},
        {"left(2)", hello.left(2), "he"},
        {"right(3)", hello.right(3), "llo"},
        {"right(0)", hello.right(0), ""},
        {"mid(1,0)", hello.mid(1, 0), "ello"},
        {"mid(1,3)", hello.mid(1, 3), "ell"},
        {"cutTail(2)", hello.cutTail(2), "hel"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NE(c.result, nullptr);
        EXPECT_STREQ(c.result, c.expected);
        EXPECT_NE(c.result, hello.get());
        EXPECT_TRUE(inOwnPoolSlot(c.result));
    }

    // The static empty text, the same on any string, and not pooled.
    char* emptyA = hello.substring(0, 0);
    char* emptyB = olvo::string().substring(0, 0);
    EXPECT_EQ(emptyA, emptyB);
    EXPECT_STREQ(emptyA, "");
    EXPECT_FALSE(inOwnPoolSlot(emptyA));
    EXPECT_EQ(hello.left(0), emptyA);
    EXPECT_EQ(olvo::string().substring(0, -1), nullptr);
}

TEST(StringTransform, TrimKillReplace) {
    struct TrimCase {
        Text text;
        Text trim;
        Text ltrim;
        Text rtrim;
    };
    // Only blanks are cut, so ltrim leaves "\t a " unchanged because a tab comes first. A text of
    // blanks becomes "", while an absent one stays null.
    const std::vector<TrimCase> cases = {
        {"  a b  ", "a b", "a b  ", "  a b"},
        {"\t a ", "\t a", "\t a ", "\t a"},
        {"   ", "", "", ""},
        {"", "", "", ""},
        {nullptr, nullptr, nullptr, nullptr},
    };
    for (const TrimCase& c : cases) {
        SCOPED_TRACE("[" + c.text.value + "]");
        olvo::string s(c.text.c());
        char* t = s.trim();
        expectText(t, c.trim);
        expectText(s.ltrim(), c.ltrim);
        expectText(s.rtrim(), c.rtrim);
        if (t != nullptr) {
            // ltrim and rtrim may have registered results of their own since, but so few
            // registrations do not push t out of the slot.
            EXPECT_TRUE(inOwnPoolSlot(t));
        }
    }

    olvo::string dashed("a-b-c");
    char* killed = dashed.killToken('-');
    EXPECT_STREQ(killed, "abc");
    EXPECT_TRUE(inOwnPoolSlot(killed));
    char* swapped = dashed.replaceWith('-', '+');
    EXPECT_STREQ(swapped, "a+b+c");
    EXPECT_TRUE(inOwnPoolSlot(swapped));
    EXPECT_STREQ(dashed.replaceWith('-', '\0'), "a");
    EXPECT_STREQ(dashed.get(), "a-b-c");
    EXPECT_EQ(olvo::string().killToken('-'), nullptr);
    EXPECT_EQ(olvo::string().replaceWith('-', '+'), nullptr);
}

TEST(StringTransform, ReplaceTextGivesCallerOwnedCopy) {
    struct Case {
        Text text;
        const char* from;
        const char* to;
        Text expected;
    };
    // Hits are taken from the left without overlap, so "aaa" with "aa" replaced by "b" becomes
    // "ba". Inserted text is not searched again, otherwise "a" to "aa" would never end.
    const std::vector<Case> cases = {
        {"00-11-22", "-", "", "001122"},
        {"aaa", "aa", "b", "ba"},
        {"aa", "a", "aa", "aaaa"},
        {"abc", "x", "y", "abc"},
        {"a.b.c", ".", "::", "a::b::c"},
        {"", "a", "b", ""},
        {nullptr, "-", "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.value + " " + c.from + "->" + c.to);
        olvo::string s(c.text.c());
        char* r = s.replaceWith(c.from, c.to);
        expectText(r, c.expected);
        if (r != nullptr) {
            // Without a hit the result is still a new copy, so the caller can delete it in any
            // case; for an absent text it is null, which delete[] accepts.
            EXPECT_FALSE(inOwnPoolSlot(r));
            EXPECT_NE(r, s.get());
        }
        delete[] r;
    }
    // The temporary string is gone after this statement, but r stays valid because it belongs to
    // the caller.
    char* r = olvo::string("aBa").replaceWith<false>("b", "x");
    EXPECT_STREQ(r, "axa");
    delete[] r;
}

struct SplitCase {
    const char* text;
    const char* token;
    std::vector<std::string> pieces;
};

// A token at the start or the end adds no piece, while two tokens in a row give an empty one:
// "a,,b," has three pieces. A text that is empty or just one token still gives a single empty
// piece. The empty token cuts between the bytes.
const std::vector<SplitCase> kSplitCases = {
    {"a,,b,", ",", {"a", "b", ""}},
    {",", ",", {""}},
    {",a", ",", {"a"}},
    {"abc", ",", {"abc"}},
    {"a::b", "::", {"a", "b"}},
    {"", ",", {""}},
    {"abc", "", {"a", "b", "c"}},
    {"ab", "", {"a", "b"}},
    // Texts of 0 and 1 byte with the empty token: cut inside the text only.
    {"a", "", {"a"}},
    {"", "", {""}},
};

TEST(StringSplit, PiecesIntoArrayAndVector) {
    for (const SplitCase& c : kSplitCases) {
        SCOPED_TRACE(std::string("[") + c.text + "] at [" + c.token + "]");
        olvo::string s(c.text);
        std::unique_ptr<olvo::strArr> arr(s.split(c.token));
        ASSERT_NE(arr, nullptr);
        // Stops at a wrong count, so the loop below cannot index past the array.
        ASSERT_EQ(arr->length, c.pieces.size());
        for (size_t i = 0; i < c.pieces.size(); ++i) {
            ASSERT_NE((*arr)[i], nullptr);
            EXPECT_EQ(std::string((*arr)[i]), c.pieces[i]);
            EXPECT_EQ(arr->get(i), arr->ref(i));
        }
        std::unique_ptr<olvo::text_vector> vec(s.split2vector(c.token));
        ASSERT_EQ(vec->getCount(), c.pieces.size());
        for (size_t i = 0; i < c.pieces.size(); ++i)
            EXPECT_EQ(std::string(vec->getAt(i)), c.pieces[i]);
    }
}

TEST(StringMatch, WildmaskAndRegex) {
    struct Case {
        const char* text;
        const char* mask;
        bool matches;
    };
    // Case is ignored, '*' covers a run of characters and '?' exactly one, though not the leading
    // dot of ".bc". In "xaybz" the mask "*a*b?" takes x, a, y, b and z in turn. An empty mask
    // matches "abc", and "a" matches "a*b"; the table pins both results.
    const std::vector<Case> cases = {
        {"A.TXT", "*.txt", true},   {".bc", "?bc", false},   {"abc", "?bc", true},
        {"a", "a*b", true},         {"abc", "", true},       {"", "", true},
        {"ab", "abc", false},       {"abc", "ab", false},    {"abc", "a*", true},
        {"xaybz", "*a*b?", true},   {"ab", "*c", false},     {"", "?", false},
        {"readme", "READ*E", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " ~ " + c.mask);
        EXPECT_EQ(olvo::string::wildmask(c.text, c.mask), c.matches);
        EXPECT_EQ(olvo::string(c.text).wildmask(c.mask), c.matches);
    }

    olvo::string abc("abc");
    olvo::string upper("ABC");
    // The second argument turns case sensitivity on. The pattern may match anywhere in the text
    // unless it is anchored, as "b+c" shows inside "xxabcxx".
    EXPECT_TRUE(abc._matches("^a.c$", true));
    EXPECT_FALSE(upper._matches("^a.c$", true));
    EXPECT_TRUE(upper._matches("^a.c$", false));
    EXPECT_TRUE(olvo::string("xxabcxx")._matches("b+c", true));
    // An invalid pattern throws a plain const char*, so a handler for std::exception would not
    // catch it. The wording is compared exactly.
    try {
        abc._matches("(", true);
        ADD_FAILURE() << "no exception";
    } catch (const char* text) {
        EXPECT_STREQ(text, "Can't compliation for given RegEx patterns");
    }
}

TEST(StringArray, BuildersAndAccess) {
    // The typed null ends the list and is not counted, while "" is an ordinary entry, so the
    // length is 3.
    olvo::strArr made("one", "", "three", static_cast<const char*>(nullptr));
    ASSERT_EQ(made.length, 3u);
    EXPECT_STREQ(made[0], "one");
    EXPECT_STREQ(made[1], "");
    EXPECT_STREQ(made[2], "three");

    std::unique_ptr<olvo::strArr> fresh(olvo::newStrArr("x", "y", static_cast<const char*>(nullptr)));
    ASSERT_EQ(fresh->length, 2u);
    EXPECT_STREQ((*fresh)[1], "y");

    olvo::strArr sized(static_cast<size_t>(3));
    ASSERT_EQ(sized.length, 3u);
    EXPECT_EQ(sized[2], nullptr);
    // Fills from the front and stops at the null, so the third entry keeps its null and the length
    // remains 3.
    sized.set("p", "q", static_cast<const char*>(nullptr));
    EXPECT_STREQ(sized[0], "p");
    EXPECT_STREQ(sized[1], "q");
    EXPECT_EQ(sized[2], nullptr);
    sized._new(0);
    EXPECT_EQ(sized.length, 0u);
    // Resizing starts afresh: the new entry is null, not the earlier "p".
    sized._new(1);
    EXPECT_EQ(sized[0], nullptr);

    olvo::strArr one("only", static_cast<const char*>(nullptr));
    ASSERT_EQ(one.length, 1u);
    EXPECT_STREQ(one[0], "only");
}

} // namespace
