// AES-128: block vectors, key schedule, single round steps, the byte-array
// wrapper with its zero padding and key handling, and a cross-check against
// OpenSSL on random data.

#include "olvo/aes.h"

#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using Bytes = std::vector<uint8_t>;

namespace {

// Takes two digits per byte, so "2b7e" gives 0x2b and 0x7e. An odd last digit is dropped, and text
// that does not start with a hex digit makes std::stoul throw.
Bytes fromHex(const std::string& hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// High half first and in lower case, so 0x0f gives "0f" and the result compares directly with the
// lower-case vectors in these tests.
std::string toHex(const uint8_t* p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

std::string toHex(const Bytes& b) { return toHex(b.data(), b.size()); }

// Keeps the low 8 bits of each number drawn. The generator is passed by reference, so successive
// calls go on in its sequence, and a fixed seed repeats the same data in every run.
Bytes randomBytes(std::mt19937& rng, size_t n) {
    Bytes b(n);
    for (auto& x : b)
        x = static_cast<uint8_t>(rng());
    return b;
}

// AES-128-ECB without padding; in must be a multiple of 16 bytes.
Bytes opensslEcb(const Bytes& key, const Bytes& in, bool encrypt) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EXPECT_EQ(1, EVP_CipherInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key.data(), nullptr, encrypt ? 1 : 0));
    // With padding left on, OpenSSL would add a whole block to input that already fills its
    // blocks, and the lengths would no longer match the wrapper's.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    // One block more than the input, the room EVP_CipherUpdate may ask for; the resize below cuts
    // it to the bytes really written.
    Bytes out(in.size() + 16);
    int n = 0, tail = 0;
    EXPECT_EQ(1, EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size())));
    // Writes behind the n bytes already there. Without padding it has nothing to add, and it fails
    // if part of a block is left over.
    EXPECT_EQ(1, EVP_CipherFinal_ex(ctx, out.data() + n, &tail));
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<size_t>(n + tail));
    return out;
}

// Rounds the length up to a multiple of 16 and fills with zeros: 17 gives 32 / 16 * 16 = 32, while
// 16 stays 16 and 0 stays 0. This is the reference for the wrapper's own padding.
Bytes padded(Bytes b) {
    b.resize((b.size() + 15) / 16 * 16, 0);
    return b;
}

// Runs one wrapper operation on a copy of the bytes; empty optional-like
// result (ok false) when the wrapper returns null.
struct Result {
    // Tells a refused operation from one that gave no bytes; an empty input ends with ok true and
    // bytes empty.
    bool ok;
    Bytes bytes;
};

Result run(olvo::realaes& aes, const Bytes& in, bool encrypt) {
    olvo::byteArr arr(in.size());
    // data() of an empty vector may be null, which memcpy must not be given even for a length of
    // 0.
    if (!in.empty())
        std::memcpy(arr.buffer, in.data(), in.size());
    olvo::byteArr* out = encrypt ? aes.encrypt(arr.getSimple()) : aes.decrypt(arr.getSimple());
    if (!out)
        return {false, {}};
    // The bytes are copied out before the delete, since the wrapper's result belongs to the
    // caller.
    Result r{true, Bytes(out->buffer, out->buffer + out->length)};
    delete out;
    return r;
}

const char* const kC1Key = "000102030405060708090a0b0c0d0e0f";
const char* const kA1Key = "2b7e151628aed2a6abf7158809cf4f3c";

}  // namespace

// Reaches the cipher's round steps and round keys.
class REALAESProbe {
public:
    // Keeps only a reference, so the cipher has to outlive the probe.
    explicit REALAESProbe(REALAES& c) : cipher(c) {}

    // The round keys lie one after another, 16 bytes each. Round 0 starts at byte 0 and round 10,
    // the last for AES-128, covers bytes 160 to 175.
    Bytes roundKey(int round) const { return Bytes(cipher.RoundKey + 16 * round, cipher.RoundKey + 16 * round + 16); }

    using Step = void (REALAES::*)();
    struct StepCase {
        const char* name;
        Step step;
        const char* in;
        const char* out;
    };

