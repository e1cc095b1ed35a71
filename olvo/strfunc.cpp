// Free text functions and the pool of returned strings.
#include "olvo/strfunc.h"

#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "copybytes.h"
#include "olvo/array.h"

namespace olvo {

template class charRav<1000>;

// Built before the ordinary static objects of the program and destroyed after
// them, so that their constructors and destructors may still register texts.
charRav<1000> g_rav __attribute__((init_priority(101)));

namespace {

using detail::copyBytes;

// The functions returning registered texts end here; newString and newFormatString skip it, so
// their callers own the result.
char* pool(char* text) { return g_rav[text]; }

char* vformatNew(const char* fmt, va_list args) OLVO_PRINTF(1, 0);

char* vformatNew(const char* fmt, va_list args) {
    // Measuring uses up a va_list, so it works on a copy and leaves args for the real formatting.
    // Example: "%d" with 42 measures 2 and gets 3 bytes.
    va_list measure;
    va_copy(measure, args);
    int n = std::vsnprintf(nullptr, 0, fmt, measure);
    va_end(measure);
    // A format that cannot be rendered yields an empty text instead of a negative size.
    if (n < 0)
        n = 0;
    char* text = new char[static_cast<size_t>(n) + 1];
    std::vsnprintf(text, static_cast<size_t>(n) + 1, fmt, args);
    text[n] = 0;
    return text;
}

// Value of a text of digits in the given base (16 or 8); any byte that is
// not a digit makes the whole value 0. Arithmetic wraps in U.
template <class U>
U digitsValue(const char* xs, unsigned base) {
    if (xs == nullptr)
        return 0;
    U value = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(xs); *p != 0; ++p) {
        unsigned digit;
        if (*p >= '0' && *p <= '9')
            digit = *p - '0';
        else if (base == 16 && *p >= 'a' && *p <= 'f')
            digit = *p - 'a' + 10;
        else if (base == 16 && *p >= 'A' && *p <= 'F')
            digit = *p - 'A' + 10;
        else
            return 0;
        // Catches '8' and '9' in base 8, which the decimal branch above lets through.
        if (digit >= base)
            return 0;
        // Example in base 16: "1F" gives 1, then 1 * 16 + 15 = 31. A prefix as in "0x1F" gives 0
        // because of the 'x'. In 32 bits, "1FFFFFFFF" keeps only its low eight digits.
        value = static_cast<U>(value * base + digit);
    }
    return value;
}

} // namespace

char pathtoken() { return '/'; }

const char* str_pathtoken() { return "/"; }

char* makeString(const char* pszString) {
    return pool(pszString == nullptr ? nullptr : copyBytes(pszString, std::strlen(pszString)));
}

// A length of 0 gives null, not an empty text, and leaves the pool alone; callers must be ready
// for that.
char* makeString(const char* pbtData, size_t nSize) {
    if (nSize == 0 || pbtData == nullptr)
        return nullptr;
    return pool(copyBytes(pbtData, nSize));
}

// The offset is added as given, so the caller must keep the whole range of nSize bytes inside the
// data.
char* makeString(const char* pbtData, int nOffset, size_t nSize) {
    if (nSize == 0 || pbtData == nullptr)
        return nullptr;
    return pool(copyBytes(pbtData + nOffset, nSize));
}

// Copies the bytes and leaves the array with its owner; an empty array gives null.
char* makeString(typeArr<unsigned char, false>* b) {
    if (b == nullptr)
        return nullptr;
    return makeString(reinterpret_cast<const char*>(b->buffer), b->length);
}

char* newString(typeArr<unsigned char, true>* b) {
    if (b == nullptr)
        return nullptr;
    return newString(reinterpret_cast<const char*>(b->buffer), b->length);
}

// atol needs a terminator, and a field inside a larger record has none, hence the copy. Example:
// "12345" with nSize 3 gives 123. Each call with data uses a place in the pool.
int makeInt(const char* pbtData, size_t nSize) {
    char* text = makeString(pbtData, nSize);
    return text == nullptr ? 0 : static_cast<int>(std::atol(text));
}

int makeInt(const char* pbtData, int nOffset, size_t nSize) {
    char* text = makeString(pbtData, nOffset, nSize);
    return text == nullptr ? 0 : static_cast<int>(std::atol(text));
}

char* makeFormatString(const char* pszFormat, ...) {
    if (pszFormat == nullptr)
        return nullptr;
    va_list args;
    va_start(args, pszFormat);
    char* text = vformatNew(pszFormat, args);
    va_end(args);
    return pool(text);
}

char* newString(const char* pszString) {
    if (pszString == nullptr)
        return nullptr;
    return copyBytes(pszString, std::strlen(pszString));
}

// The caller owns the copy. As with makeString, a length of 0 gives null.
char* newString(const char* pbtData, size_t nSize) {
    if (pbtData == nullptr || nSize == 0)
        return nullptr;
    return copyBytes(pbtData, nSize);
}

char* newString(const char* pbtData, int nOffset, size_t nSize) {
    if (pbtData == nullptr || nSize == 0 || nOffset < 0)
        return nullptr;
    return copyBytes(pbtData + nOffset, nSize);
}

// Formats like makeFormatString, but the text comes from new[] and the caller must release it with
// delete[].
char* newFormatString(const char* pszFormat, ...) {
    if (pszFormat == nullptr)
        return nullptr;
    va_list args;
    va_start(args, pszFormat);
    char* text = vformatNew(pszFormat, args);
    va_end(args);
    return text;
}

