// Typed fields: what each kind sends and what it makes of what it receives.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "TRs.h"
#include "Var.h"
#include "wire.h"

using namespace drelTransfer;
using wire::Bytes;
using wire::hex;

namespace {

// Codes the field into a PacketData of its own on each call, so the returned payload holds this
// field's coding alone and sending the same field again starts from nothing.
Bytes sent(Var& field) {
    PacketData data(1);
    field.genPacket(&data);
    return wire::payloadOf(data);
}

// A payload in an exact-size heap block, so reading past it is caught.
class Received {
public:
    // An empty payload still gets a block, one of zero length, so even a single byte read from it
    // lies outside the allocation.
    explicit Received(const Bytes& bytes) : block(new unsigned char[bytes.size()]), data(0) {
        // The data pointer of an empty vector may be null, which memcpy must not be given even for
        // a length of zero.
        if (!bytes.empty())
            memcpy(block.get(), bytes.data(), bytes.size());
        // The payload has to be in place before extraction is prepared, since the fields then read
        // from its start.
        data.setPacketData(block.get(), bytes.size(), true);
        data.prepareExtract();
    }
    PacketData* operator->() { return &data; }
    PacketData* get() { return &data; }

private:
    // Declared before data, so it is created first and destroyed last, and the bytes are there for
    // as long as data exists.
    std::unique_ptr<unsigned char[]> block;
    PacketData data;
};

// One row of the send table. The closure builds its own field, so no row depends on what another
// one left behind, and expected covers the whole coding, including a length or count word.
struct SendCase {
    const char* what;
    std::function<Bytes()> send;
    Bytes expected;
};

// Numbers go out with the highest byte first. A text has a 16-bit length in front, a binary a
// 32-bit length and an array a 32-bit count. A bool travels as a one-character text with three
// states: "0" for never set, "1" for true and "2" for false.
TEST(Fields, SendTheirCodings) {
    // The narrowing rows keep the low bits: 70000 - 65536 = 4464, which is 11 70. The 64-bit rows
    // split 4294967298 into low word 2 and high word 1. Assigning a long replaces only the low
    // word, so 0x700000001 followed by 0x500000009 leaves high word 7 and low word 9. These rows
    // rely on a long of 64 bits.
    const std::vector<SendCase> cases = {
        {"fresh bool sends \"0\"", [] { VarBool b; return sent(b); }, hex("00 01 30")},
        {"bool true sends \"1\"", [] { VarBool b; b.set(true); return sent(b); }, hex("00 01 31")},
        {"bool false sends \"2\"", [] { VarBool b; b = false; return sent(b); }, hex("00 01 32")},
        {"fresh text sends the empty text", [] { VarText t; return sent(t); }, hex("00 00")},
        {"text", [] { VarText t; t = "/a"; return sent(t); }, hex("00 02 2F 61")},
        {"int16 -2", [] { VarInt i; i.set(-2); return sent(i); }, hex("FF FE")},
        {"int16 given the long 70000 keeps the low 16 bits",
         [] { VarInt i; i = 70000L; EXPECT_EQ(i.get(), 4464); return sent(i); }, hex("11 70")},
        {"int32", [] { VarLong l; l.set(-1); return sent(l); }, hex("FF FF FF FF")},
        {"int32 given an unsigned long keeps the low 32 bits",
         [] { VarLong l; l = 0x1234567890UL; return sent(l); }, hex("34 56 78 90")},
        {"64-bit value travels low word first",
         [] { VarLongLong v; v.set(4294967298LL); return sent(v); }, hex("00 00 00 02 00 00 00 01")},
        {"64-bit from an unsigned long takes both words",
         [] { VarLongLong v; v = 4294967298UL; return sent(v); }, hex("00 00 00 02 00 00 00 01")},
        {"64-bit from a long takes the low word and keeps the high one",
         [] { VarLongLong v; v.set(0x700000001LL); v = 0x500000009L; return sent(v); },
         hex("00 00 00 09 00 00 00 07")},
        {"empty binary", [] { VarBinary b; return sent(b); }, hex("00 00 00 00")},
        {"binary",
         [] {
             unsigned char bytes[2] = {0xAA, 0xBB};
             VarByte b;
             b.set(bytes, 2);
             return sent(b);
         },
         hex("00 00 00 02 AA BB")},
        {"binary set to null becomes empty",
         [] {
             unsigned char bytes[2] = {0xAA, 0xBB};
             VarBinary b;
             b.set(bytes, 2);
             // The bytes set just before give this call something to clear. The length 2 that
             // comes with the null pointer does not count: the field goes out with length 0.
             b.set(nullptr, 2);
             return sent(b);
         },
         hex("00 00 00 00")},
        {"struct sends its members in order",
         [] {
             // A struct adds no count or length of its own, so the four expected bytes are exactly
             // the coding of vPath.
             TRAntiFreezeFolders::Folder f;
             f.vPath = "/b";
             return sent(f);
         },
         hex("00 02 2F 62")},
        {"array sends its count, then its elements",
         [] {
             VarArray<TRAntiFreezeFolders::Folder> a;
             for (const char* p : {"/a", "/b"}) {
                 // The array is handed a pointer, so each element has to be an object of its own
                 // that outlives the loop body. The result is 4 bytes of count and 4 for each
                 // path, 12 in all.
                 TRAntiFreezeFolders::Folder* f = new TRAntiFreezeFolders::Folder();
                 f->vPath = p;
                 a.add(f);
             }
             return sent(a);
         },
         hex("00 00 00 02 00 02 2F 61 00 02 2F 62")},
        {"empty array", [] { VarArray<TRAntiFreezeFolders::Folder> a; return sent(a); }, hex("00 00 00 00")},
    };
    for (const SendCase& c : cases)
        EXPECT_EQ(c.send(), c.expected) << c.what;
}

struct TextCase {
    const char* what;
    Bytes received;
    const char* text;  // nullptr: no text
    bool asBool;
};

// Reads the same payload once as a text and once as a bool. The bool looks only at the first
// character, so "1x" is true while "2", "0" and an empty or missing text are false. In the zero
// byte row the length word says 4, but the C string ends after "ab".
TEST(Fields, TextsAndBoolsRead) {
    const std::vector<TextCase> cases = {
        {"empty text reads as \"\", not as no text", hex("00 00"), "", false},
        {"ended payload reads as \"\"", Bytes(), "", false},
        {"text stops at its first zero byte", hex("00 04 61 62 00 63"), "ab", false},
        {"\"1\" reads true", hex("00 01 31"), "1", true},
        {"any text beginning with 1 reads true", hex("00 02 31 78"), "1x", true},
        {"\"2\" reads false", hex("00 01 32"), "2", false},
        {"\"0\" reads false", hex("00 01 30"), "0", false},
    };
    for (const TextCase& c : cases) {
        Received in(c.received);
        VarText t;
        t.setData(in.get());
        // Null is what a text gives before it has received anything, as the fresh field further
        // down shows. After setData even an ended payload has to give a real, empty string.
        ASSERT_NE(t.get(), nullptr) << c.what;
        EXPECT_STREQ(t.get(), c.text) << c.what;

        // The first payload has already been read past its text, so the bool needs a fresh one
        // that starts at the beginning.
        Received again(c.received);
        VarBool b;
        b.setData(again.get());
        EXPECT_EQ(b.getBool(), c.asBool) << c.what;
        EXPECT_EQ(static_cast<bool>(b), c.asBool) << c.what;
    }
    // A fresh text answers null although it is sent as the empty text, so callers must check the
    // pointer before using it.
    VarText fresh;
    EXPECT_EQ(fresh.get(), nullptr);
    // A fresh bool holds "0", not null. It reads false just as "2" does, and only the text tells
    // "never set" from "set to false".
    VarBool never;
    EXPECT_FALSE(never.getBool());
    EXPECT_STREQ(never.get(), "0");
}

// Reads each payload at three widths from its start. For 00 00 00 05 00 00 00 01 the 16-bit field
// sees 00 00 and gives 0, the 32-bit field gives 5, and the 64-bit field takes 5 as low and 1 as
// high word: 4294967296 + 5 = 4294967301.
TEST(Fields, NumbersRead) {
    struct Case {
        const char* what;
        Bytes received;
        long long int16, int32, int64;
    };
    // The low word must be widened without its sign, or FF FF FF FF with a high word of 0 would
    // give -1 instead of 4294967295. A number that is only partly there reads as 0: three bytes
    // are enough for the 16-bit field, but the 32-bit one does not use them as a fragment.
    const std::vector<Case> cases = {
        {"all ones", hex("FF FF FF FF FF FF FF FF"), -1, -1, -1},
        {"low word first", hex("00 00 00 05 00 00 00 01"), 0, 5, 4294967301LL},
        {"a low word with its top bit set counts unsigned", hex("FF FF FF FF 00 00 00 00"), -1, -1, 4294967295LL},
        {"ended payload reads 0", hex("00 01 02"), 1, 0, 0},
    };
    for (const Case& c : cases) {
        Received a(c.received), b(c.received), d(c.received);
        VarInt i;
        VarLong l;
        VarLongLong ll;
        i.setData(a.get());
        l.setData(b.get());
        ll.setData(d.get());
        EXPECT_EQ(i.get(), c.int16) << c.what;
        EXPECT_EQ(l.get(), c.int32) << c.what;
        EXPECT_EQ(ll.get(), c.int64) << c.what;
    }
    VarLongLong v;
    // Joins the two words without a payload in between, where both have all bits set.
    v.set(-1);
    EXPECT_EQ(v.get(), -1);
}

// Binary data is all or nothing here: a length of 4 with two bytes behind it leaves the field
// empty instead of holding the two. Empty shows as a null view, not as a view of length 0.
TEST(Fields, BinaryReadTakesTheBytesOrStaysEmpty) {
    unsigned char old[1] = {7};
    struct Case {
        const char* what;
        Bytes received;
        Bytes expected;  // empty: the field holds nothing
    };
    const std::vector<Case> cases = {
        {"bytes", hex("00 00 00 03 01 02 03"), hex("01 02 03")},
        {"length 0", hex("00 00 00 00"), Bytes()},
        {"missing", Bytes(), Bytes()},
        {"cut short", hex("00 00 00 04 01 02"), Bytes()},
    };
    for (const Case& c : cases) {
        Received in(c.received);
        VarBinary b;
        // The old byte has to be set before the read. Without it, a field that kept its former
        // content in the empty cases would go unnoticed.
        b.set(old, 1);
        b.setData(in.get());
        olvo::byteArrRef* view = b.get();
        if (c.expected.empty()) {
            EXPECT_EQ(view, nullptr) << c.what;
        } else {
            // Ends the test on null, because the next line reads through the view.
            ASSERT_NE(view, nullptr) << c.what;
            EXPECT_EQ(Bytes(view->buffer, view->buffer + view->length), c.expected) << c.what;
        }
    }
}

// The data path's forms: bytes received straight into the caller's buffer,
// never more than it holds; a later answer without bytes shows none.
TEST(Fields, BinaryReceivedIntoACallersBufferTakesAtMostItsRoom) {
    struct Case {
        const char* what;
        // The limit given to receiveInto. It is smaller than the real buffer in each case, so the
        // bytes behind it can be inspected.
        size_t room;
        Bytes received;
        Bytes expected;  // empty: the field holds nothing
    };
    // The length word is read as signed: FF FF FF FF is -1 and yields nothing, even with bytes
    // following. Too little room shortens the data, whereas too few received bytes empty the
    // field.
    const std::vector<Case> cases = {
        {"fewer bytes than room", 5, hex("00 00 00 03 01 02 03"), hex("01 02 03")},
        {"exactly the room", 3, hex("00 00 00 03 01 02 03"), hex("01 02 03")},
        {"more than the room: the rest is dropped", 2, hex("00 00 00 03 01 02 03"), hex("01 02")},
        {"length 0", 4, hex("00 00 00 00"), Bytes()},
        {"negative length", 4, hex("FF FF FF FF 01 02"), Bytes()},
        {"cut short", 4, hex("00 00 00 04 01 02"), Bytes()},
        {"missing", 4, Bytes(), Bytes()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Eight bytes exceed the largest room, 5, so a write past the room still lands inside this
        // vector, where the last check finds it as something other than 0xEE.
        Bytes into(8, 0xEE);
        VarBinary b;
        b.receiveInto(into.data(), c.room);
        // A first answer with bytes, then the case's: nothing of the first
        // may show through.
        Received first(hex("00 00 00 01 09"));
        b.setData(first.get());
        ASSERT_NE(b.get(), nullptr);
        // Wipes out the 09 of the first answer, so that what the checks find in the buffer comes
        // from the case's own answer.
        into.assign(8, 0xEE);
        Received in(c.received);
        b.setData(in.get());
        olvo::byteArrRef* view = b.get();
        if (c.expected.empty()) {
            EXPECT_EQ(view, nullptr);
        } else {
            ASSERT_NE(view, nullptr);
            // The view has to point at the caller's buffer itself; equal bytes in another place
            // would mean that they had been received elsewhere.
            EXPECT_EQ(view->buffer, into.data());
            EXPECT_EQ(Bytes(view->buffer, view->buffer + view->length), c.expected);
        }
        // Nothing is written behind the room.
        EXPECT_EQ(Bytes(into.begin() + static_cast<long>(c.room), into.end()), Bytes(8 - c.room, 0xEE));
    }
}

// A frame gets the room its fields say they need before they are written.
TEST(Fields, CodedSizeIsTheLengthOfTheCoding) {
    // Owns fields of different kinds through their base. The index printed on a failure is the
    // order in which they are added below.
    std::vector<std::unique_ptr<Var>> fields;
    auto text = [&](size_t n) {
        VarText* t = new VarText();
        t->set(std::string(n, 'x').c_str());
        fields.emplace_back(t);
    };
    // The sizes lie on both sides of 32767, the longest text a signed 16-bit length can describe.
    // codedSize is compared with what is really sent, not with a fixed number, so it has to agree
    // for longer texts as well.
    for (size_t n : {0u, 2u, 32767u, 32768u, 70000u})
        text(n);
    fields.emplace_back(new VarBool());
    fields.emplace_back(new VarInt());
    fields.emplace_back(new VarLong());
    fields.emplace_back(new VarLongLong());
    fields.emplace_back(new VarBinary());
    Bytes block(70000, 3);
    VarBinary* binary = new VarBinary();
    // 70000 bytes do not fit a 16-bit length, but a binary has a 32-bit one.
    binary->set(block.data(), block.size());
    fields.emplace_back(binary);
    TRAntiFreezeFolders::Folder* folder = new TRAntiFreezeFolders::Folder();
    folder->vPath = "/f";
    fields.emplace_back(folder);
    VarArray<TRAntiFreezeFolders::Folder>* list = new VarArray<TRAntiFreezeFolders::Folder>();
    // The paths differ in length, so the size must be added up element by element: 4 for the
    // count, 4 for "/a" and 5 for "/bc" make 13.
    for (const char* p : {"/a", "/bc"}) {
        TRAntiFreezeFolders::Folder* f = new TRAntiFreezeFolders::Folder();
        f->vPath = p;
        list->add(f);
    }
    fields.emplace_back(list);
    for (size_t i = 0; i < fields.size(); ++i)
        EXPECT_EQ(fields[i]->codedSize(), sent(*fields[i]).size()) << "field " << i;
}

TEST(Fields, LentBytesAreSentAsTheirCopyWouldBe) {
    // The zero inside the data would cut it short if it were handled as a C string.
    unsigned char data[5] = {1, 2, 3, 0, 5};
    VarBinary copied;
    copied.set(data, sizeof(data));
    VarBinary lent;
    lent.lend(data, sizeof(data));
    EXPECT_EQ(sent(lent), sent(copied));
    EXPECT_EQ(lent.codedSize(), sent(lent).size());
    ASSERT_NE(lent.get(), nullptr);
    // lend keeps the caller's pointer, so the bytes must stay alive and unchanged until the field
    // has been sent.
    EXPECT_EQ(lent.get()->buffer, data);
    // Lending nothing, or setting after lending, forgets the lent bytes.
    lent.lend(nullptr, 3);
    EXPECT_EQ(sent(lent), hex("00 00 00 00"));
    EXPECT_EQ(lent.get(), nullptr);
    lent.lend(data, 2);
    // The source is a view of the field's own lent bytes, so set must take them over before it
    // forgets the loan.
    lent.set(lent.get());
    // Changing the original afterwards shows that set made a copy: 01 02 is still sent, not 09 02.
    data[0] = 9;
    EXPECT_EQ(sent(lent), hex("00 00 00 02 01 02"));
}

// Walks the array with getFirst and getNext until null and gives the paths in order. "<null>"
// keeps an element whose text was never read apart from one that was read as empty.
std::vector<std::string> paths(VarArray<TRAntiFreezeFolders::Folder>& a) {
    std::vector<std::string> out;
    for (TRAntiFreezeFolders::Folder* f = a.getFirst(); f != nullptr; f = a.getNext())
        out.push_back(f->vPath.get() != nullptr ? f->vPath.get() : "<null>");
    return out;
}

TEST(Fields, ArrayReadsItsElements) {
    typedef std::vector<std::string> Paths;
    struct Case {
        const char* what;
        Bytes received;
        Paths expected;
    };
    // 00 00 03 E8 announces 1000 elements, yet only one is created because the payload ends after
    // it. A single stray byte is too short for a text's length word and creates nothing. In the
    // last row 00 05 2F does begin an element, so it is added, but its text is incomplete and
    // reads as "". FF FF FF FE is -2 and creates none.
    const std::vector<Case> cases = {
        {"two folders", hex("00 00 00 02 00 02 2F 61 00 02 2F 62"), Paths{"/a", "/b"}},
        {"count 0", hex("00 00 00 00 00 02 2F 61"), Paths{}},
        {"negative count", hex("FF FF FF FE 00 02 2F 61"), Paths{}},
        {"missing count", Bytes(), Paths{}},
        // A count larger than the payload creates only what was received.
        {"hostile count", hex("00 00 03 E8 00 02 2F 61"), Paths{"/a"}},
        {"count beyond the payload", hex("00 00 00 03 00 02 2F 61 00 02 2F 62"), Paths{"/a", "/b"}},
        {"stray byte after the last element", hex("00 00 03 E8 00 02 2F 61 00"), Paths{"/a"}},
        {"element cut short", hex("00 00 00 02 00 02 2F 61 00 05 2F"), Paths{"/a", ""}},
    };
    for (const Case& c : cases) {
        Received in(c.received);
        VarArray<TRAntiFreezeFolders::Folder> a;
        a.setData(in.get());
        EXPECT_EQ(paths(a), c.expected) << c.what;
        EXPECT_EQ(a.size(), c.expected.size()) << c.what;
    }

    // Elements already held stay in front; getNext before getFirst is null.
    VarArray<TRAntiFreezeFolders::Folder> a;
    TRAntiFreezeFolders::Folder* first = new TRAntiFreezeFolders::Folder();
    first->vPath = "/x";
    a.add(first);
    EXPECT_EQ(a.getNext(), nullptr);
    Received in(hex("00 00 00 01 00 02 2F 61"));
    // Unlike the binary field, which drops its old content, an array appends what it reads.
    // Whoever reuses one for a second answer still has the elements of the first.
    a.setData(in.get());
    EXPECT_EQ(paths(a), (Paths{"/x", "/a"}));
}

TEST(Fields, StructMembersAreFoundByName) {
    TRAntiFreezeFolders::Folder f;
    EXPECT_EQ(f.type(), varStruct);
    // The lookups return the address of the member itself, not a copy. An unknown name or an index
    // past the last member gives null.
    EXPECT_EQ(f.get("path"), &f.vPath);
    EXPECT_EQ(f.get("other"), nullptr);
    EXPECT_EQ(f.getIndex(0), &f.vPath);
    EXPECT_EQ(f.getIndex(1), nullptr);
}

} // namespace