    // The first round of the cipher example (key 000102...0f): its start,
    // after SubBytes, after ShiftRows, after MixColumns; every step is checked
    // forward and its inverse backward.
    static std::vector<StepCase> stepCases() {
        // The plaintext 00112233... already combined with round key 0, for example 0x11 ^ 0x01 =
        // 0x10 in the second byte.
        const char* start = "00102030405060708090a0b0c0d0e0f0";
        const char* sBox = "63cab7040953d051cd60e0e7ba70e18c";
        // A block is stored column by column, so bytes 1, 5, 9 and 13 form its second row: ca 53
        // 60 70 in sBox is turned by one place to 53 60 70 ca here.
        const char* sRow = "6353e08c0960e104cd70b751bacad0e7";
        const char* mCol = "5f72641557f5bc92f7be3b291db9f91a";
        // Each forward step starts from the result of the one before. The inverses use the same
        // pairs swaced round, so a forward step and an inverse that share a mistake cannot cancel
        // it out.
        return {
            {"SubBytes", &REALAES::SubBytes, start, sBox},
            {"ShiftRows", &REALAES::ShiftRows, sBox, sRow},
            {"MixColumns", &REALAES::MixColumns, sRow, mCol},
            {"InvSubBytes", &REALAES::InvSubBytes, sBox, start},
            {"InvShiftRows", &REALAES::InvShiftRows, sRow, sBox},
            {"InvMixColumns", &REALAES::InvMixColumns, mCol, sRow},
        };
    }

    // The step works in place on the by-value copy, which must be 16 bytes long because it is
    // viewed as the cipher's state.
    Bytes apply(Step step, Bytes block) {
        cipher.state = reinterpret_cast<REALAES::state_t*>(block.data());
        (cipher.*step)();
        // The block is gone once the call returns, so the cipher must not keep pointing at it.
        cipher.state = nullptr;
        return block;
    }

    // Separate from apply because AddRoundKey takes the round and so does not fit the Step type.
    // setKey must have run before, or there is no round key to add.
    Bytes addRoundKey(uint8_t round, Bytes block) {
        cipher.state = reinterpret_cast<REALAES::state_t*>(block.data());
        cipher.AddRoundKey(round);
        cipher.state = nullptr;
        return block;
    }

private:
    REALAES& cipher;
};

