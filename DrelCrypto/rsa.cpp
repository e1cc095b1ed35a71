/*
 * Makes, stores and uses RSA key pairs through OpenSSL's EVP interface. Both keys are held as PEM
 * texts, set by generating a pair or by loading files, and each encryption or decryption parses
 * the PEM it needs again, so no OpenSSL key object outlives a call. A caller may pass its own PEM
 * text in place of the stored one. The string variants wrap the binary ones and carry the cipher
 * text as hexadecimal. Failure shows as null or false, and the padding setting must be the same on
 * both sides.
 */
#include "rsa.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstring>

#include "olvo/file.h"
#include "olvo/hex.h"
#include "olvo/strfunc.h"

namespace drelcrypto {

namespace {

// Pass-phrase callback for PEM reads: there is never a pass phrase, so an
// enciphered key fails to load instead of prompting on the terminal.
int noPassphrase(char*, int, int, void*) {
    return 0;
}

// A PEM text is read in place; the text stays owned by the caller.
BIO* readOnlyBio(const char* pem) {
    // The length -1 makes OpenSSL measure the text with strlen, so it must end in a NUL and stay
    // alive until the BIO is freed.
    return BIO_new_mem_buf(pem, -1);
}

EVP_PKEY* readPublicKey(const char* pem) {
    if (pem == nullptr)
        return nullptr;
    BIO* bio = readOnlyBio(pem);
    if (bio == nullptr)
        return nullptr;
    EVP_PKEY* key = PEM_read_bio_PUBKEY(bio, nullptr, noPassphrase, nullptr);
    BIO_free(bio);
    // The PEM reader accepts a public key of whatever algorithm, but the callers set RSA padding
    // on it, so other kinds are dropped here. The caller frees the key that is returned.
    if (key != nullptr && EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) {
        EVP_PKEY_free(key);
        key = nullptr;
    }
    return key;
}

EVP_PKEY* readPrivateKey(const char* pem) {
    if (pem == nullptr)
        return nullptr;
    BIO* bio = readOnlyBio(pem);
    if (bio == nullptr)
        return nullptr;
    // Reads both the traditional RSA form, which generateKey writes, and PKCS#8, so keys made by
    // other tools load too.
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, noPassphrase, nullptr);
    BIO_free(bio);
    if (key != nullptr && EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) {
        EVP_PKEY_free(key);
        key = nullptr;
    }
    return key;
}

// The text of a memory BIO, or false when it holds none.
bool bioText(BIO* bio, olvo::string& out) {
    char* data = nullptr;
    // data points into the BIO's own buffer, which need not end in a NUL, so the length has to go
    // along with it.
    long len = BIO_get_mem_data(bio, &data);
    if (len <= 0 || data == nullptr)
        return false;
    out = olvo::string(data, static_cast<unsigned int>(len));
    return true;
}

// The body of a PEM text: every line that is not a marker line, joined
// without line ends.
char* stripPem(const olvo::string& pem) {
    const char* p = pem.get();
    if (p == nullptr)
        return nullptr;
    olvo::string body("");
    while (*p != 0) {
        // The last line may lack a line end; then its length runs to the NUL. For example
        // "-----BEGIN X-----\nAB\r\nCD\n-----END X-----" gives "ABCD".
        const char* end = std::strchr(p, '\n');
        size_t len = end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p);
        if (!(len >= 5 && std::strncmp(p, "-----", 5) == 0)) {
            for (size_t i = 0; i < len; ++i) {
                if (p[i] != '\r')
                    body += p[i];
            }
        }
        // p now stands on a line end or on the final NUL. Only a line end is stepped over, which
        // keeps p from passing the end of the text.
        p += len;
        if (*p == '\n')
            ++p;
    }
    return olvo::makeString(body.get());
}

bool saveText(const olvo::string& text, const char* file) {
    if (text.get() == nullptr || file == nullptr)
        return false;
    olvo::byteArr bytes(reinterpret_cast<const unsigned char*>(text.get()), text.getLength());
    return olvo::file::writeFile(file, bytes.getSimple());
}

bool loadText(olvo::string& text, const char* file) {
    if (file == nullptr)
        return false;
    olvo::byteArr* bytes = olvo::file::readFile(file);
    // An empty file counts as a failure and leaves text unchanged. The content is not checked
    // here: a file that holds no usable key shows up only when encrypt or decrypt parses it.
    if (bytes == nullptr || bytes->length == 0 || bytes->buffer == nullptr) {
        delete bytes;
        return false;
    }
    text = olvo::string(reinterpret_cast<const char*>(bytes->buffer),
                        static_cast<unsigned int>(bytes->length));
    delete bytes;
    return true;
}

} // namespace

