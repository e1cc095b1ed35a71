#pragma once
// AES-128 (Nk = 4, Nb = 4, Nr = 10) in ECB mode.
//
// REALAES is the block cipher: key expansion and the transformation of one
// 16-byte block. olvo::realaes is what the rest of the library uses: it works
// on whole byte arrays, filling the last block up with zero bytes.
//
// The rounds run on precomputed tables (SubBytes, ShiftRows and MixColumns of
// one round folded into four lookups per column); no processor AES
// instructions are used. The round keys, and those of the inverse cipher, are
// expanded once per setKey.

#include <stddef.h>
#include <stdint.h>

#include "olvo/array.h"

class REALAES {
public:
    REALAES();
    virtual ~REALAES();

    REALAES(const REALAES&) = delete;
    REALAES& operator=(const REALAES&) = delete;

    // Keys the cipher with the 16 bytes at key (exactly 16 are read; a byte
    // may be 0). The bytes are copied and expanded at once, so the caller's
    // buffer may change or go away afterwards. A null key leaves the cipher
    // without a key.
    void setKey(const uint8_t* key);
    bool hasKey() const { return keyed; }

    // Copy the 16-byte block at input to output and transform it there.
    // input and output may be the same block. Without a key the round keys
    // are all zero; olvo::realaes refuses to work unkeyed.
    void AES128_ECB_encrypt(uint8_t* input, uint8_t* output);
    void AES128_ECB_decrypt(uint8_t* input, uint8_t* output);
    // The same for count consecutive blocks in place. Four independent
    // blocks go through their rounds side by side, so that the processor
    // overlaps their table lookups; the bytes are those of one block at a
    // time.
    void encryptBlocks(uint8_t* data, size_t count);
    void decryptBlocks(uint8_t* data, size_t count);

private:
    friend class REALAESProbe;  // white-box tests of the round steps

    // Byte i of a block is row i % 4 of column i / 4.
    typedef uint8_t state_t[4][4];

    state_t* state;          // the block being transformed, in place
    uint8_t RoundKey[176];   // the 11 round keys (44 words)
    const uint8_t* Key;      // the key bytes last given to setKey (keyCopy)

    uint8_t keyCopy[16];        // the 16 key bytes, owned by the cipher
    uint8_t InvRoundKey[176];   // round keys of the equivalent inverse cipher
    bool keyed;

    void KeyExpansion();
    void AddRoundKey(uint8_t round);
    void SubBytes();
    void ShiftRows();
    void MixColumns();
    void InvSubBytes();
    void InvShiftRows();
    void InvMixColumns();
    void Cipher();
    void InvCipher();

    static uint8_t getSBoxValue(uint8_t num);
    static uint8_t getSBoxInvert(uint8_t num);
    static uint8_t xtime(uint8_t x);
    static void BlockCopy(uint8_t* output, const uint8_t* input);
};

namespace olvo {

class realaes {
public:
    realaes();
    virtual ~realaes();

    realaes(const realaes&) = delete;
    realaes& operator=(const realaes&) = delete;

    // Keys the cipher with the 16 bytes at key: exactly 16 are read, no
    // terminator is needed and a key byte may be 0. A null key leaves the
    // cipher without a key.
    void setKey(const char* key);
    // The same for a key whose buffer holds length bytes: fewer than 16
    // refuses the key (false) and leaves the cipher without one; of a longer
    // key only the first 16 bytes count.
    bool setKey(const char* key, size_t length);
    bool hasKey() const { return cipher.hasKey(); }

    // ECB over the whole array, the last block filled up with zero bytes:
    // the result has the input length rounded up to a multiple of 16 (0 stays
    // 0). decrypt keeps the padding zeros. The caller deletes the result.
    // Null when the cipher has no key or the array is missing.
    byteArr* encrypt(byteArrRef* plain);
    byteArr* decrypt(byteArrRef* encrypted);
    // The same over length bytes in place, for a length that is a multiple
    // of 16 (the caller has filled the last block up): false, and nothing
    // changed, without a key, without bytes or for another length.
    bool encryptInPlace(unsigned char* data, size_t length);
    bool decryptInPlace(unsigned char* data, size_t length);

    // A random 16-character key text (a pool string).
    char* generateKey();
    // encrypt of the text's bytes as upper-case hexadecimal, and the reverse
    // (hexadecimal in, deciphered bytes out as text); pool strings, null
    // when the cipher step yields nothing.
    char* encryptString(const char* message);
    char* decryptString(const char* message);

private:
    REALAES cipher;

    byteArr* transform(byteArrRef* in, bool forward);
    bool transformInPlace(unsigned char* data, size_t length, bool forward);
};

}  // namespace olvo