// Works on a copy, so the input may be a literal. Only spaces are removed, not tabs.
char* ltrim(const char* pszString) {
    if (pszString == nullptr)
        return nullptr;
    while (*pszString == ' ')
        ++pszString;
    return pool(copyBytes(pszString, std::strlen(pszString)));
}

char* rtrim(const char* pszString) {
    if (pszString == nullptr)
        return nullptr;
    size_t n = std::strlen(pszString);
    while (n > 0 && pszString[n - 1] == ' ')
        --n;
    return pool(copyBytes(pszString, n));
}

char* trim(const char* pszString) {
    if (pszString == nullptr)
        return nullptr;
    while (*pszString == ' ')
        ++pszString;
    // Measured after the leading blanks are skipped, so a text of blanks only arrives here with n
    // = 0 and the second loop does not run.
    size_t n = std::strlen(pszString);
    while (n > 0 && pszString[n - 1] == ' ')
        --n;
    return pool(copyBytes(pszString, n));
}

char* replaceWith(const char* pszString, char chOld, char chNew) {
    if (pszString == nullptr)
        return nullptr;
    size_t n = std::strlen(pszString);
    char* text = copyBytes(pszString, n);
    for (size_t i = 0; i < n; ++i)
        if (text[i] == chOld)
            text[i] = chNew;
    return pool(text);
}

// Doubles each '%' so that the text prints unchanged when used as a printf format: "50%" becomes
// "50%%".
char* safeVF(const char* pszString) {
    if (pszString == nullptr)
        return nullptr;
    size_t n = std::strlen(pszString);
    size_t percents = 0;
    for (size_t i = 0; i < n; ++i)
        if (pszString[i] == '%')
            ++percents;
    // One extra byte for each '%' and one for the terminator: "50%" needs 3 + 1 + 1 = 5.
    char* text = new char[n + percents + 1];
    size_t o = 0;
    for (size_t i = 0; i < n; ++i) {
        text[o++] = pszString[i];
        if (pszString[i] == '%')
            text[o++] = '%';
    }
    text[o] = 0;
    return pool(text);
}

char* killToken(const char* pszString, char cToken) {
    if (pszString == nullptr)
        return nullptr;
    size_t n = std::strlen(pszString);
    // Sized for the case where nothing is removed; "a-b-c" without '-' uses only 4 of its 6 bytes.
    char* text = new char[n + 1];
    size_t o = 0;
    for (size_t i = 0; i < n; ++i)
        if (pszString[i] != cToken)
            text[o++] = pszString[i];
    text[o] = 0;
    return pool(text);
}

// Returns a static buffer that the next call overwrites, so copy the name to keep it. Counter and
// buffer are shared without a lock, so callers must take turns.
char* makeUniqueName(const char* pszPrefix) {
    static long long counter = 0;
    static char result[256];
    if (pszPrefix == nullptr)
        return nullptr;
    if (counter == 0) {
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        long long ms = static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
        // Starting from the clock makes a later run begin higher than an earlier one. The factor
        // leaves 1000 numbers for each millisecond: 1700000000000 ms starts at 1700000000000000,
        // and the next name ends in 1.
        counter = ms * 1000;
    } else {
        ++counter;
    }
    // Bounded: a prefix too long for the buffer is cut so that the text
    // always ends inside it.
    std::snprintf(result, sizeof(result), "%s%lld", pszPrefix, counter);
    return result;
}

unsigned int xtoi(const char* xs) { return digitsValue<unsigned int>(xs, 16); }

unsigned long long xtoll(const char* xs) { return digitsValue<unsigned long long>(xs, 16); }

unsigned int otoi(const char* xs) { return digitsValue<unsigned int>(xs, 8); }

unsigned long long otoll(const char* xs) { return digitsValue<unsigned long long>(xs, 8); }

char* strupr(char* str) {
    if (str == nullptr)
        return nullptr;
    // Changes the caller's buffer, which must be writable. The cast to unsigned char is needed
    // because toupper is undefined for negative values other than EOF.
    for (char* p = str; *p != 0; ++p)
        *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    return str;
}

char* strlwr(char* str) {
    if (str == nullptr)
        return nullptr;
    for (char* p = str; *p != 0; ++p)
        *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    return str;
}

// Takes milliseconds; zero or less returns at once.
void linux_sleep(int v) {
    if (v > 1000) {
        // Split because usleep need not accept a million microseconds or more: 2500 becomes
        // sleep(2) and usleep(500000).
        sleep(static_cast<unsigned>(v / 1000));
        usleep(static_cast<useconds_t>((v % 1000) * 1000));
    } else if (v > 0) {
        usleep(static_cast<useconds_t>(v) * 1000);
    }
}

long long getLongLong(long low, long high) {
    // Where long has 64 bits, a negative half is sign-extended, and without the masks low = -1
    // would overwrite the high half. Example: low = -1 and high = 1 give 8589934591.
    unsigned long long hi = static_cast<unsigned long long>(high) & 0xFFFFFFFFULL;
    unsigned long long lo = static_cast<unsigned long long>(low) & 0xFFFFFFFFULL;
    return static_cast<long long>((hi << 32) | lo);
}

// Where long has 64 bits the result is not negative: a value of -1 gives 4294967295. getLongLong
// masks its arguments, so both halves still join to the original value.
long getLowLong(long long value) {
    return static_cast<long>(static_cast<unsigned long long>(value) & 0xFFFFFFFFULL);
}

long getHighLong(long long value) {
    return static_cast<long>((static_cast<unsigned long long>(value) >> 32) & 0xFFFFFFFFULL);
}

void app_init() {}

void app_release() {}

} // namespace olvo