rsa::rsa() : padding(RSA_PKCS1_PADDING) {
    // The error texts are process-wide and stay loaded until the process
    // ends: freeing them with one object would take them from every other.
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
}

rsa::~rsa() {}

// Takes one of OpenSSL's RSA padding constants. It is not checked here; a value OpenSSL refuses
// makes encrypt and decrypt return null.
void rsa::setPadding(int value) {
    padding = value;
}

// Each stage runs only if the one before it succeeded, and all pointers start as null, so the
// single clean-up at the end serves every outcome. A failed run keeps the previous key pair.
bool rsa::generateKey(int keySize) {
    bool ok = false;
    BIGNUM* exponent = BN_new();
    EVP_PKEY_CTX* ctx = nullptr;
    EVP_PKEY* key = nullptr;
    BIO* privBio = nullptr;
    BIO* pubBio = nullptr;
    olvo::string pub;
    olvo::string priv;

    if (exponent != nullptr && BN_set_word(exponent, RSA_F4) == 1)
        ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    if (ctx != nullptr && EVP_PKEY_keygen_init(ctx) > 0 &&
        EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, keySize) > 0 &&
        EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx, exponent) > 0 &&
        EVP_PKEY_generate(ctx, &key) > 0 && key != nullptr) {
        privBio = BIO_new(BIO_s_mem());
        pubBio = BIO_new(BIO_s_mem());
    }
    // The private key is written without a cipher because the readers supply no pass phrase. The
    // public key is written in the form that readPublicKey expects.
    if (privBio != nullptr && pubBio != nullptr &&
        PEM_write_bio_PrivateKey_traditional(privBio, key, nullptr, nullptr, 0, nullptr,
                                             nullptr) == 1 &&
        PEM_write_bio_PUBKEY(pubBio, key) == 1 && bioText(pubBio, pub) && bioText(privBio, priv)) {
        // The members change only after both texts exist, so they never hold halves of two
        // different pairs.
        publicKey = static_cast<olvo::string&&>(pub);
        privateKey = static_cast<olvo::string&&>(priv);
        ok = true;
    }

    BIO_free(pubBio);
    BIO_free(privBio);
    EVP_PKEY_free(key);
    EVP_PKEY_CTX_free(ctx);
    // The context took its own copy of the exponent, so this one still has to be freed here.
    BN_free(exponent);
    ERR_clear_error();
    return ok;
}

// Enciphers a single RSA block, so the key size limits the message: a 2048-bit key with PKCS#1
// padding takes at most 256 - 11 = 245 bytes, and a longer message gives null. The caller deletes
// the result.
olvo::byteArr* rsa::encrypt(olvo::byteArrRef* message, const char* _pubKey) {
    if (message == nullptr)
        return nullptr;
    EVP_PKEY* key = readPublicKey(_pubKey != nullptr ? _pubKey : publicKey.get());
    if (key == nullptr) {
        ERR_clear_error();
        return nullptr;
    }

    static const unsigned char nothing = 0;
    // An empty message may come with a null buffer; OpenSSL then gets a valid address together
    // with length 0.
    const unsigned char* in = message->length > 0 ? message->buffer : &nothing;
    olvo::byteArr* out = nullptr;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    int size = EVP_PKEY_get_size(key);
    if (ctx != nullptr && size > 0 && EVP_PKEY_encrypt_init(ctx) > 0 &&
        EVP_PKEY_CTX_set_rsa_padding(ctx, padding) > 0) {
        out = new olvo::byteArr(static_cast<size_t>(size));
        // outLen goes in as the room available and comes back as the number of bytes written.
        size_t outLen = out->length;
        if (EVP_PKEY_encrypt(ctx, out->buffer, &outLen, in, message->length) > 0 &&
            outLen <= static_cast<size_t>(size)) {
            out->length = outLen;
        } else {
            delete out;
            out = nullptr;
        }
    }
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(key);
    ERR_clear_error();
    return out;
}

