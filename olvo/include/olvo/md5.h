#pragma once
// MD5 message digest (RFC 1321): context functions, and olvo::md5, which
// digests a text into 32 upper-case hexadecimal digits. The sources are in
// olvo/gnu.

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "olvo/array.h"
#include "olvo/string.h"

// The running state of one digest.
struct md5_ctx {
    uint32_t A;
    uint32_t B;
    uint32_t C;
    uint32_t D;

    uint32_t total[2];    // bytes fed so far, low word first
    uint32_t buflen;      // bytes waiting in buffer
    uint32_t buffer[32];  // room for the two final blocks
};

// All digests are written in the byte order of RFC 1321: each state word
// least significant byte first.
void md5_init_ctx(md5_ctx* ctx);
// Feeds any number of bytes; whole blocks are processed, the rest is kept.
void md5_process_bytes(const void* buffer, size_t len, md5_ctx* ctx);
// Processes len bytes, a multiple of 64, and counts them.
void md5_process_block(const void* buffer, size_t len, md5_ctx* ctx);
// Pads the message, processes the last block(s) and writes the 16-byte
// digest to resbuf, which it returns.
void* md5_finish_ctx(md5_ctx* ctx, void* resbuf);
// Writes the current state words (16 bytes) to resbuf and returns it.
void* md5_read_ctx(const md5_ctx* ctx, void* resbuf);
// Digest of one buffer.
void* md5_buffer(const char* buffer, size_t len, void* resblock);
// Digest of a whole stream, read in blocks of 4096 bytes: 0, or 1 on a read
// error.
int md5_stream(FILE* stream, void* resblock);

namespace olvo {

// One digest of text: feed it with processString, then finishHexString.
// The context is spent after finishHexString; more text does not start a
// new digest.
class md5 {
public:
    md5();
    virtual ~md5();

    md5(const md5&) = delete;
    md5& operator=(const md5&) = delete;

    // Feeds the text's bytes up to its terminating zero; null feeds nothing.
    void processString(const char* buffer);
    // The digest as 32 upper-case hexadecimal digits; the text belongs to the
    // object and stays valid until it is destroyed or this runs again.
    char* finishHexString();

private:
    byteArr buf;           // the 16 digest bytes
    string returnBuffer;   // the hexadecimal text handed out
    md5_ctx context;
};

}  // namespace olvo
