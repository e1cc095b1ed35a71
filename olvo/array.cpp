// Growable byte buffer and text hash codes.
#include "olvo/array.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace olvo {

bytebuf::bytebuf(size_t unit)
    : buffer(nullptr), size(0), pos(0), limitSize(0), increaseSizeUnit(unit) {
    buffer = new unsigned char[unit]();
    size = unit;
}

bytebuf::~bytebuf() {
    delete[] buffer;
}

void bytebuf::put(unsigned char c) {
    // Growth is linear: with a unit of 4, the fifth byte finds pos 4 and size 4, so 8 bytes are
    // allocated and the first 4 are moved over.
    if (static_cast<size_t>(pos) + 1 > size) {
        unsigned char* bigger;
        try {
            bigger = new unsigned char[size + increaseSizeUnit]();
        } catch (const std::bad_alloc&) {
            // The buffer stays as it was; the caller must not lose the byte
            // without knowing, so the failure goes on to it.
            puts("Exception occurred in bytebuf::put()\r");
            throw;
        }
        if (size > 0)
            memcpy(bigger, buffer, size);
        // The old block goes only after the copy, and buffer and size change together so that size
        // keeps matching the allocation.
        delete[] buffer;
        buffer = bigger;
        size += increaseSizeUnit;
    }
    buffer[pos] = c;
    ++pos;
}

void bytebuf::put(const char* text) {
    if (text == nullptr)
        return;
    for (const char* p = text; *p != '\0'; ++p)
        put(static_cast<unsigned char>(*p));
}

void bytebuf::put(const char* data, size_t n) {
    if (data == nullptr)
        return;
    for (size_t i = 0; i < n; ++i)
        put(static_cast<unsigned char>(data[i]));
}

// The caller must delete[] the text; an empty buffer gives null, not an empty text.
char* bytebuf::getEx() const {
    if (pos <= 0)
        return nullptr;
    char* text = new char[static_cast<size_t>(pos) + 1];
    memcpy(text, buffer, static_cast<size_t>(pos));
    text[pos] = '\0';
    return text;
}

byteArr* bytebuf::getByteArr() const {
    return new byteArr(buffer, static_cast<size_t>(pos > 0 ? pos : 0));
}

unsigned long long hashcode::hash(const unsigned char* text) {
    unsigned long long h = 5381;
    if (text == nullptr)
        return h;
    // Shift and add make h * 33 plus the byte, wrapping on overflow: "a" gives 5381 * 33 + 97 =
    // 177670.
    for (const unsigned char* p = text; *p != 0; ++p)
        h = (h << 5) + h + *p;
    return h;
}

unsigned long long hashcode::sdbm(const unsigned char* text) {
    unsigned long long h = 0;
    if (text == nullptr)
        return h;
    // The shifts amount to h * 65599 plus the byte: "a" gives 97, "ab" gives 97 * 65599 + 98 =
    // 6363201.
    for (const unsigned char* p = text; *p != 0; ++p)
        h = *p + (h << 6) + (h << 16) - h;
    return h;
}

} // namespace olvo
