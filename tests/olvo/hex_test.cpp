// Hexadecimal coding and the client identifier.

#include "olvo/hex.h"

#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Checks that bytes become hexadecimal text and come back unchanged, and that the client
// identifier is stable. The coding tests compare fixed pairs in both directions and then send all
// 256 byte values through toHex and toBytes. The helper here copies a result into a vector for
// comparison and does not touch the buffer when the length is 0.
std::vector<unsigned char> bytesOf(const olvo::byteArr* a)
{
    return a->length == 0 ? std::vector<unsigned char>()
                          : std::vector<unsigned char>(a->buffer, a->buffer + a->length);
}

TEST(HexCodingTest, ToHexWritesTwoUpperCaseDigitsPerByte)
{
    struct Case {
        std::vector<unsigned char> bytes;
        const char* text;
    };
    const Case cases[] = {
        {{0x00, 0xAB, 0x7F}, "00AB7F"},
        {{}, ""},
        {{0xFF, 0x10, 0x01, 0xC3}, "FF1001C3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<unsigned char> copy = c.bytes;
        // The text comes from new[], and the caller has to release it with delete[].
        char* text = olvo::encoder::hex::toHex(copy.data(), copy.size());
        EXPECT_STREQ(text, c.text);
        delete[] text;

        olvo::byteArr array(copy.data(), copy.size());
        text = olvo::encoder::hex::toHex(array.getSimple());
        EXPECT_STREQ(text, c.text);
        delete[] text;
    }
}

TEST(HexCodingTest, ToBytesReadsEitherCase)
{
    struct Case {
        const char* text;
        std::vector<unsigned char> bytes;
    };
    // Digits are read in pairs: in "zz-1" both z and the dash count as 0, which gives 00 and 01;
    // "f" has no pair and gives no byte.
    const Case cases[] = {
        {"00ab7F", {0x00, 0xAB, 0x7F}},
        {"00AB7F", {0x00, 0xAB, 0x7F}},
        {"G1", {0x01}},  // a non-digit counts as 0
        {"ABC", {0xAB}},  // an odd last digit is not read
        {"", {}},
        {"f", {}},
        {"zz-1", {0x00, 0x01}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        olvo::byteArr* bytes = olvo::encoder::hex::toBytes(c.text);
        ASSERT_NE(bytes, nullptr);
        EXPECT_EQ(bytesOf(bytes), c.bytes);
        delete bytes;
    }
}

TEST(HexCodingTest, EveryByteSurvivesARoundTrip)
{
    std::vector<unsigned char> all(256);
    for (int i = 0; i < 256; i++) {
        all[i] = static_cast<unsigned char>(i);
    }
    char* text = olvo::encoder::hex::toHex(all.data(), all.size());
    ASSERT_EQ(strlen(text), 512u);
    EXPECT_EQ(std::string(text, 6), "000102");
    // Each byte takes two digits, so 506 = 512 - 6 is where the last three bytes begin.
    EXPECT_EQ(std::string(text + 506), "FDFEFF");
    olvo::byteArr* back = olvo::encoder::hex::toBytes(text);
    EXPECT_EQ(bytesOf(back), all);
    delete back;
    delete[] text;
}

TEST(ClientIdentifierTest, SixteenUpperCaseHexDigitsAlwaysTheSame)
{
    // Copied into a string, so the later comparison is by text and not by address.
    const std::string first = olvo::uuid::pcID();
    ASSERT_EQ(first.size(), 16u);
    for (char c : first) {
        EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << first;
    }
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(std::string(olvo::uuid::pcID()), first);
    }
}

}  // namespace
