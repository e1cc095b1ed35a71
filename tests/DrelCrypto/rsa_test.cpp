// RSA key pairs, their PEM texts and PKCS#1 v1.5 encryption.
#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "olvo/log.h"
#include "rsa.h"

namespace {

using Bytes = std::vector<unsigned char>;

// A non-owning view of a byte vector.
struct View {
    explicit View(Bytes& b) {
        ref.buffer = b.empty() ? nullptr : b.data();
        ref.length = b.size();
    }
    ~View() { ref.buffer = nullptr; }
    olvo::byteArrRef ref;
};

Bytes toBytes(olvo::byteArr* a) {
    Bytes out;
    if (a != nullptr && a->length > 0)
        out.assign(a->buffer, a->buffer + a->length);
    delete a;
    return out;
}

Bytes pattern(size_t n, unsigned seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<unsigned char>((i * 131 + seed * 7) & 0xFF); // includes zeros
    return b;
}

bool startsWith(const std::string& s, const std::string& p) {
    return s.compare(0, p.size(), p) == 0;
}

bool endsWith(const std::string& s, const std::string& p) {
    return s.size() >= p.size() && s.compare(s.size() - p.size(), p.size(), p) == 0;
}

struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

Pkey readPub(const char* pem) {
    BIO* bio = BIO_new_mem_buf(pem, -1);
    EVP_PKEY* k = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return Pkey(k);
}

Pkey readPriv(const char* pem) {
    BIO* bio = BIO_new_mem_buf(pem, -1);
    EVP_PKEY* k = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return Pkey(k);
}

std::string bnParam(EVP_PKEY* k, const char* name) {
    BIGNUM* bn = nullptr;
    if (EVP_PKEY_get_bn_param(k, name, &bn) != 1)
        return "";
    char* hex = BN_bn2hex(bn);
    std::string out(hex);
    OPENSSL_free(hex);
    BN_free(bn);
    return out;
}

// libcrypto's own PKCS#1 v1.5 operations, to check the class against.
Bytes evpCrypt(EVP_PKEY* k, const Bytes& in, bool encrypt) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, k, nullptr);
    Bytes out(static_cast<size_t>(EVP_PKEY_get_size(k)));
    size_t len = out.size();
    int ok = (encrypt ? EVP_PKEY_encrypt_init(ctx) : EVP_PKEY_decrypt_init(ctx)) > 0 &&
             EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) > 0 &&
             (encrypt ? EVP_PKEY_encrypt(ctx, out.data(), &len, in.data(), in.size())
                      : EVP_PKEY_decrypt(ctx, out.data(), &len, in.data(), in.size())) > 0;
    EVP_PKEY_CTX_free(ctx);
    if (!ok)
        return Bytes();
    out.resize(len);
    return out;
}

class RsaTest : public ::testing::Test {
protected:
    // Key generation is slow: one pair for the whole suite, and a second one
    // where a foreign key is needed.
    static void SetUpTestSuite() {
        key = new drelcrypto::rsa();
        other = new drelcrypto::rsa();
        ASSERT_TRUE(key->generateKey(2048));
        ASSERT_TRUE(other->generateKey(2048));
    }
    static void TearDownTestSuite() {
        delete key;
        delete other;
        key = other = nullptr;
    }

    static drelcrypto::rsa* key;
    static drelcrypto::rsa* other;
};

drelcrypto::rsa* RsaTest::key = nullptr;
drelcrypto::rsa* RsaTest::other = nullptr;

TEST(RsaFresh, HoldsNoKeyBeforeGeneration) {
    drelcrypto::rsa r;
    EXPECT_EQ(r.padding, RSA_PKCS1_PADDING);
    EXPECT_EQ(r.getPublicKey(), nullptr);
    EXPECT_EQ(r.getPrivateKey(), nullptr);
    EXPECT_EQ(r.publicKeyStrip(), nullptr);
    Bytes m = pattern(10, 1);
    View v(m);
    EXPECT_EQ(r.encrypt(&v.ref, nullptr), nullptr);
    EXPECT_EQ(r.decrypt(&v.ref, nullptr), nullptr);
    EXPECT_EQ(r.encryptStr("text", nullptr), nullptr);
}

