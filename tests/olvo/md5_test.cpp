// MD5: the RFC 1321 test suite, feeding in pieces across block boundaries,
// the stream digest and the context's byte count.

#include "olvo/md5.h"

#include <openssl/evp.h>

#include <cctype>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Compares the digests of the plain functions and of the olvo::md5 class with fixed vectors and
// with OpenSSL. hexOf gives the lower-case text that the vectors and the OpenSSL results share,
// high half of a byte first, so 0xd4 becomes "d4". Where the class answers in capitals, the
// expected text goes through upper. The last test looks into the context itself: its start state
// and its count.
std::string hexOf(const unsigned char* p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

std::string upper(std::string s) {
    for (auto& c : s)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string opensslMd5(const std::string& data) {
    // Room for the longest digest OpenSSL knows; n receives the length really written, which is 16
    // for MD5.
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EXPECT_EQ(1, EVP_Digest(data.data(), data.size(), d, &n, EVP_md5(), nullptr));
    return hexOf(d, n);
}

// Takes 130 bytes with a piece of 64 as 64, 64 and 2. Empty data skips the loop, so the digest
// then comes from init and finish alone. The piece must not be 0, or off would never advance.
std::string digestInPieces(const std::string& data, size_t piece) {
    md5_ctx ctx;
    md5_init_ctx(&ctx);
    for (size_t off = 0; off < data.size(); off += piece)
        md5_process_bytes(data.data() + off, std::min(piece, data.size() - off), &ctx);
    unsigned char d[16];
    // Compares pointers: finish returns the very buffer it was given.
    EXPECT_EQ(d, md5_finish_ctx(&ctx, d));
    return hexOf(d, 16);
}

struct SuiteCase {
    const char* text;
    const char* digest;
};

const SuiteCase kRfcSuite[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

}  // namespace

TEST(Md5, RfcSuiteAsBytesAndAsUpperCaseText) {
    for (const SuiteCase& c : kRfcSuite) {
        SCOPED_TRACE(c.text);
        unsigned char d[16];
        EXPECT_EQ(d, md5_buffer(c.text, std::strlen(c.text), d));
        // One side is a std::string, so the texts are compared and not their addresses.
        EXPECT_EQ(c.digest, hexOf(d, 16));

        olvo::md5 m;
        m.processString(c.text);
        EXPECT_STREQ(upper(c.digest).c_str(), m.finishHexString());
    }
}

TEST(Md5, TextFedInTwoPiecesAtEverySplit) {
    const SuiteCase& c = kRfcSuite[6];  // 80 bytes: more than one block
    const std::string text = c.text;
    // Both ends count: cut 0 makes the first text empty and cut 80 the second.
    for (size_t cut = 0; cut <= text.size(); ++cut) {
        SCOPED_TRACE(cut);
        olvo::md5 m;
        m.processString(text.substr(0, cut).c_str());
        m.processString(text.substr(cut).c_str());
        EXPECT_STREQ(upper(c.digest).c_str(), m.finishHexString());
    }
    // A missing text feeds nothing.
    olvo::md5 m;
    m.processString(nullptr);
    m.processString("abc");
    m.processString(nullptr);
    EXPECT_STREQ("900150983CD24FB0D6963F7D28E17F72", m.finishHexString());
}

TEST(Md5, EveryLengthAndPieceSizeAgreesWithOpenSsl) {
    // Lengths around one and two blocks, the 55/56 boundary of the final
    // padding among them, fed in pieces that do and do not line up with
    // blocks.
    std::mt19937 rng(1321);
    // 300 bytes are four blocks of 64 and 44 more; the fixed seed gives the same bytes on every
    // run.
    std::string data(300, '\0');
    for (auto& ch : data)
        ch = static_cast<char>(rng());
    // 1000 is longer than the data, so that piece size feeds everything in one call.
    const size_t pieces[] = {1, 7, 55, 56, 63, 64, 65, 127, 1000};
    for (size_t len = 0; len <= data.size(); ++len) {
        std::string part = data.substr(0, len);
        std::string expected = opensslMd5(part);
        for (size_t piece : pieces)
            ASSERT_EQ(expected, digestInPieces(part, piece)) << "length " << len << ", pieces of " << piece;
    }
}

TEST(Md5, StreamDigestAndReadError) {
    // 12411 bytes: three times 4096, then a rest of 123. That is 193 blocks and 59 bytes, too many
    // for the padding to fit into the same block.
    std::string data(3 * 4096 + 123, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 31 + 7);
    const size_t lengths[] = {0, 4096, data.size()};
    for (size_t len : lengths) {
        SCOPED_TRACE(len);
        FILE* f = tmpfile();
        ASSERT_NE(nullptr, f);
        ASSERT_EQ(len, fwrite(data.data(), 1, len, f));
        // Besides going back to the start, this is the step C requires between writing and reading
        // one stream.
        rewind(f);
        unsigned char d[16];
        EXPECT_EQ(0, md5_stream(f, d));
        EXPECT_EQ(opensslMd5(data.substr(0, len)), hexOf(d, 16));
        fclose(f);
    }

    FILE* writeOnly = fopen("/dev/null", "w");
    ASSERT_NE(nullptr, writeOnly);
    unsigned char d[16];
    // Reading a stream opened only for writing is an error, not an end of file, and must give 1
    // instead of a digest.
    EXPECT_EQ(1, md5_stream(writeOnly, d));
    fclose(writeOnly);
}

TEST(Md5, InitialStateAndSixtyFourBitByteCount) {
    md5_ctx ctx;
    md5_init_ctx(&ctx);
    unsigned char d[16];
    EXPECT_EQ(d, md5_read_ctx(&ctx, d));
    // The state words are stored low byte first: 0x67452301 comes out as 01234567.
    EXPECT_EQ("0123456789abcdeffedcba9876543210", hexOf(d, 16));
    EXPECT_EQ(0u, ctx.total[0]);
    EXPECT_EQ(0u, ctx.total[1]);
    EXPECT_EQ(0u, ctx.buflen);

    // The low word of the count overflows into the high word.
    unsigned char block[64] = {0};
    // 64 below the 32-bit limit, so one block of 64 bytes brings the low word to exactly 0 and
    // carries 1.
    ctx.total[0] = 0xffffffc0u;
    md5_process_block(block, sizeof block, &ctx);
    EXPECT_EQ(0u, ctx.total[0]);
    EXPECT_EQ(1u, ctx.total[1]);
}
