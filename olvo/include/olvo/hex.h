#pragma once
// Hexadecimal coding of bytes and the client identifier.

#include <stddef.h>

#include "olvo/array.h"

namespace olvo {

typedef unsigned char byte;

namespace encoder {

class hex {
public:
    // Two upper-case digits per byte plus a terminator; the caller delete[]s it.
    static char* toHex(byte* buffer, size_t length);
    static char* toHex(byteArrRef* buffer);
    // The bytes of a hexadecimal text (either case; a non-digit counts as 0;
    // an odd last digit is ignored); the caller deletes the array.
    static byteArr* toBytes(const char* hexaString);
};

}  // namespace encoder

class uuid {
public:
    // The client identifier: 16 upper-case hexadecimal digits (a pool string).
    static char* pcID();
};

}  // namespace olvo
