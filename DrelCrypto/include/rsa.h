// drelcrypto::rsa: RSA key pairs and RSA encryption over OpenSSL libcrypto.
//
// Keys are held as PEM texts: the public key in the SubjectPublicKeyInfo
// form ("-----BEGIN PUBLIC KEY-----"), the private key in the PKCS#1 form
// ("-----BEGIN RSA PRIVATE KEY-----"), without encryption. Encryption and
// decryption use PKCS#1 v1.5 padding unless setPadding says otherwise.
//
// Ownership of results:
//   getPublicKey(), getPrivateKey()   the object's own texts (null: no key)
//   encrypt(), decrypt()              new byteArr, the caller deletes it
//   encryptStr(), decryptStr(),
//   publicKeyStrip(), privateKeyStrip() pool strings (olvo::g_rav)
//
// Failures are results (false or null); nothing raises for a cryptographic
// failure. Only decrypt() records a text, in lastError. An object belongs to
// one thread.
#ifndef DRELCRYPTO_RSA_H
#define DRELCRYPTO_RSA_H

#include "olvo/array.h"
#include "olvo/string.h"

namespace drelcrypto {

class rsa {
public:
    rsa();
    virtual ~rsa();

    rsa(const rsa&) = delete;
    rsa& operator=(const rsa&) = delete;

    // The OpenSSL padding mode (RSA_PKCS1_PADDING, 1, by default).
    void setPadding(int padding);

    // Makes a new key pair of keySize bits with the public exponent 65537.
    // On failure the key texts keep what they held.
    bool generateKey(int keySize);

    char* getPublicKey() { return publicKey.get(); }
    char* getPrivateKey() { return privateKey.get(); }

    // Public-key encryption of the bytes, under _pubKey (a PEM text of the
    // public form) or the object's own public key when it is null. Null when
    // the key does not parse or the message is too long for it (more than
    // the modulus size minus 11 bytes with PKCS#1 v1.5).
    olvo::byteArr* encrypt(olvo::byteArrRef* message, const char* _pubKey = nullptr);

    // Private-key decryption, under _privKey (a PEM private key) or the
    // object's own when it is null. Null when the key does not parse or the
    // bytes do not decipher; the latter leaves OpenSSL's text in lastError.
    olvo::byteArr* decrypt(olvo::byteArrRef* message, const char* _privKey = nullptr);

    // encrypt() of the text's bytes (without terminator) as upper-case
    // hexadecimal: 512 digits for a 2048-bit key. Null on failure.
    char* encryptStr(const char* message, const char* _pubKey = nullptr);
    // Hexadecimal text to bytes, decrypt(), the bytes as a text. Null when
    // decryption fails or yields no byte.
    char* decryptStr(const char* message, const char* _privKey = nullptr);

    // The key's base64 body on one line: the PEM text without its marker
    // lines and line ends. Null when the object holds no such key.
    char* privateKeyStrip();
    char* publicKeyStrip();

    // Writes the PEM text to the file; false without a key or when the file
    // cannot be written whole.
    bool savePublicKey(const char* file);
    bool savePrivateKey(const char* file);
    // Replaces the key text by the file's bytes; false when the file gives
    // nothing.
    bool loadPublicKey(const char* file);
    bool loadPrivateKey(const char* file);

    int padding;             // OpenSSL padding mode of encrypt and decrypt
    olvo::string publicKey;  // PEM, SubjectPublicKeyInfo
    olvo::string privateKey; // PEM, PKCS#1 RSAPrivateKey
    olvo::string lastError;  // OpenSSL's text of the last failed decryption
};

} // namespace drelcrypto

#endif // DRELCRYPTO_RSA_H
