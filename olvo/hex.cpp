/*
 * Converts bytes to upper-case hexadecimal text and back, and builds an identifier text from a
 * fixed table of digit indices. Both toHex forms end in the one taking pointer and length, whose
 * new[] result the caller must delete[]. toBytes reads pairs through digitValue, which counts a
 * malformed digit as zero instead of reporting it.
 */
#include "olvo/hex.h"

#include <ctype.h>
#include <string.h>

#include "olvo/strfunc.h"

namespace olvo {
namespace encoder {

namespace {

const char kDigits[] = "0123456789ABCDEF";

int digitValue(char c)
{
    const char upper = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    // strchr also finds the terminating NUL, so a zero character is kept away from it; it would
    // otherwise yield 16.
    const char* found = upper != 0 ? strchr(kDigits, upper) : nullptr;
    return found != nullptr ? static_cast<int>(found - kDigits) : 0;
}

}  // namespace

char* hex::toHex(byte* buffer, size_t length)
{
    if (buffer == nullptr) {
        length = 0;
    }
    char* text = new char[2 * length + 1];
    for (size_t i = 0; i < length; i++) {
        text[2 * i] = kDigits[buffer[i] >> 4];
        text[2 * i + 1] = kDigits[buffer[i] & 0x0F];
    }
    text[2 * length] = 0;
    return text;
}

char* hex::toHex(byteArrRef* buffer)
{
    if (buffer == nullptr) {
        return toHex(nullptr, 0);
    }
    return toHex(buffer->buffer, buffer->length);
}

byteArr* hex::toBytes(const char* hexaString)
{
    const size_t n = hexaString != nullptr ? strlen(hexaString) : 0;
    // Half the length, rounded down: "ABC" gives the single byte 0xAB and the last digit is
    // dropped.
    byteArr* result = new byteArr(n / 2);
    for (size_t k = 0; k < n / 2; k++) {
        result->buffer[k] = static_cast<unsigned char>(16 * digitValue(hexaString[2 * k]) +
                                                       digitValue(hexaString[2 * k + 1]));
    }
    return result;
}

}  // namespace encoder

char* uuid::pcID()
{
    // The identifier is put together digit by digit, never kept whole.
    static const unsigned char nibbles[16] = {0x5, 0xC, 0x2, 0xE, 0x9, 0x1, 0xB, 0x7,
                                              0x4, 0xF, 0x0, 0xA, 0x8, 0x3, 0xD, 0x6};
    static const char digits[] = {'0', '1', '2', '3', '4', '5', '6', '7',
                                  '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};
    char text[17];
    for (int i = 0; i < 16; i++) {
        text[i] = digits[nibbles[i]];
    }
    text[16] = 0;
    return makeString(text);
}

}  // namespace olvo
