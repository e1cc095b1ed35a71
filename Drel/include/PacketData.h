// The payload of one frame and the byte-level codings its fields are made of.
//
// Codings (big-endian, two's complement, no tags, no padding):
//   16-bit integer  2 bytes
//   32-bit integer  4 bytes
//   text            16-bit length L, then L bytes, no terminator
//   binary block    32-bit length N, then N bytes
// A payload is the concatenation of its fields' codings; only the order of
// the message's field lists gives them meaning.
//
// Readers never read beyond the payload length: a missing integer reads 0,
// a missing, empty or negative-length text or block reads null.
//
// Storage: the payload's own buffer, or a frame it is bound to (bind): the
// payload is then the frame's bytes from an offset on, fields are appended
// to the frame itself and the ciphers work on it in place.
#pragma once

#include <cstddef>
#include <cstdint>

#include "FrameBuffer.h"
#include "olvo/aes.h"
#include "olvo/array.h"

namespace drelTransfer {

typedef unsigned char byte;
typedef int16_t INT16;
typedef int32_t INT32;

// Length of the AES-128 key of a payload, in bytes.
enum { securityKeyLength = 16 };

class PacketData {
public:
    explicit PacketData(int dataCount = 0);
    PacketData(byte* buf, size_t length, int dataCount);
    virtual ~PacketData();

    PacketData(const PacketData&) = delete;
    PacketData& operator=(const PacketData&) = delete;

    // From now on the payload is frame's bytes from offset on (the frame
    // holds at least offset bytes). Borrowed: the frame must outlive the
    // payload's use of it. The read position goes back to the start.
    void bind(FrameBuffer* frame, size_t offset);
    // An append that ran out of memory since the payload was last emptied:
    // the payload lacks bytes and must not be sent.
    bool failed() const { return appendFailed; }

    // Empties the payload; capacity and read position stay.
    void clear();
    // With a null buf: nothing changes, true. Otherwise the payload becomes a
    // copy of length bytes; false when the copy could not be made.
    bool setPacketData(byte* buf, size_t length, bool checkValid);

    // Replace the whole payload by its AES-128 ECB encryption or decryption.
    // The payload is keyed once, on the first call, with exactly
    // securityKeyLength bytes; later calls keep that key and ignore theirs.
    // A first call without a full key (null, or fewer than 16 bytes) fails
    // and leaves the payload as it was. The text forms take the key as a
    // text and refuse one shorter than 16 characters; the byte forms take
    // keys whose bytes may be 0. decrypt also refuses a payload whose length
    // is not a multiple of 16.
    bool encrypt(const char* securityKey);
    bool decrypt(const char* securityKey);
    bool encrypt(const byte* securityKey, size_t keyLength);
    bool decrypt(const byte* securityKey, size_t keyLength);

    // The longest text a text coding carries whole: its length word is read
    // as a signed 16-bit number. A longer text is coded as the wire rules
    // say (its length word alone, or cut), so requests holding one are
    // refused before they are framed (TR::req2Packet).
    static constexpr size_t maxTextLength = 32767;

    void addText(const char* value);
    void addInt16(INT16 value);
    void addInt32(INT32 value);
    void addBinary(byte* buf, size_t bufLength);

    byte* get();
    INT32 size();

    void prepareExtract();
    // Bytes between the read position and the end of the payload.
    int64_t remaining();

    olvo::byteArr* nextText();
    INT16 nextInt16();
    INT32 nextInt32();
    olvo::byteArr* nextBinary();
    // The same readings as views of the payload's bytes (no copy): false
    // where the copying forms give null. Valid until the payload changes.
    bool nextTextView(const byte** bytes, size_t* length);
    bool nextBinaryView(const byte** bytes, size_t* length);

    FrameBuffer own;
    int64_t extractPos;
    olvo::realaes enc;
    bool isSetKey;
    INT32 dataCount;

private:
    FrameBuffer* store;   // own, or the bound frame
    size_t base;          // where the payload begins in store
    bool appendFailed;

    bool available(int64_t count);
    const byte* at(int64_t offset) { return store->data() + base + offset; }
    bool append(const void* bytes, size_t count);
    bool keyCipher(const byte* securityKey, size_t keyLength);
    bool transform(bool forward);
};

} // namespace drelTransfer
