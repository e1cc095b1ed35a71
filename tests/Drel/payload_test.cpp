// Payload codings: writers, readers and the enciphering of a whole payload.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "PacketData.h"
#include "wire.h"

using drelTransfer::PacketData;
using wire::Bytes;
using wire::hex;

namespace {

// Puts PacketData through writing fields, reading them back and enciphering the whole payload.
// Table rows supply the input and the expected bytes, and each row runs on a fresh PacketData, so
// no row depends on another. Written payloads are compared with literal bytes taken out through
// wire::payloadOf, reads with both the value and the position left behind, and ciphertext with
// wire::aesEcb, which computes it through OpenSSL. Reading follows a fixed order: load the
// payload, call prepareExtract, then take the fields in sequence.
struct WriterCase {
    const char* what;
    std::function<void(PacketData&)> write;
    Bytes expected;
};

TEST(PayloadCodings, WritersProduceTheWireBytes) {
    // The two lengths sit on either side of the largest signed 16-bit value. 32767 is 7F FF and
    // the text follows it; 32768 gives the word 80 00, negative when read as signed, and no text
    // follows. The lambdas capture these strings by reference, so they must outlive the table.
    const std::string text32767(32767, 'x');
    const std::string text32768(32768, 'x');
    unsigned char three[3] = {1, 2, 3};
    // Numbers go out with the high byte first. A text carries a two-byte length and a binary a
    // four-byte one. A null binary is written with length 0 even though the caller claims 5 bytes.
    const std::vector<WriterCase> cases = {
        {"text abc", [](PacketData& d) { d.addText("abc"); }, hex("00 03 61 62 63")},
        {"null text", [](PacketData& d) { d.addText(nullptr); }, hex("00 00")},
        {"empty text", [](PacketData& d) { d.addText(""); }, hex("00 00")},
        {"text of 32767 bytes travels whole", [&](PacketData& d) { d.addText(text32767.c_str()); },
         wire::cat({hex("7F FF"), wire::ofText(text32767)})},
        {"text of 32768 bytes travels as its length word alone", [&](PacketData& d) { d.addText(text32768.c_str()); },
         hex("80 00")},
        {"int16 -2", [](PacketData& d) { d.addInt16(-2); }, hex("FF FE")},
        {"int32 1", [](PacketData& d) { d.addInt32(1); }, hex("00 00 00 01")},
        {"int32 -1", [](PacketData& d) { d.addInt32(-1); }, hex("FF FF FF FF")},
        {"binary of 3 bytes", [&](PacketData& d) { d.addBinary(three, 3); }, hex("00 00 00 03 01 02 03")},
        {"null binary", [](PacketData& d) { d.addBinary(nullptr, 5); }, hex("00 00 00 00")},
        {"binary of 0 bytes", [&](PacketData& d) { d.addBinary(three, 0); }, hex("00 00 00 00")},
        {"fields concatenate without tags",
         [](PacketData& d) {
             // The three fields take 3 + 2 + 4 = 9 bytes. Nothing in them marks where one ends or
             // what type it has, so a reader must ask for the same types in the same order.
             d.addText("a");
             d.addInt16(1);
             d.addInt32(2);
         },
         hex("00 01 61 00 01 00 00 00 02")},
    };
    for (const WriterCase& c : cases) {
        PacketData data(0);
        c.write(data);
        EXPECT_EQ(wire::payloadOf(data), c.expected) << c.what;
    }
}

// Takes ownership of the array a reader returns and deletes it, so a result may be passed in once.
// Null becomes a visible marker, which keeps it apart from an array of length 0.
std::string textOf(olvo::byteArr* bytes) {
    std::unique_ptr<olvo::byteArr> owned(bytes);
    if (!owned)
        return "<null>";
    // The explicit length keeps zero bytes inside the data and needs no terminator after it.
    return std::string(reinterpret_cast<char*>(owned->buffer), owned->length);
}

struct ReaderCase {
    const char* what;
    Bytes payload;
    std::function<std::string(PacketData&)> read;  // what the readers saw
    std::string expected;
    // The value alone can't show how much was consumed: a failed text read gives null both when it
    // took the length word (2) and when it took nothing (0).
    int64_t positionAfter;
};

TEST(PayloadCodings, ReadersStopAtTheEndOfThePayload) {
    // Two kinds of failure differ in position. A length that is negative or exceeds the remaining
    // bytes is itself consumed, so 00 05 61 62 ends at 2. A number or length word that doesn't fit
    // leaves the position where it was.
    const std::vector<ReaderCase> cases = {
        {"text", hex("00 03 61 62 63"), [](PacketData& d) { return textOf(d.nextText()); }, "abc", 5},
        {"empty text reads null", hex("00 00 41"), [](PacketData& d) { return textOf(d.nextText()); }, "<null>", 2},
        {"negative text length consumes only the word", hex("80 00 41 42"),
         [](PacketData& d) { return textOf(d.nextText()); }, "<null>", 2},
        {"text longer than the payload", hex("00 05 61 62"), [](PacketData& d) { return textOf(d.nextText()); },
         "<null>", 2},
        {"one byte cannot hold a text length", hex("00"), [](PacketData& d) { return textOf(d.nextText()); },
         "<null>", 0},
        {"int16", hex("FF FE"), [](PacketData& d) { return std::to_string(d.nextInt16()); }, "-2", 2},
        {"int32 with three bytes left reads 0 and stays, int16 then reads two of them", hex("01 02 03"),
         [](PacketData& d) {
             // A separate statement fixes the order, because C++ doesn't say which operand of +
             // runs first. The 32-bit read fails at position 0, then the 16-bit read takes 01 02,
             // which is 1 * 256 + 2 = 258.
             std::string a = std::to_string(d.nextInt32());
             return a + "," + std::to_string(d.nextInt16());
         },
         "0,258", 2},
        {"binary", hex("00 00 00 02 AA BB"), [](PacketData& d) { return textOf(d.nextBinary()); }, "\xAA\xBB", 6},
        {"empty binary reads null", hex("00 00 00 00"), [](PacketData& d) { return textOf(d.nextBinary()); },
         "<null>", 4},
        {"negative binary length", hex("FF FF FF FF 01"), [](PacketData& d) { return textOf(d.nextBinary()); },
         "<null>", 4},
        {"binary longer than the payload", hex("00 00 00 09 01"),
         [](PacketData& d) { return textOf(d.nextBinary()); }, "<null>", 4},
        {"nothing left at all",
         Bytes(),
         [](PacketData& d) {
             std::string s = std::to_string(d.nextInt16()) + std::to_string(d.nextInt32());
             return s + textOf(d.nextText()) + textOf(d.nextBinary());
         },
         "00<null><null>", 0},
    };
    for (const ReaderCase& c : cases) {
        // Exact-size heap copy: a read past the end is caught by the sanitizer.
        std::unique_ptr<unsigned char[]> exact(new unsigned char[c.payload.size()]);
        // An empty vector may return a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (!c.payload.empty())
            memcpy(exact.get(), c.payload.data(), c.payload.size());
        PacketData data(exact.get(), c.payload.size(), 1);
        data.prepareExtract();
        EXPECT_EQ(c.read(data), c.expected) << c.what;
        // Checked after the read above, since that call is what moves the position.
        EXPECT_EQ(data.extractPos, c.positionAfter) << c.what;
    }
}

TEST(PayloadCodings, AShorterPayloadNeverShowsEarlierContent) {
    PacketData data(0);
    // Twelve bytes, later replaced by four. The number 8 stands at offset 4, just past the end of
    // the second payload, where leftover content would show.
    Bytes first = hex("00 00 00 07 00 00 00 08 00 02 41 42");
    ASSERT_TRUE(data.setPacketData(first.data(), first.size(), true));
    Bytes second = hex("00 00 00 01");
    ASSERT_TRUE(data.setPacketData(second.data(), second.size(), true));
    data.prepareExtract();
    EXPECT_EQ(data.size(), 4);
    EXPECT_EQ(data.nextInt32(), 1);
    // The position is now 4, the end of the new payload. Reading on into the earlier content would
    // give 8 instead of 0.
    EXPECT_EQ(data.nextInt32(), 0);
    EXPECT_EQ(textOf(data.nextText()), "<null>");
    // A null buffer changes nothing.
    EXPECT_TRUE(data.setPacketData(nullptr, 10, true));
    EXPECT_EQ(wire::payloadOf(data), second);
}

// ---- enciphering ----

const char kKeyText[] = "0123456789ABCDEF";

// Reads exactly 16 bytes, so the text must have at least that many characters. The terminator is
// left out of the key.
Bytes keyBytes(const char* text) { return Bytes(text, text + 16); }

class PayloadCipher : public ::testing::Test {
protected:
    // The buffer handed over ends with this function, so the tests rely on data not pointing into
    // it afterwards. A failed ASSERT here leaves only this helper, and the calling test goes on.
    static void fill(PacketData& data, const Bytes& bytes) {
        Bytes copy = bytes;
        ASSERT_TRUE(data.setPacketData(copy.data(), copy.size(), true));
    }
};

TEST_F(PayloadCipher, RoundTripPadsToBlocksAndMatchesAes128Ecb) {
    struct Case {
        size_t length;
        size_t enciphered;
    };
    // A partial block is filled up, a full block gains no extra one and an empty payload stays
    // empty: 5 gives 16, 16 stays 16, 17 gives 32.
    for (Case c : {Case{5, 16}, Case{16, 16}, Case{17, 32}, Case{0, 0}}) {
        Bytes plain;
        // Yields 1, 8, 15 and so on up to 113 for the seventeenth byte, with no zeros, so data
        // can't be confused with the zero padding.
        for (size_t i = 0; i < c.length; ++i)
            plain.push_back(static_cast<uint8_t>(i * 7 + 1));
        PacketData data(0);
        fill(data, plain);
        ASSERT_TRUE(data.encrypt(kKeyText)) << c.length;
        Bytes cipher = wire::payloadOf(data);
        EXPECT_EQ(cipher.size(), c.enciphered) << c.length;
        EXPECT_EQ(cipher, wire::aesEcb(keyBytes(kKeyText), plain, true)) << c.length;

        // A second object does the deciphering, so it has to work from the key text and not from
        // anything the first one kept.
        PacketData back(0);
        fill(back, cipher);
        ASSERT_TRUE(back.decrypt(kKeyText)) << c.length;
        Bytes expected = plain;
        // Deciphering doesn't remove the padding: 5 plain bytes come back as 16, the last 11 of
        // them zero.
        expected.resize(c.enciphered, 0);
        EXPECT_EQ(wire::payloadOf(back), expected) << c.length;
    }
}

TEST_F(PayloadCipher, APayloadKeepsItsFirstKey) {
    Bytes plain = hex("00 03 61 62 63");
    PacketData data(0);
    fill(data, plain);
    ASSERT_TRUE(data.encrypt(kKeyText));
    Bytes once = wire::payloadOf(data);
    ASSERT_TRUE(data.encrypt("FEDCBA9876543210"));
    // The second pass used the first key, although another was given. Its input was already 16
    // bytes, so the size doesn't grow again.
    EXPECT_EQ(wire::payloadOf(data), wire::aesEcb(keyBytes(kKeyText), once, true));
    // Null is accepted here because the payload already has its key. Two passes of encrypt need
    // two of decrypt to undo them.
    ASSERT_TRUE(data.decrypt(nullptr));
    ASSERT_TRUE(data.decrypt("another key text"));
    Bytes expected = plain;
    expected.resize(16, 0);
    EXPECT_EQ(wire::payloadOf(data), expected);
}

TEST_F(PayloadCipher, AKeyByteMayBeZero) {
    // The zero at index 2 would cut the key to two bytes if it were treated as C text; the
    // overload with a length takes all 16.
    const unsigned char key[16] = {1, 2, 0, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0};
    Bytes plain = hex("00 01 31");
    PacketData data(0);
    fill(data, plain);
    ASSERT_TRUE(data.encrypt(key, sizeof(key)));
    EXPECT_EQ(wire::payloadOf(data), wire::aesEcb(Bytes(key, key + 16), plain, true));
    PacketData back(0);
    fill(back, wire::payloadOf(data));
    ASSERT_TRUE(back.decrypt(key, sizeof(key)));
    EXPECT_EQ(wire::payloadOf(back), wire::cat({plain, wire::repeat(0, 13)}));
}

TEST_F(PayloadCipher, MissingOrShortKeysAndRaggedCiphertextAreRefused) {
    const Bytes plain = hex("00 03 61 62 63");
    // Valid ciphertext for the decrypt rows with a bad key, so the key is the one reason left for
    // them to fail.
    const Bytes cipher = wire::aesEcb(keyBytes(kKeyText), plain, true);
    // Heap copies of exactly the key's bytes, so a read past them is caught.
    std::unique_ptr<char[]> shortText(new char[6]);
    // Five characters and the terminator, so the length can be found without leaving the buffer.
    memcpy(shortText.get(), "short", 6);
    std::unique_ptr<unsigned char[]> fifteen(new unsigned char[15]);
    memcpy(fifteen.get(), kKeyText, 15);

    struct Case {
        const char* what;
        bool encipher;
        Bytes payload;
        std::function<bool(PacketData&, bool)> run;
    };
    // Ragged lengths appear only with decrypt, because encrypt pads them: 17 and 5 are not
    // multiples of 16.
    const std::vector<Case> cases = {
        {"null key text", true, plain, [](PacketData& d, bool e) { return e ? d.encrypt(nullptr) : d.decrypt(nullptr); }},
        {"null key text", false, cipher,
         [](PacketData& d, bool e) { return e ? d.encrypt(nullptr) : d.decrypt(nullptr); }},
        {"key text of 5 characters", true, plain,
         [&](PacketData& d, bool e) { return e ? d.encrypt(shortText.get()) : d.decrypt(shortText.get()); }},
        {"key text of 5 characters", false, cipher,
         [&](PacketData& d, bool e) { return e ? d.encrypt(shortText.get()) : d.decrypt(shortText.get()); }},
        {"15 key bytes", true, plain,
         [&](PacketData& d, bool e) { return e ? d.encrypt(fifteen.get(), 15) : d.decrypt(fifteen.get(), 15); }},
        {"15 key bytes", false, cipher,
         [&](PacketData& d, bool e) { return e ? d.encrypt(fifteen.get(), 15) : d.decrypt(fifteen.get(), 15); }},
        {"null key bytes", false, cipher,
         [](PacketData& d, bool e) { return e ? d.encrypt(nullptr, 16) : d.decrypt(nullptr, 16); }},
        {"ciphertext of 17 bytes", false, wire::cat({cipher, hex("00")}),
         [](PacketData& d, bool e) { return e ? d.encrypt(kKeyText) : d.decrypt(kKeyText); }},
        {"ciphertext of 5 bytes", false, plain,
         [](PacketData& d, bool e) { return e ? d.encrypt(kKeyText) : d.decrypt(kKeyText); }},
    };
    for (const Case& c : cases) {
        PacketData data(0);
        fill(data, c.payload);
        EXPECT_FALSE(c.run(data, c.encipher)) << c.what << (c.encipher ? " (encrypt)" : " (decrypt)");
        // Guards against work done in place before the refusal, which would leave a half-changed
        // payload.
        EXPECT_EQ(wire::payloadOf(data), c.payload) << c.what << ": the payload stays as it was";
    }

    // A refused short key does not key the payload: a full key still works.
    PacketData data(0);
    fill(data, plain);
    // Had this call fixed the key, the next one would ignore the full key, as a payload keeps its
    // first.
    ASSERT_FALSE(data.encrypt(shortText.get()));
    ASSERT_TRUE(data.encrypt(kKeyText));
    EXPECT_EQ(wire::payloadOf(data), cipher);
}

} // namespace
