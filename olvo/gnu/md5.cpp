// MD5 message digest (RFC 1321).

#include "olvo/md5.h"

#include <string.h>

#include "olvo/hex.h"

namespace {

// The additive constants: the integer part of 2^32 * |sin(i + 1)|.
const uint32_t K[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee,
    0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be,
    0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa,
    0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
    0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c,
    0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05,
    0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039,
    0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1,
    0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// Rotation amounts of the four groups of 16 steps.
const unsigned S[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// Must stay a power of two, since lengths are cut to whole blocks with the mask ~(BLOCK - 1).
const size_t BLOCK = 64;
const size_t STREAM_BLOCK = 4096;

// n must lie in 1..31, as a shift by 32 is undefined; the amounts in S run from 4 to 23.
inline uint32_t rotl(uint32_t x, unsigned n) { return (x << n) | (x >> (32 - n)); }

inline uint32_t getLE(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void putLE(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

inline unsigned char* bytesOf(md5_ctx* ctx) { return reinterpret_cast<unsigned char*>(ctx->buffer); }

}  // namespace

void md5_init_ctx(md5_ctx* ctx) {
    ctx->A = 0x67452301;
    ctx->B = 0xefcdab89;
    ctx->C = 0x98badcfe;
    ctx->D = 0x10325476;
    ctx->total[0] = ctx->total[1] = 0;
    ctx->buflen = 0;
}

// Writes the four state words as 16 bytes, low byte first. Bytes still waiting in the buffer are
// not part of them, so this is the message digest only after md5_finish_ctx has padded.
void* md5_read_ctx(const md5_ctx* ctx, void* resbuf) {
    unsigned char* r = static_cast<unsigned char*>(resbuf);
    putLE(r, ctx->A);
    putLE(r + 4, ctx->B);
    putLE(r + 8, ctx->C);
    putLE(r + 12, ctx->D);
    return resbuf;
}

// len must be a multiple of 64: the loop consumes full blocks and would read past the end of a
// shorter rest. The length is added to total here; bytes that only wait in the buffer are not yet
// counted.
void md5_process_block(const void* buffer, size_t len, md5_ctx* ctx) {
    const unsigned char* p = static_cast<const unsigned char*>(buffer);
    const unsigned char* end = p + len;

    // The byte count is 64 bits wide in two words; carry into the high one.
    uint32_t lolen = static_cast<uint32_t>(len);
    ctx->total[0] += lolen;
    // Two shifts stand for one by 32, which would be undefined where size_t has 32 bits. The low
    // sum wrapped exactly when it is smaller than what was added.
    ctx->total[1] += static_cast<uint32_t>(len >> 31 >> 1) + (ctx->total[0] < lolen);

    uint32_t A = ctx->A, B = ctx->B, C = ctx->C, D = ctx->D;
    while (p < end) {
        uint32_t M[16];
        for (int i = 0; i < 16; ++i)
            M[i] = getLE(p + 4 * i);

        uint32_t a = A, b = B, c = C, d = D;
        for (unsigned i = 0; i < 64; ++i) {
            uint32_t f;
            unsigned g;
            switch (i / 16) {
            case 0:
                f = d ^ (b & (c ^ d));
                g = i;
                break;
            case 1:
                f = c ^ (d & (b ^ c));
                // Visits each of the 16 words once in another order: i = 16, 17, 18 gives 1, 6,
                // 11.
                g = (5 * i + 1) % 16;
                break;
            case 2:
                f = b ^ c ^ d;
                g = (3 * i + 5) % 16;
                break;
            default:
                f = c ^ (b | ~d);
                g = (7 * i) % 16;
                break;
            }
            // Computed before the variables move on because it needs the old a and b; the sums
            // wrap modulo 2^32.
            uint32_t next = b + rotl(a + f + K[i] + M[g], S[i / 16][i % 4]);
            a = d;
            d = c;
            c = b;
            b = next;
        }
        A += a;
        B += b;
        C += c;
        D += d;
        p += BLOCK;
    }
    ctx->A = A;
    ctx->B = B;
    ctx->C = C;
    ctx->D = D;
}

void md5_process_bytes(const void* buffer, size_t len, md5_ctx* ctx) {
    const unsigned char* p = static_cast<const unsigned char*>(buffer);
    unsigned char* held = bytesOf(ctx);

    // Top up what is waiting; the buffer holds two blocks, so the bytes
    // beyond a completed first block can stay in place.
    if (ctx->buflen != 0) {
        size_t leftOver = ctx->buflen;
        size_t add = 2 * BLOCK - leftOver > len ? len : 2 * BLOCK - leftOver;
        memcpy(held + leftOver, p, add);
        ctx->buflen += static_cast<uint32_t>(add);
        // Exactly 64 bytes stay waiting, which md5_finish_ctx can handle. With 60 held and 10
        // added, 64 of the 70 are hashed and 6 move to the front.
        if (ctx->buflen > BLOCK) {
            md5_process_block(held, ctx->buflen & ~(BLOCK - 1), ctx);
            ctx->buflen &= BLOCK - 1;
            memcpy(held, held + ((leftOver + add) & ~(BLOCK - 1)), ctx->buflen);
        }
        p += add;
        len -= add;
    }

    // Input left at this point means the buffer is empty: either nothing was held, or the top-up
    // filled and hashed both blocks. Whole blocks can therefore be hashed from the caller's memory
    // without overtaking older bytes.
    if (len >= BLOCK) {
        size_t whole = len & ~(BLOCK - 1);
        md5_process_block(p, whole, ctx);
        p += whole;
        len -= whole;
    }

    if (len > 0) {
        size_t leftOver = ctx->buflen;
        memcpy(held + leftOver, p, len);
        leftOver += len;
        if (leftOver >= BLOCK) {
            md5_process_block(held, BLOCK, ctx);
            leftOver -= BLOCK;
            memmove(held, held + BLOCK, leftOver);
        }
        ctx->buflen = static_cast<uint32_t>(leftOver);
    }
}

void* md5_finish_ctx(md5_ctx* ctx, void* resbuf) {
    uint32_t bytes = ctx->buflen;
    // The marker and the count need 9 bytes: 55 waiting bytes fill one block exactly, 56 need a
    // second one.
    size_t size = bytes < 56 ? BLOCK : 2 * BLOCK;
    unsigned char* held = bytesOf(ctx);

    ctx->total[0] += bytes;
    if (ctx->total[0] < bytes)
        ++ctx->total[1];

    // 0x80, zeros up to 56 bytes modulo 64, then the bit count.
    held[bytes] = 0x80;
    memset(held + bytes + 1, 0, size - 8 - bytes - 1);
    // Bytes times 8 as a 64-bit value, low word first; the three bits pushed out of the low word
    // enter the high one. This has to precede md5_process_block, which adds the padded size to
    // total.
    putLE(held + size - 8, ctx->total[0] << 3);
    putLE(held + size - 4, (ctx->total[1] << 3) | (ctx->total[0] >> 29));

    md5_process_block(held, size, ctx);
    return md5_read_ctx(ctx, resbuf);
}

void* md5_buffer(const char* buffer, size_t len, void* resblock) {
    md5_ctx ctx;
    md5_init_ctx(&ctx);
    md5_process_bytes(buffer, len, &ctx);
    return md5_finish_ctx(&ctx, resblock);
}

int md5_stream(FILE* stream, void* resblock) {
    md5_ctx ctx;
    md5_init_ctx(&ctx);
    unsigned char* block = new unsigned char[STREAM_BLOCK];

    for (;;) {
        // Fill a whole block unless the stream ends or fails first.
        size_t sum = 0;
        size_t n;
        do {
            n = fread(block + sum, 1, STREAM_BLOCK - sum, stream);
            sum += n;
        } while (sum < STREAM_BLOCK && n != 0);

        // A read error returns 1 and leaves resblock unwritten.
        if (sum < STREAM_BLOCK && ferror(stream)) {
            delete[] block;
            return 1;
        }
        if (sum < STREAM_BLOCK) {
            md5_process_bytes(block, sum, &ctx);
            break;
        }
        // Bypassing the buffer works because it stays empty until the last, short read and 4096 is
        // a multiple of 64.
        md5_process_block(block, STREAM_BLOCK, &ctx);
    }

    delete[] block;
    md5_finish_ctx(&ctx, resblock);
    return 0;
}

namespace olvo {

md5::md5() : buf(static_cast<size_t>(16)) { md5_init_ctx(&context); }

md5::~md5() {}

void md5::processString(const char* buffer) {
    if (buffer)
        md5_process_bytes(buffer, strlen(buffer), &context);
}

char* md5::finishHexString() {
    md5_finish_ctx(&context, buf.buffer);
    char* hexText = encoder::hex::toHex(buf.getSimple());
    // toHex hands over a new[] text of 32 digits, so it is deleted here once returnBuffer has been
    // assigned.
    returnBuffer = hexText;
    delete[] hexText;
    return returnBuffer.get();
}

}  // namespace olvo