TEST_F(RsaTest, GeneratesA2048BitPairInBothPemForms) {
    std::string pub = key->getPublicKey();
    std::string priv = key->getPrivateKey();
    EXPECT_TRUE(startsWith(pub, "-----BEGIN PUBLIC KEY-----\n")) << pub;
    EXPECT_TRUE(endsWith(pub, "-----END PUBLIC KEY-----\n")) << pub;
    EXPECT_TRUE(startsWith(priv, "-----BEGIN RSA PRIVATE KEY-----\n"));
    EXPECT_TRUE(endsWith(priv, "-----END RSA PRIVATE KEY-----\n"));

    Pkey p = readPub(pub.c_str());
    Pkey s = readPriv(priv.c_str());
    ASSERT_TRUE(p && s);
    EXPECT_EQ(EVP_PKEY_get_base_id(p.get()), EVP_PKEY_RSA);
    EXPECT_EQ(EVP_PKEY_get_bits(p.get()), 2048);
    EXPECT_EQ(bnParam(p.get(), OSSL_PKEY_PARAM_RSA_E), "010001");
    EXPECT_EQ(bnParam(p.get(), OSSL_PKEY_PARAM_RSA_N), bnParam(s.get(), OSSL_PKEY_PARAM_RSA_N));

    // Every pair is new.
    EXPECT_STRNE(key->getPublicKey(), other->getPublicKey());
    EXPECT_STRNE(key->getPrivateKey(), other->getPrivateKey());
}

TEST_F(RsaTest, FailedGenerationKeepsTheKeys) {
    drelcrypto::rsa r;
    ASSERT_TRUE(r.generateKey(1024));
    std::string pub = r.getPublicKey();
    std::string priv = r.getPrivateKey();
    for (int bits : {100, 0, -2048}) {
        SCOPED_TRACE(bits);
        EXPECT_FALSE(r.generateKey(bits));
        EXPECT_EQ(pub, r.getPublicKey());
        EXPECT_EQ(priv, r.getPrivateKey());
    }
}

TEST_F(RsaTest, EncryptAndDecryptRestoreTheMessage) {
    struct Case {
        size_t length;
        bool fits; // at most the modulus size minus 11 bytes
    };
    const std::vector<Case> cases = {{0, true},    {1, true},    {16, true},
                                     {245, true},  {246, false}, {256, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        Bytes m = pattern(c.length, 3);
        View v(m);
        olvo::byteArr* cipher = key->encrypt(&v.ref, nullptr);
        if (!c.fits) {
            EXPECT_EQ(cipher, nullptr);
            delete cipher;
            continue;
        }
        ASSERT_NE(cipher, nullptr);
        EXPECT_EQ(cipher->length, 256u);
        EXPECT_EQ(toBytes(key->decrypt(cipher->getSimple(), nullptr)), m);
        delete cipher;
    }
}

TEST_F(RsaTest, KeyArgumentsTakeThePlaceOfTheOwnKeys) {
    drelcrypto::rsa empty;
    Bytes m = pattern(32, 5);
    View v(m);
    Bytes cipher = toBytes(empty.encrypt(&v.ref, key->getPublicKey()));
    ASSERT_EQ(cipher.size(), 256u);
    View c(cipher);
    EXPECT_EQ(toBytes(empty.decrypt(&c.ref, key->getPrivateKey())), m);
    EXPECT_EQ(toBytes(key->decrypt(&c.ref, nullptr)), m);
    // other's own key is not the one the bytes were enciphered with.
    EXPECT_EQ(other->decrypt(&c.ref, nullptr), nullptr);
}

TEST_F(RsaTest, InteroperatesWithPkcs1Padding) {
    Pkey p = readPub(key->getPublicKey());
    Pkey s = readPriv(key->getPrivateKey());
    ASSERT_TRUE(p && s);
    Bytes m = pattern(100, 9);

    Bytes theirs = evpCrypt(p.get(), m, true);
    ASSERT_EQ(theirs.size(), 256u);
    View t(theirs);
    EXPECT_EQ(toBytes(key->decrypt(&t.ref, nullptr)), m);

    View mv(m);
    Bytes ours = toBytes(key->encrypt(&mv.ref, nullptr));
    ASSERT_EQ(ours.size(), 256u);
    EXPECT_EQ(evpCrypt(s.get(), ours, false), m);
}

TEST_F(RsaTest, RefusesKeysThatDoNotParse) {
    const std::string pub = key->getPublicKey();
    const std::string priv = key->getPrivateKey();
    std::string cut = pub.substr(0, pub.size() / 2);
    Bytes m = pattern(20, 2);
    View v(m);
    Bytes cipher = toBytes(key->encrypt(&v.ref, nullptr));
    View c(cipher);

    struct Case {
        const char* name;
        std::string pem;
    };
    const std::vector<Case> encryptKeys = {
        {"garbage", "not a key"},
        {"empty", ""},
        {"cut short", cut},
        {"private key as public", priv},
        {"marker lines only", "-----BEGIN PUBLIC KEY-----\n-----END PUBLIC KEY-----\n"},
    };
    for (const Case& k : encryptKeys) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(key->encrypt(&v.ref, k.pem.c_str()), nullptr);
        EXPECT_EQ(key->encryptStr("x", k.pem.c_str()), nullptr);
    }
    const std::vector<Case> decryptKeys = {
        {"garbage", "not a key"},
        {"public key as private", pub},
        {"body damaged", std::string(priv).replace(40, 8, "AAAAAAAA")},
    };
    for (const Case& k : decryptKeys) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(key->decrypt(&c.ref, k.pem.c_str()), nullptr);
    }
    EXPECT_EQ(key->encrypt(nullptr, nullptr), nullptr);
    EXPECT_EQ(key->decrypt(nullptr, nullptr), nullptr);
}

