// The hexadecimal decoder on any text. Checks besides the sanitizers: one
// byte per two characters (an odd last one ignored), and a text of digits
// alone comes back from the encoder as the same digits in upper case.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "olvo/hex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.c_str();  // up to the first NUL, as a C text ends
    std::unique_ptr<olvo::byteArr> bytes(olvo::encoder::hex::toBytes(text.c_str()));
    if (!bytes)
        return 0;
    if (bytes->length != text.size() / 2)
        abort();
    std::unique_ptr<char[]> back(olvo::encoder::hex::toHex(bytes->buffer, bytes->length));
    if (!back || strlen(back.get()) != 2 * bytes->length)
        abort();
    bool digitsOnly = true;
    for (char c : text)
        digitsOnly = digitsOnly && std::isxdigit(static_cast<unsigned char>(c));
    if (digitsOnly) {
        std::string upper;
        for (size_t i = 0; i < 2 * bytes->length; ++i)
            upper += static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
        if (upper != back.get())
            abort();
    }
    return 0;
}