TEST(AesBlock, PublishedVectorsBothWaysAndInPlace) {
    struct Case {
        const char* key;
        const char* plain;
        const char* cipher;
    };
    const Case cases[] = {
        {kC1Key, "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {kA1Key, "3243f6a8885a308d313198a2e0370734", "3925841d02dc09fbdc118597196a0b32"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        Bytes key = fromHex(c.key), plain = fromHex(c.plain);
        REALAES aes;
        aes.setKey(key.data());
        uint8_t out[16], back[16];
        aes.AES128_ECB_encrypt(plain.data(), out);
        EXPECT_EQ(c.cipher, toHex(out, 16));
        aes.AES128_ECB_decrypt(out, back);
        EXPECT_EQ(c.plain, toHex(back, 16));

        // Input and output are the same buffer from here on, so a cipher that wrote output before
        // it had read the whole block would give other bytes.
        Bytes block = plain;
        aes.AES128_ECB_encrypt(block.data(), block.data());
        EXPECT_EQ(c.cipher, toHex(block));
        aes.AES128_ECB_decrypt(block.data(), block.data());
        EXPECT_EQ(c.plain, toHex(block));
        EXPECT_EQ(c.plain, toHex(plain)) << "input block changed";
    }
}

TEST(AesBlock, KeyExpansionGivesPublishedRoundKeys) {
    struct Case {
        const char* key;
        int round;
        const char* roundKey;
    };
    // Round 0 is the key itself. The first word of round 1 comes from the last word 09cf4f3c:
    // rotated to cf4f3c09, substituted to 8a84eb01, with the round constant 01 added 8b84eb01, and
    // XORed with 2b7e1516 it is a0fafe17.
    const Case cases[] = {
        {kA1Key, 0, "2b7e151628aed2a6abf7158809cf4f3c"},
        {kA1Key, 1, "a0fafe1788542cb123a339392a6c7605"},
        {kA1Key, 2, "f2c295f27a96b9435935807a7359f67f"},
        {kA1Key, 3, "3d80477d4716fe3e1e237e446d7a883b"},
        {kA1Key, 4, "ef44a541a8525b7fb671253bdb0bad00"},
        {kA1Key, 5, "d4d1c6f87c839d87caf2b8bc11f915bc"},
        {kA1Key, 6, "6d88a37a110b3efddbf98641ca0093fd"},
        {kA1Key, 7, "4e54f70e5f5fc9f384a64fb24ea6dc4f"},
        {kA1Key, 8, "ead27321b58dbad2312bf5607f8d292f"},
        {kA1Key, 9, "ac7766f319fadc2128d12941575c006e"},
        {kA1Key, 10, "d014f9a8c9ee2589e13f0cc8b6630ca6"},
        {kC1Key, 1, "d6aa74fdd2af72fadaa678f1d6ab76fe"},
        {kC1Key, 10, "13111d7fe3944a17f307a78b4d2b30c5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " round " + std::to_string(c.round));
        Bytes key = fromHex(c.key);
        REALAES aes;
        aes.setKey(key.data());
        EXPECT_EQ(c.roundKey, toHex(REALAESProbe(aes).roundKey(c.round)));
    }
}

TEST(AesBlock, RoundStepsMatchFirstRoundOfExample) {
    Bytes key = fromHex(kC1Key);
    REALAES aes;
    // The six steps do not depend on the key; the check after the loop does. There 0x5f ^ 0xd6 =
    // 0x89 gives the first byte.
    aes.setKey(key.data());
    REALAESProbe probe(aes);
    for (const auto& c : REALAESProbe::stepCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.out, toHex(probe.apply(c.step, fromHex(c.in))));
    }
    // Start of round 2: the mixed columns plus round key 1.
    EXPECT_EQ("89d810e8855ace682d1843d8cb128fe4",
              toHex(probe.addRoundKey(1, fromHex("5f72641557f5bc92f7be3b291db9f91a"))));
}

// googletest builds a new fixture for each test, so no test sees a cipher that another one has
// rekeyed.
class AesWrapper : public ::testing::Test {
protected:
    void SetUp() override {
        key = fromHex(kC1Key);
        // This key begins with a zero byte and has no terminator, so setKey has to take 16 bytes
        // and may not treat it as a C string.
        aes.setKey(reinterpret_cast<const char*>(key.data()));
    }
    Bytes key;
    olvo::realaes aes;
};

TEST_F(AesWrapper, ZeroPaddingToWholeBlocksAndRoundTrip) {
    struct Case {
        size_t in;
        size_t out;
    };
    // Lengths on both sides of a block boundary. A whole block gets no extra one, and an empty
    // input must give an empty result rather than null.
    const Case cases[] = {{0, 0}, {1, 16}, {15, 16}, {16, 16}, {17, 32}, {33, 48}};
    std::mt19937 rng(7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        Bytes plain = randomBytes(rng, c.in);
        Result enc = run(aes, plain, true);
        ASSERT_TRUE(enc.ok);
        EXPECT_EQ(c.out, enc.bytes.size());
        EXPECT_EQ(opensslEcb(key, padded(plain), true), enc.bytes);

        // The output does not record the original length: 17 bytes come back as 32, and the caller
        // has to know where the data ended.
        Result dec = run(aes, enc.bytes, false);
        ASSERT_TRUE(dec.ok);
        EXPECT_EQ(padded(plain), dec.bytes) << "the padding zeros stay";
    }
}

TEST_F(AesWrapper, PublishedVectorAndEqualBlocksInEcb) {
    Bytes block = fromHex("00112233445566778899aabbccddeeff");
    // In ECB each block is ciphered alone, so the same block twice must give the same 16 bytes
    // twice. Any state carried over from the first block would change the second half.
    Bytes twice = block;
    twice.insert(twice.end(), block.begin(), block.end());
    Result enc = run(aes, twice, true);
    ASSERT_TRUE(enc.ok);
    EXPECT_EQ("69c4e0d86a7b0430d8cdb78070b4c55a69c4e0d86a7b0430d8cdb78070b4c55a", toHex(enc.bytes));
}

TEST_F(AesWrapper, DecryptPadsAShortInputLikeAPlaintext) {
    // 18 bytes, one whole block and two more. The rest is filled with 14 zeros and deciphered as a
    // second block, which makes 32 bytes.
    Bytes cipherText = fromHex("69c4e0d86a7b0430d8cdb78070b4c55a0102");
    Result dec = run(aes, cipherText, false);
    ASSERT_TRUE(dec.ok);
    ASSERT_EQ(32u, dec.bytes.size());
    EXPECT_EQ("00112233445566778899aabbccddeeff", toHex(dec.bytes.data(), 16));
    EXPECT_EQ(opensslEcb(key, padded(fromHex("0102")), false), Bytes(dec.bytes.begin() + 16, dec.bytes.end()));
}

TEST(AesKey, ExactlySixteenBytesAreTheKey) {
    const Bytes plain = fromHex("00112233445566778899aabbccddeeff");

    // A longer text keys with its first 16 bytes.
    {
        const char text[] = "0123456789abcdefWXYZ";
        olvo::realaes aes;
        aes.setKey(text);
        EXPECT_EQ(opensslEcb(Bytes(text, text + 16), plain, true), run(aes, plain, true).bytes);
    }
    // A zero byte inside the key is a key byte like any other: the bytes after
    // it still count.
    {
        // Only the last byte is not zero, so a copy that stopped at a zero byte would lose it; the
        // second check below would then fail.
        Bytes key = fromHex("00000000000000000000000000000001");
        olvo::realaes aes;
        aes.setKey(reinterpret_cast<const char*>(key.data()));
        EXPECT_EQ(opensslEcb(key, plain, true), run(aes, plain, true).bytes);
        EXPECT_NE(opensslEcb(Bytes(16, 0), plain, true), run(aes, plain, true).bytes);
    }
    // The key bytes are taken at once: changing the caller's buffer later
    // changes nothing.
    {
        char text[17] = "fedcba9876543210";
        // Taken before the memset, so that OpenSSL gets the key as it was when setKey saw it.
        Bytes key(text, text + 16);
        olvo::realaes aes;
        aes.setKey(text);
        std::memset(text, 'x', 16);
        EXPECT_EQ(opensslEcb(key, plain, true), run(aes, plain, true).bytes);
    }
    // Keying again replaces the key.
    {
        Bytes first = fromHex(kA1Key), second = fromHex(kC1Key);
        olvo::realaes aes;
        aes.setKey(reinterpret_cast<const char*>(first.data()));
        aes.setKey(reinterpret_cast<const char*>(second.data()));
        EXPECT_EQ("69c4e0d86a7b0430d8cdb78070b4c55a", toHex(run(aes, plain, true).bytes));
    }
}

TEST(AesKey, NoCipherWithoutAWholeKey) {
    const char text[] = "0123456789abcdef";
    // 20 bytes, so encryption has to pad to 32; decryption is given the padded form.
    const Bytes plain(20, 0x5a);
    // Never makes no setKey call, Plain uses the overload without a length, and WithLength the one
    // that reports whether the key was taken.
    enum How { Never, Plain, WithLength };
    struct Case {
        const char* name;
        How how;
        const char* key;
        size_t length;  // the buffer's length, for WithLength
        bool keyed;
    };
    // The stated length decides, not the text: "15 bytes" passes a buffer that really holds 16 and
    // is still refused. Null is refused even with a length of 16. For "17 bytes" the literal's
    // terminator is the 17th, so the buffer is that long, and only the first 16 count. Without a
    // length the caller answers for 16 readable bytes.
    const Case cases[] = {
        {"never keyed", Never, nullptr, 0, false},
        {"null key", Plain, nullptr, 0, false},
        {"null key with length", WithLength, nullptr, 16, false},
        {"15 bytes", WithLength, text, 15, false},
        {"empty key", WithLength, "", 1, false},
        {"16 bytes", WithLength, text, 16, true},
        {"17 bytes", WithLength, text, 17, true},
        {"16 bytes, no length", Plain, text, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        olvo::realaes aes;
        if (c.how == WithLength)
            EXPECT_EQ(c.keyed, aes.setKey(c.key, c.length));
        else if (c.how == Plain)
            aes.setKey(c.key);
        // hasKey must agree with what encrypt and decrypt then do; without a key both return null
        // instead of some output.
        EXPECT_EQ(c.keyed, aes.hasKey());
        Result enc = run(aes, plain, true);
        Result dec = run(aes, padded(plain), false);
        EXPECT_EQ(c.keyed, enc.ok);
        EXPECT_EQ(c.keyed, dec.ok);
        if (c.keyed) {
            EXPECT_EQ(opensslEcb(Bytes(text, text + 16), padded(plain), true), enc.bytes);
        }
    }

    // A refused key also drops the key the cipher had.
    olvo::realaes aes;
    aes.setKey(text);
    // Were the old key kept, a caller that ignored the result would go on ciphering under a key it
    // meant to replace.
    EXPECT_FALSE(aes.setKey(text, 8));
    EXPECT_FALSE(run(aes, plain, true).ok);
    EXPECT_EQ(nullptr, aes.encrypt(nullptr));
}

TEST(AesCrossCheck, RandomKeysAndDataAgreeWithOpenSsl) {
    std::mt19937 rng(20240611);
    // Payloads from 64 KiB on are shared out in pieces among helper threads:
    // just below, at and above that size, a part piece, and an odd number
    // of blocks that leaves a tail shorter than four blocks.
    const size_t lengths[] = {16, 48, 1000, 4096, 65536 - 16, 65536, 65536 + 5, 131072 + 48, 8192 * 9 + 16 * 7};
    for (size_t n : lengths) {
        SCOPED_TRACE(n);
        Bytes key = randomBytes(rng, 16);
        Bytes plain = randomBytes(rng, n);
        olvo::realaes aes;
        aes.setKey(reinterpret_cast<const char*>(key.data()));

        Bytes expected = opensslEcb(key, padded(plain), true);
        Result enc = run(aes, plain, true);
        ASSERT_TRUE(enc.ok);
        EXPECT_TRUE(expected == enc.bytes);

        // Starts from OpenSSL's bytes rather than from enc, so decryption is judged on its own.
        Result dec = run(aes, expected, false);
        ASSERT_TRUE(dec.ok);
        EXPECT_TRUE(padded(plain) == dec.bytes);

        // In place over the filled-up bytes: the same both ways.
        Bytes inPlace = padded(plain);
        // The in-place calls have no room to pad, so the buffer must hold whole blocks beforehand.
        ASSERT_TRUE(aes.encryptInPlace(inPlace.data(), inPlace.size()));
        EXPECT_TRUE(expected == inPlace);
        ASSERT_TRUE(aes.decryptInPlace(inPlace.data(), inPlace.size()));
        EXPECT_TRUE(padded(plain) == inPlace);
    }
}

// Several connections cipher large payloads at once, each with its own key:
// one at a time gets the helper threads, the others work alone, and every
// result is the one OpenSSL gives.
TEST(AesCrossCheck, ConcurrentLargePayloadsEachGiveTheirOwnBytes) {
    constexpr int callers = 4;
    std::mt19937 rng(77);
    // Filled before the first thread starts and only read afterwards, so the threads share them
    // without a lock.
    std::vector<Bytes> keys, plains, expected;
    for (int i = 0; i < callers; ++i) {
        keys.push_back(randomBytes(rng, 16));
        // 131072, 131088, 131104 and 131120 bytes, all above the 64 KiB from which helper threads
        // come in.
        plains.push_back(randomBytes(rng, 131072 + 16 * static_cast<size_t>(i)));
        expected.push_back(opensslEcb(keys.back(), plains.back(), true));
    }
    // Each thread writes its own element, which needs no lock for int; the packed bits of a vector
    // of bool would not allow it.
    std::vector<int> good(callers, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < callers; ++i) {
        // i is captured by value because the loop goes on changing it while the thread runs.
        threads.emplace_back([&, i] {
            olvo::realaes aes;
            aes.setKey(reinterpret_cast<const char*>(keys[i].data()));
            Bytes data = plains[i];
            int ok = 0;
            for (int round = 0; round < 20; ++round) {
                bool enc = aes.encryptInPlace(data.data(), data.size());
                // Compared before decryption overwrites the buffer. A good round leaves the
                // plaintext there again, ready for the next one.
                bool same = enc && data == expected[i];
                bool dec = aes.decryptInPlace(data.data(), data.size());
                ok += same && dec && data == plains[i];
            }
            good[i] = ok;
        });
    }
    // good may be read only after the joins, and destroying a thread that is still joinable would
    // end the program.
    for (auto& t : threads)
        t.join();
    for (int i = 0; i < callers; ++i)
        EXPECT_EQ(20, good[i]) << "caller " << i;
}

TEST(AesCrossCheck, InPlaceRefusesPartBlocksAndAMissingKeyAndChangesNothing) {
    // 40 bytes are two and a half blocks, so a call that ciphered the whole blocks before refusing
    // would be caught by the comparison below.
    Bytes data(40, 0x33);
    olvo::realaes unkeyed;
    // 32 is a valid length, so only the missing key can be the reason for the refusal.
    EXPECT_FALSE(unkeyed.encryptInPlace(data.data(), 32));
    olvo::realaes aes;
    aes.setKey("0123456789abcdef");
    EXPECT_FALSE(aes.encryptInPlace(data.data(), 40));
    EXPECT_FALSE(aes.decryptInPlace(data.data(), 17));
    EXPECT_TRUE(data == Bytes(40, 0x33));
    // No bytes are no error for a keyed cipher, even with a null pointer.
    EXPECT_TRUE(aes.encryptInPlace(nullptr, 0));
}

TEST(AesStrings, HexadecimalTextForms) {
    Bytes key = fromHex(kC1Key);
    olvo::realaes aes;
    aes.setKey(reinterpret_cast<const char*>(key.data()));

    // 30 characters, padded to 32 bytes and so 64 hexadecimal digits.
    const char* message = "attack at dawn, bring 17 ropes";
    Bytes plain(message, message + std::strlen(message));
    std::string expected = toHex(opensslEcb(key, padded(plain), true));
    // encryptString writes upper-case digits while toHex gives lower-case ones.
    for (auto& ch : expected)
        ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));

    char* hex = aes.encryptString(message);
    ASSERT_NE(nullptr, hex);
    EXPECT_EQ(expected, hex);

    std::string lower = expected;
    for (auto& ch : lower)
        ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    // Decryption has to accept the digits in either case.
    for (const std::string& in : {expected, lower}) {
        char* text = aes.decryptString(in.c_str());
        ASSERT_NE(nullptr, text);
        // The two padding zeros come after the text, where a C string ends anyway, so they do not
        // show in this comparison.
        EXPECT_STREQ(message, text);
    }

    EXPECT_EQ(nullptr, aes.encryptString(nullptr));
    // Unlike the byte-array form, which turns an empty input into an empty result, the text form
    // answers null.
    EXPECT_EQ(nullptr, aes.encryptString(""));
    EXPECT_EQ(nullptr, aes.decryptString(""));
    olvo::realaes unkeyed;
    EXPECT_EQ(nullptr, unkeyed.encryptString(message));
}

TEST(AesStrings, GeneratedKeyIsSixteenPrintableCharacters) {
    olvo::realaes aes;
    char* key = aes.generateKey();
    ASSERT_NE(nullptr, key);
    // Also shows that no zero byte lies among the 16 characters and that one follows them.
    ASSERT_EQ(16u, std::strlen(key));
    for (int i = 0; i < 16; ++i) {
        // Through unsigned char, so that a byte above 127 is not compared as a negative number.
        // The colon is 58, inside the allowed range, and therefore needs a check of its own.
        unsigned char c = static_cast<unsigned char>(key[i]);
        EXPECT_GE(c, 34);
        EXPECT_LE(c, 127);
        EXPECT_NE(':', c);
    }
}
