// Private to the olvo library: the array-new copies its texts are made of.
#pragma once

#include <cstddef>
#include <cstring>

namespace olvo {
namespace detail {

// An array-new copy of `n` bytes plus a terminator.
inline char* copyBytes(const char* data, size_t n) {
    char* text = new char[n + 1];
    if (n > 0)
        std::memcpy(text, data, n);
    text[n] = 0;
    return text;
}

} // namespace detail
} // namespace olvo
