// olvo::json: building and writing, parsing, path getters, hostile input.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "olvo/json.h"

namespace {

using olvo::json;
using olvo::jsonObject;

// A parse target whose text ends exactly at its NUL, so that reading past
// the end of the input is caught by the address sanitizer.
struct exactText {
    // The block holds exactly size() + 1 bytes. For "{}" two bytes are copied and the NUL goes to
    // index 2, the last byte owned. A std::string buffer may have spare room behind its text,
    // which would hide a read past the end.
    explicit exactText(const std::string& s) : data(new char[s.size() + 1]) {
        std::memcpy(data.get(), s.data(), s.size());
        data[s.size()] = 0;
    }
    // The pointer stays owned by this object, so an exactText must outlive whatever parses from
    // it.
    char* get() { return data.get(); }
    std::unique_ptr<char[]> data;
};

// The document is copied into the returned std::string before j goes out of scope. The check is an
// EXPECT because the fatal ASSERT macros can only be used in functions returning void.
std::string parseAndWrite(const std::string& text) {
    exactText t(text);
    json j;
    EXPECT_TRUE(j.generate(t.get())) << text;
    return j.getDoc();
}

// ---- writer ----------------------------------------------------------------------

struct WriterCase {
    const char* name;
    // Fills a fresh, empty object; whatever it adds must come out as the text in expected.
    std::function<void(json&)> build;
    const char* expected;
};

// Compares the whole output as text, so member order, spacing and number format are all pinned
// down: 0.25 must come out as 0.250000, and a null text as "" while a null value object gives
// null.
TEST(JsonWriter, WritesCompactTextByteForByte) {
    const std::vector<WriterCase> cases = {
        {"empty", [](json&) {}, "{}"},
        {"result document",
         [](json& j) {
             j.add("result", true);
             j.add("message", "done");
             j.add("count", 3);
             // Neither items nor item is deleted here. Once added, they belong to the tree of j,
             // which is relied on to free them.
             json::array* items = new json::array();
             json* item = new json();
             item->add("name", "a");
             items->add(item);
             j.add("items", items);
         },
         "{\"result\":true,\"message\":\"done\",\"count\":3,\"items\":[{\"name\":\"a\"}]}"},
        {"re-added key keeps its place",
         [](json& j) {
             j.add("a", 1);
             j.add("b", 2);
             // The second add of "a" replaces the value 1 but not the position, so "a" is still
             // written before "b".
             j.add("a", 3);
         },
         "{\"a\":3,\"b\":2}"},
        {"long long", [](json& j) { j.add("n", 5000000000LL); }, "{\"n\":5000000000}"},
        {"negative int", [](json& j) { j.add("n", -7); }, "{\"n\":-7}"},
        {"double", [](json& j) { j.add("d", 0.25); }, "{\"d\":0.250000}"},
        {"false", [](json& j) { j.add("ok", false); }, "{\"ok\":false}"},
        {"NULL text", [](json& j) { j.add("s", static_cast<char*>(nullptr)); }, "{\"s\":\"\"}"},
        {"no value object", [](json& j) { j.add("s", static_cast<jsonObject*>(nullptr)); }, "{\"s\":null}"},
        {"literal", [](json& j) { j.add("v", new jsonObject("12.5", true)); }, "{\"v\":12.5}"},
        {"empty object", [](json& j) { j.add("k", new json()); }, "{\"k\":{}}"},
        {"empty array", [](json& j) { j.add("k", new json::array()); }, "{\"k\":[]}"},
        {"array of two objects",
         [](json& j) {
             // The two objects differ in their members on purpose: a comma must appear between
             // members and between elements, but not after the last of either.
             json::array* a = new json::array();
             json* first = new json();
             first->add("x", 1);
             first->add("y", "p");
             json* second = new json();
             second->add("x", 2);
             a->add(first);
             a->add(second);
             j.add("k", a);
         },
         "{\"k\":[{\"x\":1,\"y\":\"p\"},{\"x\":2}]}"},
        {"nested objects",
         [](json& j) {
             // An inner object is filled and attached before the outer one gets further members.
             // "w" and "after" show that writing resumes at the right level once a nested object
             // is closed.
             json* inner = new json();
             json* deeper = new json();
             deeper->add("z", true);
             inner->add("y", deeper);
             inner->add("w", "t");
             j.add("x", inner);
             j.add("after", 1);
         },
         "{\"x\":{\"y\":{\"z\":true},\"w\":\"t\"},\"after\":1}"},
        {"line feed, tab, carriage return", [](json& j) { j.add("v", "a\nb\tc\rd"); },
         "{\"v\":\"a\\nb\\tc\\rd\"}"},
        {"quote and backslash", [](json& j) { j.add("v", "a\"b\\c"); }, "{\"v\":\"a\\\"b\\\\c\"}"},
        // A last backslash must not escape the closing quote.
        {"trailing backslash", [](json& j) { j.add("v", "a\\"); }, "{\"v\":\"a\\\\\"}"},
        {"backslash before quote", [](json& j) { j.add("v", "\\\""); }, "{\"v\":\"\\\\\\\"\"}"},
        {"raw bytes", [](json& j) { j.add("v", "\x01\x7f\xc3\xa9\x80"); }, "{\"v\":\"\x01\x7f\xc3\xa9\x80\"}"},
        {"nested array and plain elements",
         [](json& j) {
             // Arrays can hold arrays, objects and plain values side by side when built in code.
             // The parser is stricter and drops plain elements, so this document would not survive
             // a round trip.
             json::array* outer = new json::array();
             json::array* inner = new json::array();
             json* o = new json();
             o->add("a", 1);
             inner->add(o);
             outer->add(inner);
             // With false the text is written in quotes; the "literal" case above passes true and
             // gets 12.5 without them.
             outer->add(new jsonObject("s", false));
             outer->add(new jsonObject(7L));
             j.add("k", outer);
         },
         "{\"k\":[[{\"a\":1}],\"s\",7]}"},
    };
    for (const WriterCase& c : cases) {
        // A new object for each case keeps members of one case out of the next.
        json j;
        c.build(j);
        EXPECT_STREQ(j.getDoc(), c.expected) << c.name;
    }
}

// Checks the object through its key and value lists as well as its text, because both views must
// agree after a replacement, a removal and a reset.
TEST(JsonWriter, ModelKeepsOrderAndOwnership) {
    json j;
    j.add("b", "1");
    j.add("a", 2);
    j.add("c", new json());
    // "b" is already present, so the count stays at 3 and its index stays 0, while its value
    // changes from "1" to "3".
    j.add("b", "3");
    ASSERT_EQ(j.getKeyCount(), 3u);
    EXPECT_STREQ(j.getKey(0), "b");
    EXPECT_STREQ(j.getKey(1), "a");
    EXPECT_STREQ(j.getKey(2), "c");

    // Both arrays are handed to the caller, so the unique_ptrs delete them; j keeps its own
    // members.
    std::unique_ptr<olvo::strArr> keys(j.getKeyArray());
    std::unique_ptr<olvo::strArr> values(j.getValueArray());
    ASSERT_EQ(keys->length, 3u);
    ASSERT_EQ(values->length, 3u);
    EXPECT_STREQ(keys->get(2)->get(), "c");
    EXPECT_STREQ(values->get(0)->get(), "3");
    EXPECT_STREQ(values->get(1)->get(), "2");
    // "c" holds an object, not a scalar, and shows up as an empty entry. The entry is still there,
    // so indexes in the two arrays keep matching.
    EXPECT_TRUE(values->get(2)->isEmpty());

    // Taking out the middle key must leave its neighbours in order, with a single comma between
    // them.
    j.remove("a");
    EXPECT_STREQ(j.getDoc(), "{\"b\":\"3\",\"c\":{}}");
    j.reset();
    EXPECT_TRUE(j.isEmpty());
    EXPECT_STREQ(j.getDoc(), "{}");
}

// ---- parser ----------------------------------------------------------------------

TEST(JsonParser, RoundTripsWhatTheWriterWrites) {
    // Builds a document with each value kind, writes it, parses that text and writes it again. The
    // two texts must be equal, and the getters must return the original values.
    json built;
    built.add("result", true);
    // Holds a quote, a backslash, a line feed, a tab and a carriage return, the characters the
    // writer escapes, so each must be undone exactly once on reading.
    built.add("message", "say \"hi\"\\ now\nnext\tcol\rend");
    // Does not fit in 32 bits, so a conversion through a narrower integer would change it.
    built.add("size", 5000000000LL);
    built.add("empty", "");
    json::array* list = new json::array();
    for (const char* path : {"/mnt/k/a", "/mnt/k/b c"}) {
        json* e = new json();
        e->add("path", path);
        e->add("frozen", false);
        list->add(e);
    }
    built.add("folders", list);
    json* sub = new json();
    // The colon and comma sit inside a quoted value and must not be taken for separators when the
    // text is split.
    sub->add("inner", "x:y,z");
    built.add("sub", sub);
    // Kept as a separate copy, to compare with what the parsed object writes later.
    std::string doc = built.getDoc();

    exactText t(doc);
    json parsed(t.get());
    EXPECT_STREQ(parsed.getDoc(), doc.c_str());
    EXPECT_TRUE(parsed.getBool("result", false));
    EXPECT_STREQ(parsed.get("message", nullptr), "say \"hi\"\\ now\nnext\tcol\rend");
    EXPECT_EQ(parsed.getLongLong("size", 0), 5000000000LL);
    EXPECT_STREQ(parsed.get("empty", "d"), "");
    // The colon in the key argument separates path steps; the one in the value is plain text.
    EXPECT_STREQ(parsed.get("sub:inner", nullptr), "x:y,z");

    // Equal text is not enough to show that the type was recovered, so the stored kind is checked
    // as well: numbers and booleans are jotValue, quoted text is jotString.
    struct kind {
        const char* key;
        jsonObject::joType type;
    };
    for (const kind& k : std::vector<kind>{{"result", jsonObject::jotValue},
                                           {"message", jsonObject::jotString},
                                           {"size", jsonObject::jotValue},
                                           {"folders", jsonObject::jotArray},
                                           {"sub", jsonObject::jotObject}}) {
        jsonObject* v = parsed.props.get(const_cast<char*>(k.key));
        ASSERT_NE(v, nullptr) << k.key;
        EXPECT_EQ(v->objType(), k.type) << k.key;
    }
    json::array* folders = parsed.getSubArray("folders");
    ASSERT_NE(folders, nullptr);
    ASSERT_EQ(folders->size(), 2u);
    EXPECT_STREQ(folders->getJson(1)->get("path", nullptr), "/mnt/k/b c");
    EXPECT_FALSE(folders->getJson(0)->getBool("frozen", true));
    // The list has two elements, so index 2 is one past the end and gives NULL.
    EXPECT_EQ(folders->getJson(2), nullptr);
}

// Only the start of the text decides. Leading spaces are skipped but a leading line feed is not,
// and a missing closing brace is no reason for refusal: "{" alone is accepted.
TEST(JsonParser, AcceptsOnlyTextsOpeningWithABrace) {
    struct refusal {
        const char* text;
        bool accepted;
        const char* wrongPacket; // expected latestWrongPacket
    };
    const std::vector<refusal> cases = {
        {nullptr, false, ""},
        {"", false, ""},
        {"[1,2]", false, "[1,2]"},
        {"\n{\"a\":1}", false, "\n{\"a\":1}"},
        {"   ", false, "   "},
        {"x{\"a\":1}", false, "x{\"a\":1}"},
        {" {\"a\":1} ", true, ""},
        {"{\"a\":1", true, ""},
        {"{", true, ""},
    };
    for (const refusal& c : cases) {
        json j;
        // The object starts with a member and an old wrong packet, so the checks below can tell a
        // real reset from state that was empty anyway.
        j.add("stale", 1);
        j.latestWrongPacket = "old";
        // The text of the first case is NULL, and streaming a null char pointer is not allowed,
        // hence the replacement word in the message.
        EXPECT_EQ(j.generate(c.text), c.accepted) << (c.text ? c.text : "NULL");
        // The stored text may be null, which counts as empty here. An accepted text must clear
        // "old" as well, and a refused one must replace it with the whole input.
        EXPECT_STREQ(j.latestWrongPacket.get() ? j.latestWrongPacket.get() : "", c.wrongPacket);
        EXPECT_EQ(j.get("stale", nullptr), nullptr) << "content is emptied first";
    }
    // The constructor that takes a text parses it in the same way, including the skipped leading
    // space.
    json j(" {\"a\":1}");
    EXPECT_EQ(j.getInt("a", 0), 1);
}

// Checks what the parser makes of loose input by writing the result again, so the expected column
// shows which members were kept, merged or dropped.
TEST(JsonParser, ReadsTheShapesItIsGiven) {
    struct shape {
        const char* text;
        const char* expectedDoc; // the parsed object written again
    };
    // Missing separators are tolerated: {"a" 1} and {"a":1 "b":2} still read. A missing closing
    // brace costs the member: {"a":1 gives {}. Repeated keys keep the first position and take the
    // last value. In a list, plain elements and empty objects are dropped, so
    // [1,"two",{},{"k":true}] keeps one element.
    const std::vector<shape> cases = {
        {"{\"result\":true,\"message\":\"done\"}", "{\"result\":true,\"message\":\"done\"}"},
        {"{\"a\":1", "{}"},
        {"{\"a\" 1}", "{\"a\":1}"},
        {"{\"a\":1 \"b\":2}", "{\"a\":1,\"b\":2}"},
        {"{\r\n\t\"a\" : 1,\r\n\t\"b\" : \"x y\"\r\n}", "{\"a\":1,\"b\":\"x y\"}"},
        {"{\"a\":null}", "{\"a\":null}"},
        {"{\"k\":1,\"k\":2}", "{\"k\":2}"},
        {"{\"k\":1,\"j\":0,\"k\":{\"x\":1}}", "{\"k\":{\"x\":1},\"j\":0}"},
        {"{\"list\":[1,\"two\",{},{\"k\":true}]}", "{\"list\":[{\"k\":true}]}"},
        // An array of plain elements is kept, empty; an empty one is not.
        {"{\"l\":[[],[{\"a\":1}],[1]]}", "{\"l\":[[{\"a\":1}],[]]}"},
        {"{\"a\":[]}", "{\"a\":[]}"},
        {"{\"a\":{}}", "{\"a\":{}}"},
        {"{\"a\":{\"b\":{\"c\":\"}\"}}}", "{\"a\":{\"b\":{\"c\":\"}\"}}}"},
        {"{\"a\":\"x\\\"}y\"}", "{\"a\":\"x\\\"}y\"}"},
        // A stray object merges its members into the one around it.
        {"{{\"a\":1}\"b\":2}", "{\"a\":1,\"b\":2}"},
        // An array with no key goes under the empty key.
        {"{[{\"a\":1}]}", "{\"\":[{\"a\":1}]}"},
        {"{\"n\":-12.5e3,\"t\":TRUE}", "{\"n\":-12.5e3,\"t\":TRUE}"},
    };
    for (const shape& c : cases)
        EXPECT_EQ(parseAndWrite(c.text), c.expectedDoc) << c.text;
}

TEST(JsonParser, DecodesEscapes) {
    struct esc {
        const char* text;
        std::string value; // of member s
    };
    const std::vector<esc> cases = {
        {"{\"s\":\"\\u0041\\x42 C\"}", "AB C"},
        {"{\"s\":\"\\u00e9\"}", "\xe9"},
        {"{\"s\":\"\\u4e2d!\"}", "\x2d\x4e!"},
        {"{\"s\":\"a\\u0100b\"}", "ab"},
        {"{\"s\":\"\\uzz41x\"}", "x"},
        {"{\"s\":\"\\x4142 z\"}", "B z"},
        {"{\"s\":\"ab\\x00 cd\"}", "ab"},
        {"{\"s\":\"\\a\\b\\f\\n\\r\\t\\v\"}", "\x07\x08\x0c\x0a\x0d\x09\x0b"},
        {"{\"s\":\"\\/\\\\\\q\\\"\"}", "/\\q\""},
        {"{\"s\":\"tab\there\"}", "tab\there"},
        {"{\"s\":x\\u0041y}", "xAy"},
        {"{\"s\":\"\\u41\"}", "A"},
    };
    for (const esc& c : cases) {
        exactText t(c.text);
        json j(t.get());
        const char* v = j.get("s", nullptr);
        // Must be fatal: building a std::string from a null pointer in the next check is
        // undefined.
        ASSERT_NE(v, nullptr) << c.text;
        EXPECT_EQ(std::string(v), c.value) << c.text;
    }
    // The steps on their own: cut points and quote handling.
    std::unique_ptr<char[]> unescaped(json::applyEscape("a\\"));
    // A lone backslash at the end has nothing to escape and is dropped.
    EXPECT_STREQ(unescaped.get(), "a");
    // The \n between the quotes is left as two characters, to be decoded once the quotes are gone;
    // the one after them becomes a line feed.
    std::unique_ptr<char[]> inQuotes(json::applyEscape("\"a\\n\"\\n"));
    EXPECT_STREQ(inQuotes.get(), "\"a\\n\"\n");
    // A single quote cannot be both the opening and the closing mark, so it is returned as it is.
    std::unique_ptr<char[]> bare(json::removeBrace("\"", '"', '"', false));
    EXPECT_STREQ(bare.get(), "\"");
    // The text starts with ( and ends with ), but the two do not belong together. Without force
    // nothing is removed; with force the outer characters go regardless, which leaves a)(b.
    std::unique_ptr<char[]> unbalanced(json::removeBrace("(a)(b)", '(', ')', false));
    EXPECT_STREQ(unbalanced.get(), "(a)(b)");
    std::unique_ptr<char[]> forced(json::removeBrace("(a)(b)", '(', ')', true));
    EXPECT_STREQ(forced.get(), "a)(b");
    // The first brace closes before the end of the text, so this is two groups and not one. In the
    // next check the brace inside quotes does not count as a closing one.
    EXPECT_FALSE(json::isBraceString("{\"a\":1}{\"b\":2}", '{', '}'));
    EXPECT_TRUE(json::isBraceString("{\"a\":\"}\"}", '{', '}'));
}

// ---- path getters ----------------------------------------------------------------------

TEST(JsonGetters, WalkPathsAndConvert) {
    // One document serves all the lookups below. "n" and "m" hold the same digits, once quoted and
    // once bare, and "top" and "a:b" are arrays reached at different depths.
    exactText t(
        "{\"a\":{\"b\":[{\"c\":\"x\"},{\"c\":\"y\",\"d\":{\"e\":\"deep\"}}],\"o\":{\"p\":\"q\"}},"
        "\"n\":\"5\",\"m\":5,\"big\":5000000000,\"f\":2.5,\"T\":TRUE,\"yes\":yes,\"nul\":null,"
        "\"top\":[{\"k\":1},{\"k\":2}]}");
    json j(t.get());

    struct textCase {
        const char* key;
        const char* def;
        const char* expected; // NULL: expect NULL
    };
    // The default is returned when a key is missing, a value is null or a scalar stands in the way
    // of the path. NULL is returned, despite a default, when the index is out of range, when an
    // object is indexed, or when the path ends at a container. An unclosed index such as b[1 still
    // works.
    const std::vector<textCase> texts = {
        {"a:b[1]:c", nullptr, "y"},
        {"a:b[0]:c", "d", "x"},
        {"a:b[1]:d:e", nullptr, "deep"},
        {"a:b[5]:c", "d", nullptr},
        {"a:b[-1]:c", "d", nullptr},
        {"a:o[0]:c", "d", nullptr},
        {"a:b[1:c", "d", "y"},
        {"a:z:c", "d", "d"},
        {"n:z", "d", "d"},
        {"a:b", "d", nullptr},
        {"a:o:p", nullptr, "q"},
        {"a:o:missing", "d", "d"},
        {"a:o:p[0]", "d", "d"},
        {"a", "d", nullptr},
        {"missing", "x", "x"},
        {"nul", "d", "d"},
        {"n", nullptr, "5"},
    };
    for (const textCase& c : texts) {
        const char* v = j.get(c.key, c.def);
        // A null expectation means the default must not come back either, although these cases
        // pass one.
        if (c.expected == nullptr)
            EXPECT_EQ(v, nullptr) << c.key;
        else
            EXPECT_STREQ(v, c.expected) << c.key;
    }

    // Conversion works on the text of the value, so the quoted and the bare 5 give the same number
    // while their kinds stay different.
    EXPECT_EQ(j.getInt("n", 0), 5);
    EXPECT_EQ(j.getInt("m", 0), 5);
    EXPECT_EQ(j.props.get(const_cast<char*>("n"))->objType(), jsonObject::jotString);
    EXPECT_EQ(j.props.get(const_cast<char*>("m"))->objType(), jsonObject::jotValue);
    // A stored null counts as no value, just like a missing key.
    EXPECT_EQ(j.getInt("nul", 7), 7);
    EXPECT_EQ(j.getInt("missing", -3), -3);
    EXPECT_EQ(j.getLong("m", 0), 5L);
    EXPECT_EQ(j.getLongLong("big", 0), 5000000000LL);
    EXPECT_DOUBLE_EQ(j.getDouble("f", 0), 2.5);
    // The word true is matched without regard to case.
    EXPECT_TRUE(j.getBool("T", false));
    // The default applies only when there is no value. "yes" and "5" are values that are not true,
    // so the result is false even with a default of true.
    EXPECT_FALSE(j.getBool("yes", true));
    EXPECT_FALSE(j.getBool("n", true));
    EXPECT_TRUE(j.getBool("missing", true));
    EXPECT_TRUE(j.getBool("a:b[1]:c", true) == false);

    // Containers by kind.
    EXPECT_NE(j.getSubset("a"), nullptr);
    // The getters do not convert between containers: an array asked for as an object gives NULL,
    // and so does the reverse.
    EXPECT_EQ(j.getSubset("top"), nullptr);
    EXPECT_EQ(j.getSubset("n"), nullptr);
    EXPECT_EQ(j.getSubArray("a"), nullptr);
    ASSERT_NE(j.getSubArray("top"), nullptr);
    EXPECT_EQ(j.getSubArray("top")->size(), 2u);
    EXPECT_EQ(j.getArraySize("top"), 2u);
    EXPECT_EQ(j.getArraySize("a:b"), 2u);
    // A broken path and a scalar both count as zero elements, so a loop over the size needs no
    // check beforehand.
    EXPECT_EQ(j.getArraySize("a:z:b"), 0u);
    EXPECT_EQ(j.getArraySize("n"), 0u);
    // With an index, getSubset picks an object out of an array, counting from 0. Past the end, a
    // negative index and a target that is an object all give NULL.
    ASSERT_NE(j.getSubset("top", 1), nullptr);
    EXPECT_EQ(j.getSubset("top", 1)->getInt("k", 0), 2);
    EXPECT_EQ(j.getSubset("top", 2), nullptr);
    EXPECT_EQ(j.getSubset("top", -1), nullptr);
    ASSERT_NE(j.getSubset("a:b", 1), nullptr);
    EXPECT_STREQ(j.getSubset("a:b", 1)->get("c", nullptr), "y");
    EXPECT_EQ(j.getSubset("a:o", 0), nullptr);
}

// ---- hostile input ----------------------------------------------------------------------

TEST(JsonHostile, TruncatedAndMalformedTextsNeverCrash) {
    // Every prefix of a document that uses every construct.
    const std::string doc =
        "{\"a\":{\"b\":[{\"c\":\"x\\\"y\\\\\"},[{\"d\":1}]],\"e\":null},\"u\":\"\\u00e9\\x41 \",\"n\":-1.5,"
        "\"t\":true}";
    // The bound is inclusive, so the run goes from the empty text to the complete document.
    for (size_t n = 0; n <= doc.size(); ++n) {
        exactText t(doc.substr(0, n));
        json j;
        // The result is not checked, since the empty prefix is refused while longer ones are
        // accepted. What matters is that parsing, writing and a lookup on a half-read tree stay
        // within bounds.
        j.generate(t.get());
        j.getDoc();
        j.get("a:b[0]:c", "d");
    }
    // Texts that end in the middle of an escape or a group.
    const std::vector<std::string> broken = {
        "{\\",        "{\"\\",      "{\"a\":\"\\u", "{\"a\":\"\\u4",  "{\"a\":\\x",  "{\"a\":\"\\x",
        "{\"a\":[",   "{\"a\":[{",  "{\"a\":{\"",   "{]}}]]}}",       "{\"a\"::::}", "{,,,,}",
        "{\"\":\"\"}", "{\"a\":\"\"\"}", "{}}}}",   "{[[[[]]]]}",     "{\"a\":{}{}{}}", "{\"\\\"",
        // Escapes cut short at the end of a bare word or of a closed string.
        "{\"a\":\\u}", "{\"a\":\\u4}", "{\"a\":x\\}", "{\"a\":\\x4}", "{\"a\":\"\\u\"}", "{\"a\":\"\\u4e\"}",
        "{\"a\":\"\\x\"}", "{\"a\\u\":1}",
    };
    for (const std::string& s : broken) {
        exactText t(s);
        json j;
        // All these texts open with a brace, so they must be accepted however broken the rest is.
        EXPECT_TRUE(j.generate(t.get())) << s;
        j.getDoc();
    }
}

TEST(JsonHostile, ScrambledStructureNeverCrashes) {
    // A fixed pseudo-random walk over the bytes that steer the parser.
    const char alphabet[] = "{}[]\":, \\ux0a9\n\r\tnull";
    // A constant seed makes a failing text come up again on the next run.
    unsigned int seed = 12345;
    for (int round = 0; round < 3000; ++round) {
        std::string s = "{";
        // Unsigned arithmetic wraps around by definition, which this generator depends on.
        seed = seed * 1103515245u + 12345u;
        // The upper bits are used because the low bits of such a generator repeat after short
        // cycles. The remainder gives 0 to 39 characters after the opening brace.
        size_t n = (seed >> 16) % 40;
        for (size_t i = 0; i < n; ++i) {
            seed = seed * 1103515245u + 12345u;
            // Subtracting 1 keeps the terminating NUL of the array out of the choice.
            s += alphabet[(seed >> 16) % (sizeof(alphabet) - 1)];
        }
        exactText t(s);
        json j;
        EXPECT_TRUE(j.generate(t.get())) << s;
        // What was read can be written and read again.
        std::string doc = j.getDoc();
        exactText again(doc);
        json k;
        // Only acceptance is checked, not equal text.
        EXPECT_TRUE(k.generate(again.get())) << doc;
    }
}

TEST(JsonHostile, NestingIsBounded) {
    // The document itself counts as a level: nestedObjects(2) gives {"a":{"a":1}}.
    auto nestedObjects = [](int levels) {
        std::string s;
        for (int i = 0; i < levels; ++i)
            s += "{\"a\":";
        s += "1";
        for (int i = 0; i < levels; ++i)
            s += "}";
        return s;
    };
    // The document, `levels` arrays, and one object inside the innermost.
    auto nestedArrays = [](int levels) {
        // For 2 levels this gives {"a":[{"b":1},[{"b":1},]]}. The document and the innermost
        // object add two to the number of arrays, which is why the limit below is maxDepth - 2.
        // The comma before the bracket is tolerated.
        std::string s = "{\"a\":";
        for (int i = 0; i < levels; ++i)
            s += "[{\"b\":1},";
        for (int i = 0; i < levels; ++i)
            s += "]";
        return s + "}";
    };
    struct depthCase {
        const char* name;
        std::string text;
        bool accepted;
    };
    // Each limit is tested on both sides, so a shift by one fails. The 100000-level case must be
    // refused without exhausting the stack, and openers that are never closed are accepted.
    const std::vector<depthCase> cases = {
        {"objects at the limit", nestedObjects(json::maxDepth), true},
        {"objects past the limit", nestedObjects(json::maxDepth + 1), false},
        {"arrays at the limit", nestedArrays(json::maxDepth - 2), true},
        {"arrays past the limit", nestedArrays(json::maxDepth - 1), false},
        {"stray braces past the limit", std::string(json::maxDepth + 1, '{') + std::string(json::maxDepth + 1, '}'),
         false},
        {"very deep objects", nestedObjects(100000), false},
        {"very deep unclosed", std::string(200000, '{') + std::string(200000, '['), true},
    };
    for (const depthCase& c : cases) {
        exactText t(c.text);
        json j;
        EXPECT_EQ(j.generate(t.get()), c.accepted) << c.name;
        // A refusal must not leave half a tree behind: the object is empty and the whole text is
        // kept as the wrong packet.
        if (!c.accepted) {
            EXPECT_TRUE(j.isEmpty()) << c.name;
            EXPECT_STREQ(j.latestWrongPacket.get(), c.text.c_str()) << c.name;
        }
    }
    // The deepest accepted document is read to its bottom.
    exactText t(nestedObjects(json::maxDepth));
    json j(t.get());
    std::string path;
    // Builds a:a:a and so on with one step per level, without a colon before the first.
    for (int i = 0; i < json::maxDepth; ++i)
        path += i == 0 ? "a" : ":a";
    EXPECT_STREQ(j.get(path.c_str(), nullptr), "1");
}

TEST(JsonParser, GeneratesFromBytes) {
    // The length is given by hand and leaves out the NUL: {"a":"b"} has 9 characters.
    olvo::byteArr bytes(reinterpret_cast<const unsigned char*>("{\"a\":\"b\"}"), 9);
    json j;
    EXPECT_TRUE(j.generate(&bytes));
    EXPECT_STREQ(j.get("a", nullptr), "b");
    olvo::byteArr none;
    EXPECT_FALSE(j.generate(&none));
    // The cast picks the byte array overload; a bare nullptr could also mean a text.
    EXPECT_FALSE(j.generate(static_cast<olvo::byteArr*>(nullptr)));
}

} // namespace
