#include "PacketData.h"

#include <cstring>
#include <new>

namespace drelTransfer {

PacketData::PacketData(int count) : extractPos(0), isSetKey(false), dataCount(count) {}

PacketData::PacketData(byte* buf, size_t length, int count) : extractPos(0), isSetKey(false), dataCount(count) {
    setPacketData(buf, length, true);
}

PacketData::~PacketData() {}

void PacketData::clear() { buffer.reset(); }

bool PacketData::append(const void* bytes, size_t count) {
    return buffer.add(static_cast<const unsigned char*>(bytes), count) > 0;
}

bool PacketData::setPacketData(byte* buf, size_t length, bool checkValid) {
    (void)checkValid;
    if (buf == nullptr)
        return true;
    clear();
    return append(buf, length);
}

bool PacketData::keyCipher(const byte* securityKey, size_t keyLength) {
    if (isSetKey)
        return true;
    if (securityKey == nullptr || keyLength < securityKeyLength)
        return false;
    if (!enc.setKey(reinterpret_cast<const char*>(securityKey), securityKeyLength))
        return false;
    isSetKey = true;
    return true;
}

bool PacketData::transform(bool forward) {
    olvo::byteArrRef view;
    view.buffer = buffer.get(0);
    view.length = static_cast<size_t>(buffer.getSize());
    olvo::byteArr* result = forward ? enc.encrypt(&view) : enc.decrypt(&view);
    view.buffer = nullptr;
    view.length = 0;
    if (result == nullptr)
        return false;
    bool done;
    if (result->length == 0) {
        clear();
        done = true;
    } else {
        done = setPacketData(result->buffer, result->length, true);
    }
    delete result;
    return done;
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
        if (buffer.getSize() % 16 != 0)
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
    if (value != nullptr && static_cast<int16_t>(length) >= 1)
        append(value, length);
}

void PacketData::addInt16(INT16 value) {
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

byte* PacketData::get() { return buffer.get(0); }

INT32 PacketData::size() { return static_cast<INT32>(buffer.getSize()); }

void PacketData::prepareExtract() { extractPos = 0; }

int64_t PacketData::remaining() {
    int64_t left = static_cast<int64_t>(buffer.getSize()) - extractPos;
    return left > 0 ? left : 0;
}

bool PacketData::available(int64_t count) {
    return extractPos >= 0 && count >= 0 && extractPos + count <= static_cast<int64_t>(buffer.getSize());
}

INT16 PacketData::nextInt16() {
    if (!available(2))
        return 0;
    const byte* p = buffer.get(static_cast<long>(extractPos));
    extractPos += 2;
    return static_cast<INT16>(static_cast<uint16_t>((p[0] << 8) | p[1]));
}

INT32 PacketData::nextInt32() {
    if (!available(4))
        return 0;
    const byte* p = buffer.get(static_cast<long>(extractPos));
    extractPos += 4;
    return static_cast<INT32>((static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
                              (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]));
}

olvo::byteArr* PacketData::nextText() {
    if (!available(2))
        return nullptr;
    INT16 length = nextInt16();
    if (length <= 0 || !available(length))
        return nullptr;
    olvo::byteArr* bytes = new olvo::byteArr(buffer.get(static_cast<long>(extractPos)), static_cast<size_t>(length));
    extractPos += length;
    return bytes;
}

olvo::byteArr* PacketData::nextBinary() {
    if (!available(4))
        return nullptr;
    INT32 length = nextInt32();
    if (length <= 0 || !available(length))
        return nullptr;
    olvo::byteArr* bytes = new olvo::byteArr(buffer.get(static_cast<long>(extractPos)), static_cast<size_t>(length));
    extractPos += length;
    return bytes;
}

} // namespace drelTransfer
