/*
 * Codes fields into a byte payload and reads them back in the same order. The payload lies in the
 * object's own buffer or, after bind, inside a caller's frame from a given offset on. Numbers go
 * high byte first; texts carry a two-byte length, binaries a four-byte one. Writes that fail are
 * remembered in a flag, while reads move a cursor and give 0 or null when bytes are lacking.
 * Encryption and decryption work on the payload where it lies.
 */
#include "PacketData.h"

#include <cstring>
#include <new>

namespace drelTransfer {

PacketData::PacketData(int count)
    : extractPos(0), isSetKey(false), dataCount(count), store(&own), base(0), appendFailed(false) {}

PacketData::PacketData(byte* buf, size_t length, int count) : PacketData(count) {
    setPacketData(buf, length, true);
}

PacketData::~PacketData() {}

// The frame is borrowed and must outlive its use here; null goes back to the own buffer.
void PacketData::bind(FrameBuffer* frame, size_t offset) {
    store = frame != nullptr ? frame : &own;
    base = frame != nullptr && offset <= frame->size() ? offset : 0;
    extractPos = 0;
    appendFailed = false;
}

// Cuts back to base, not to 0, so a frame header in front of the payload survives.
void PacketData::clear() {
    store->resize(base);
    appendFailed = false;
}

bool PacketData::append(const void* bytes, size_t count) {
    if (store->append(bytes, count))
        return true;
    // The add methods drop this result, so the flag keeps a lost write known until the next clear
    // or bind.
    appendFailed = true;
    return false;
}

bool PacketData::setPacketData(byte* buf, size_t length, bool checkValid) {
    (void)checkValid;
    // Null leaves the present payload as it is and still counts as success.
    if (buf == nullptr)
        return true;
    clear();
    return append(buf, length);
}

bool PacketData::keyCipher(const byte* securityKey, size_t keyLength) {
    // The first key stays: later keys are ignored until isSetKey is reset, as TR::setSecurityKey
    // does for its packet.
    if (isSetKey)
        return true;
    if (securityKey == nullptr || keyLength < securityKeyLength)
        return false;
    if (!enc.setKey(reinterpret_cast<const char*>(securityKey), securityKeyLength))
        return false;
    isSetKey = true;
    return true;
}

// ECB over the payload in place; encrypting fills the last block up with
// zero bytes first (decrypt is only called on whole blocks).
bool PacketData::transform(bool forward) {
    size_t length = static_cast<size_t>(size());
    // 20 bytes get 12 more and become 32; the outer remainder turns a pad of 16 into 0 for whole
    // blocks. The pad count is not recorded, so a deciphered payload keeps the zeros at its end.
    size_t pad = (16 - length % 16) % 16;
    if (pad > 0) {
        byte* tail = store->extend(pad);
        if (tail == nullptr)
            return false;
        memset(tail, 0, pad);
        length += pad;
    }
    if (length == 0)
        return true;
    // get() must be called after extend, which may have moved the bytes.
    return forward ? enc.encryptInPlace(get(), length) : enc.decryptInPlace(get(), length);
}

bool PacketData::encrypt(const byte* securityKey, size_t keyLength) {
    if (!keyCipher(securityKey, keyLength))
        return false;
    return transform(true);
}

bool PacketData::decrypt(const byte* securityKey, size_t keyLength) {
    try {
        if (!keyCipher(securityKey, keyLength))
            return false;
        // Without this test transform would fill a broken last block with zeros and decipher it.
        if (size() % 16 != 0)
            return false;
        return transform(false);
    } catch (...) {
        return false;
    }
}

// A key text counts only when it has 16 characters before its end; the
// measure stops at 16, so nothing behind a short text is read.
static size_t keyTextLength(const char* securityKey) {
    return securityKey == nullptr ? 0 : strnlen(securityKey, securityKeyLength);
}

bool PacketData::encrypt(const char* securityKey) {
    return encrypt(reinterpret_cast<const byte*>(securityKey), keyTextLength(securityKey));
}

bool PacketData::decrypt(const char* securityKey) {
    return decrypt(reinterpret_cast<const byte*>(securityKey), keyTextLength(securityKey));
}

void PacketData::addText(const char* value) {
    uint16_t length = value == nullptr ? 0 : static_cast<uint16_t>(strlen(value));
    byte word[2] = {static_cast<byte>(length >> 8), static_cast<byte>(length)};
    append(word, 2);
    // Bytes follow only when the 16-bit length is 1 to 32767, because nextTextView reads that word
    // as signed. Null and empty texts both become a bare zero word.
    if (value != nullptr && static_cast<int16_t>(length) >= 1)
        append(value, length);
}

void PacketData::addInt16(INT16 value) {
    // Going through unsigned keeps the shift well defined for negative values: -2 becomes FF FE.
    uint16_t v = static_cast<uint16_t>(value);
    byte bytes[2] = {static_cast<byte>(v >> 8), static_cast<byte>(v)};
    append(bytes, 2);
}

void PacketData::addInt32(INT32 value) {
    uint32_t v = static_cast<uint32_t>(value);
    byte bytes[4] = {static_cast<byte>(v >> 24), static_cast<byte>(v >> 16), static_cast<byte>(v >> 8),
                     static_cast<byte>(v)};
    append(bytes, 4);
}

void PacketData::addBinary(byte* buf, size_t bufLength) {
    INT32 length = buf == nullptr ? 0 : static_cast<INT32>(bufLength);
    addInt32(length);
    if (buf != nullptr && length >= 1)
        append(buf, bufLength);
}

// The pointer holds only until the buffer next grows or is freed.
byte* PacketData::get() { return store->data() != nullptr ? store->data() + base : nullptr; }

INT32 PacketData::size() { return static_cast<INT32>(store->size() - base); }

void PacketData::prepareExtract() { extractPos = 0; }

int64_t PacketData::remaining() {
    int64_t left = static_cast<int64_t>(size()) - extractPos;
    return left > 0 ? left : 0;
}

bool PacketData::available(int64_t count) {
    // Summed in 64 bits, so a large received length cannot wrap. At position 6 of 10 bytes, 4 are
    // available and 5 are not.
    return extractPos >= 0 && count >= 0 && extractPos + count <= static_cast<int64_t>(size());
}

INT16 PacketData::nextInt16() {
    // A missing number reads as 0 and leaves the cursor in place, so the result alone does not
    // tell it from a real 0.
    if (!available(2))
        return 0;
    const byte* p = at(extractPos);
    extractPos += 2;
    return static_cast<INT16>(static_cast<uint16_t>((p[0] << 8) | p[1]));
}

INT32 PacketData::nextInt32() {
    if (!available(4))
        return 0;
    const byte* p = at(extractPos);
    extractPos += 4;
    return static_cast<INT32>((static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
                              (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]));
}

bool PacketData::nextTextView(const byte** bytes, size_t* length) {
    if (!available(2))
        return false;
    INT16 n = nextInt16();
    // The length word is already consumed here: a length of 5 with 3 bytes left fails with the
    // cursor just behind the word. On success the view points into the payload, without a copy.
    if (n <= 0 || !available(n))
        return false;
    *bytes = at(extractPos);
    *length = static_cast<size_t>(n);
    extractPos += n;
    return true;
}

bool PacketData::nextBinaryView(const byte** bytes, size_t* length) {
    if (!available(4))
        return false;
    INT32 n = nextInt32();
    if (n <= 0 || !available(n))
        return false;
    *bytes = at(extractPos);
    *length = static_cast<size_t>(n);
    extractPos += n;
    return true;
}

// The caller owns the returned object; null stands for an empty text as well as a cut one.
olvo::byteArr* PacketData::nextText() {
    const byte* bytes = nullptr;
    size_t length = 0;
    return nextTextView(&bytes, &length) ? new olvo::byteArr(bytes, length) : nullptr;
}

olvo::byteArr* PacketData::nextBinary() {
    const byte* bytes = nullptr;
    size_t length = 0;
    return nextBinaryView(&bytes, &length) ? new olvo::byteArr(bytes, length) : nullptr;
}

} // namespace drelTransfer