olvo::byteArr* rsa::decrypt(olvo::byteArrRef* message, const char* _privKey) {
    if (message == nullptr)
        return nullptr;
    EVP_PKEY* key = readPrivateKey(_privKey != nullptr ? _privKey : privateKey.get());
    if (key == nullptr) {
        ERR_clear_error();
        return nullptr;
    }
    // The error queue belongs to the thread and may hold leftovers from parsing or earlier calls.
    // It is emptied so that the error picked up below comes from this decryption.
    ERR_clear_error();

    static const unsigned char nothing = 0;
    const unsigned char* in = message->length > 0 ? message->buffer : &nothing;
    olvo::byteArr* out = nullptr;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    int size = EVP_PKEY_get_size(key);
    bool ready = ctx != nullptr && size > 0 && EVP_PKEY_decrypt_init(ctx) > 0 &&
                 EVP_PKEY_CTX_set_rsa_padding(ctx, padding) > 0;
    if (ready && padding == RSA_PKCS1_PADDING) {
        // A block that does not decipher must fail, not turn into random
        // bytes: the key pair is made afresh for one exchange, so there is no
        // long-lived key for a padding oracle to work on. Libraries that do
        // not know the setting ignore it.
        unsigned int implicitRejection = 0;
        OSSL_PARAM params[2];
        // The parameter keeps the address of implicitRejection, not its value, so the variable
        // must live until the parameters are set.
        params[0] = OSSL_PARAM_construct_uint("implicit-rejection", &implicitRejection);
        params[1] = OSSL_PARAM_construct_end();
        EVP_PKEY_CTX_set_params(ctx, params);
    }
    if (ready) {
        out = new olvo::byteArr(static_cast<size_t>(size));
        size_t outLen = out->length;
        if (EVP_PKEY_decrypt(ctx, out->buffer, &outLen, in, message->length) > 0 &&
            outLen <= static_cast<size_t>(size)) {
            // The plain text is usually shorter than the key: with a 256-byte buffer and a 5-byte
            // message, length becomes 5.
            out->length = outLen;
        } else {
            delete out;
            out = nullptr;
        }
    }
    // Must come before the queue is cleared below. The oldest entry is taken, and lastError stays
    // as it was after a success or when the key could not be read.
    if (out == nullptr) {
        unsigned long code = ERR_get_error();
        char text[256];
        ERR_error_string_n(code, text, sizeof(text));
        lastError = text;
    }
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(key);
    ERR_clear_error();
    return out;
}

char* rsa::encryptStr(const char* message, const char* _pubKey) {
    if (message == nullptr)
        return nullptr;
    olvo::byteArrRef bytes;
    bytes.buffer = reinterpret_cast<unsigned char*>(const_cast<char*>(message));
    // The final NUL is not enciphered; decryptStr adds the end of the text again from the length.
    bytes.length = std::strlen(message);
    olvo::byteArr* cipher = encrypt(&bytes, _pubKey);
    // bytes only borrowed the caller's text, so it lets go of it before it goes out of scope.
    bytes.buffer = nullptr;
    bytes.length = 0;
    if (cipher == nullptr)
        return nullptr;
    char* hex = olvo::encoder::hex::toHex(cipher->getSimple());
    delete cipher;
    return olvo::g_rav[hex];
}

char* rsa::decryptStr(const char* message, const char* _privKey) {
    if (message == nullptr)
        return nullptr;
    olvo::byteArr* cipher = olvo::encoder::hex::toBytes(message);
    if (cipher == nullptr)
        return nullptr;
    olvo::byteArr* plain = decrypt(cipher->getSimple(), _privKey);
    delete cipher;
    if (plain == nullptr)
        return nullptr;
    char* text = nullptr;
    // An empty plain text gives null, just as a failure does, so callers cannot tell the two apart
    // by the result.
    if (plain->length > 0)
        text = olvo::makeString(reinterpret_cast<const char*>(plain->buffer), plain->length);
    delete plain;
    return text;
}

char* rsa::privateKeyStrip() {
    return stripPem(privateKey);
}

char* rsa::publicKeyStrip() {
    return stripPem(publicKey);
}

bool rsa::savePublicKey(const char* file) {
    return saveText(publicKey, file);
}

bool rsa::savePrivateKey(const char* file) {
    return saveText(privateKey, file);
}

// Replaces the public key alone; nothing checks that it belongs to the private key held.
bool rsa::loadPublicKey(const char* file) {
    return loadText(publicKey, file);
}

bool rsa::loadPrivateKey(const char* file) {
    return loadText(privateKey, file);
}

} // namespace drelcrypto