TEST_F(RsaTest, GarbageCiphertextFailsWithAnErrorText) {
    Bytes m = pattern(16, 4);
    View v(m);
    Bytes foreign = toBytes(other->encrypt(&v.ref, nullptr));
    ASSERT_EQ(foreign.size(), 256u);

    struct Case {
        const char* name;
        Bytes cipher;
    };
    const std::vector<Case> cases = {
        {"under another key", foreign},
        {"random block", pattern(256, 11)},
        {"too short", pattern(10, 12)},
        {"too long", pattern(300, 13)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        drelcrypto::rsa r;
        r.publicKey = key->getPublicKey();
        r.privateKey = key->getPrivateKey();
        EXPECT_TRUE(r.lastError.isEmpty());
        Bytes cipher = c.cipher;
        View cv(cipher);
        EXPECT_EQ(r.decrypt(&cv.ref, nullptr), nullptr);
        ASSERT_FALSE(r.lastError.isEmpty());
        EXPECT_TRUE(startsWith(r.lastError.get(), "error:")) << r.lastError.get();
    }
}

TEST_F(RsaTest, TextFormsRoundTripAsUpperCaseHex) {
    const char* message = "security key 0123";
    std::string first = key->encryptStr(message, nullptr);
    std::string second = key->encryptStr(message, nullptr);
    ASSERT_EQ(first.size(), 512u);
    for (char ch : first)
        ASSERT_TRUE((ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'F')) << first;
    EXPECT_NE(first, second); // the padding is random

    for (const std::string& hex : {first, second}) {
        const char* back = key->decryptStr(hex.c_str(), nullptr);
        ASSERT_NE(back, nullptr);
        EXPECT_STREQ(back, message);
    }

    // Either case of hexadecimal digits deciphers.
    std::string lower = first;
    for (char& ch : lower)
        ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    EXPECT_STREQ(key->decryptStr(lower.c_str(), nullptr), message);

    EXPECT_EQ(key->decryptStr("ZZ", nullptr), nullptr);
    EXPECT_EQ(key->decryptStr(std::string(512, '7').c_str(), nullptr), nullptr);
    EXPECT_EQ(key->decryptStr(second.c_str(), other->getPrivateKey()), nullptr);
    EXPECT_EQ(key->encryptStr(nullptr, nullptr), nullptr);
    EXPECT_EQ(key->decryptStr(nullptr, nullptr), nullptr);

    // An empty text enciphers, but deciphers to no byte at all.
    std::string empty = key->encryptStr("", nullptr);
    EXPECT_EQ(empty.size(), 512u);
    EXPECT_EQ(key->decryptStr(empty.c_str(), nullptr), nullptr);
}

TEST_F(RsaTest, StripLeavesTheBase64BodyOnOneLine) {
    struct Case {
        const char* name;
        std::string stripped;
        std::string pem;
        const char* derStart; // the DER structure's opening in base64
    };
    const std::vector<Case> cases = {
        // SEQUENCE { SEQUENCE { rsaEncryption, NULL }, BIT STRING ... }
        {"public", key->publicKeyStrip(), key->getPublicKey(),
         "MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEA"},
        // SEQUENCE { INTEGER 0, INTEGER n ... }
        {"private", key->privateKeyStrip(), key->getPrivateKey(), "MIIE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(startsWith(c.stripped, c.derStart)) << c.stripped;
        EXPECT_EQ(c.stripped.find('\n'), std::string::npos);
        EXPECT_EQ(c.stripped.find('-'), std::string::npos);
        // Put back into 64-character lines between the markers, it is the PEM text.
        std::istringstream lines(c.pem);
        std::string firstLine;
        std::getline(lines, firstLine);
        std::string rebuilt = firstLine + "\n";
        for (size_t i = 0; i < c.stripped.size(); i += 64)
            rebuilt += c.stripped.substr(i, 64) + "\n";
        std::string marker = firstLine;
        marker.replace(5, 5, "END");
        rebuilt += marker + "\n";
        EXPECT_EQ(rebuilt, c.pem);
    }
}

class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/rsa_test_XXXXXX";
        char* made = mkdtemp(tmpl);
        path = made != nullptr ? made : "";
    }
    ~TempDir() {
        if (!path.empty()) {
            std::string cmd = "rm -rf '" + path + "'";
            (void)!system(cmd.c_str());
        }
    }
    std::string path;
};

TEST_F(RsaTest, KeysSaveAndLoadThroughFiles) {
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string pubFile = dir.path + "/pub.pem";
    const std::string privFile = dir.path + "/priv.pem";
    ASSERT_TRUE(key->savePublicKey(pubFile.c_str()));
    ASSERT_TRUE(key->savePrivateKey(privFile.c_str()));

    drelcrypto::rsa r;
    ASSERT_TRUE(r.loadPublicKey(pubFile.c_str()));
    ASSERT_TRUE(r.loadPrivateKey(privFile.c_str()));
    EXPECT_STREQ(r.getPublicKey(), key->getPublicKey());
    EXPECT_STREQ(r.getPrivateKey(), key->getPrivateKey());

    drelcrypto::rsa none;
    EXPECT_FALSE(none.savePublicKey((dir.path + "/none.pem").c_str()));
    EXPECT_FALSE(r.loadPublicKey((dir.path + "/missing.pem").c_str()));
    std::ofstream(dir.path + "/empty.pem").close();
    EXPECT_FALSE(r.loadPrivateKey((dir.path + "/empty.pem").c_str()));
    EXPECT_STREQ(r.getPublicKey(), key->getPublicKey()); // unchanged by failed loads
    EXPECT_STREQ(r.getPrivateKey(), key->getPrivateKey());
}

// Reads every regular file under dir into one text.
std::string allFileText(const std::string& dir) {
    std::string all;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr)
        return all;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        std::string path = dir + "/" + name;
        struct stat st;
        if (stat(path.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            all += allFileText(path);
        } else {
            std::ifstream in(path);
            std::stringstream ss;
            ss << in.rdbuf();
            all += ss.str();
        }
    }
    closedir(d);
    return all;
}

TEST(RsaLog, NoKeyMaterialReachesTheLog) {
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    olvo::_log::setPath(dir.path.c_str());
    {
        drelcrypto::rsa r;
        ASSERT_TRUE(r.generateKey(1024));
        Bytes m = pattern(16, 8);
        View v(m);
        Bytes cipher = toBytes(r.encrypt(&v.ref, nullptr));
        View c(cipher);
        EXPECT_EQ(toBytes(r.decrypt(&c.ref, nullptr)), m);
        Bytes junk = pattern(128, 6);
        View j(junk);
        EXPECT_EQ(r.decrypt(&j.ref, nullptr), nullptr);
        EXPECT_EQ(r.decrypt(&c.ref, "not a key"), nullptr);

        std::string logged = allFileText(dir.path);
        std::string body = r.privateKeyStrip();
        EXPECT_EQ(logged.find(body.substr(0, 64)), std::string::npos);
        EXPECT_EQ(logged.find(body.substr(body.size() - 64)), std::string::npos);
        EXPECT_EQ(logged.find("PRIVATE KEY"), std::string::npos);
    }
    olvo::_log::setPath("");
}

} // namespace
