// olvo::string and olvo::strArr.
#include "olvo/string.h"

#include <regex.h>
#include <strings.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "copybytes.h"

namespace olvo {

namespace {

// The one empty text that substring(0, 0) hands out.
char g_emptyText[1] = {0};

using detail::copyBytes;

// The strlen means text must not be null, so callers test for that first. The copy usually becomes
// a string's buffer, which the destructor releases with delete[].
char* copyText(const char* text) { return copyBytes(text, std::strlen(text)); }

// Looks at no more than n bytes, so callers can test a match in the middle of a text without
// cutting the slice out first. Zero means equal, as with strcmp.
template <bool case_sensitive>
int compareBytes(const char* a, const char* b, size_t n) {
    return case_sensitive ? std::strncmp(a, b, n) : strncasecmp(a, b, n);
}

// The pieces of `text` between occurrences of `token`, in order; every piece
// is handed to `take` as (bytes, length). Cut points lie inside the text only.
template <class Take>
void splitPieces(const char* text, const char* token, Take take) {
    // A null token counts as the empty one, which cuts between all characters: "abc" gives "a",
    // "b" and "c".
    if (token == nullptr)
        token = "";
    const size_t textLen = std::strlen(text);
    const size_t tokenLen = std::strlen(token);
    const char* end = text + textLen;
    const char* start = text;
    const char* cut;
    // With an empty token strstr would keep matching at start itself, so the cut moves on by one
    // byte instead. A text of one byte or none has no inner cut point and goes to the final take
    // whole.
    if (tokenLen == 0)
        cut = textLen > 1 ? start + 1 : nullptr;
    else
        cut = std::strstr(start, token);
    while (cut != nullptr) {
        // Empty pieces in front of a token are dropped: "a,,b" cut at "," gives "a" and "b", and a
        // leading "," adds nothing.
        if (cut > start)
            take(start, static_cast<size_t>(cut - start));
        start = cut + tokenLen;
        if (tokenLen == 0)
            cut = (cut + 1 < end) ? cut + 1 : nullptr;
        else
            cut = std::strstr(start, token);
    }
    // The rest after the last cut is handed over even when it is empty. So "a," gives "a" and "",
    // and an empty text gives one empty piece; take runs at least once.
    take(start, static_cast<size_t>(end - start));
}

// Matches without regard to case and recurses at each '*'. For "a.txt" and "*.txt" the star first
// tries ".txt" at 'a', fails, then tries it at '.', where the rest matches to the end.
bool wildmaskAt(const char* str, const char* mask) {
    // An empty mask accepts any text. A trailing '*' relies on this: the recursive call gets the
    // empty rest of the mask and accepts whatever text is left.
    if (*mask == 0)
        return true;
    while (*mask != 0) {
        if (*mask == '*') {
            ++mask;
            if (*str == 0)
                return true;
            for (; *str != 0; ++str)
                if (wildmaskAt(str, mask))
                    return true;
            return false;
        }
        if (*mask == '?') {
            // '?' stands for exactly one character but not for a dot, so "a?c" matches "abc" and
            // not "a.c".
            if (*str == 0 || *str == '.')
                return false;
        } else if (std::tolower(static_cast<unsigned char>(*mask)) !=
                   std::tolower(static_cast<unsigned char>(*str))) {
            return false;
        }
        ++mask;
        ++str;
    }
    // The mask is used up without a '*' taking the rest, so the text must end here too: mask "ab"
    // does not match "abc".
    return *str == 0;
}

// Walks the arguments up to the first null pointer, so each variadic caller must end its list with
// one. A null first gives an empty list. Afterwards args is spent and may only be passed to
// va_end.
void collectTexts(list<const char*, const char*>& texts, const char* first, va_list args) {
    for (const char* p = first; p != nullptr; p = va_arg(args, const char*))
        texts.addTail(p);
}

} // namespace

// ---- construction, assignment and building --------------------------------

string::string() : buffer(nullptr) {}

// A null value stays a null buffer, which the class keeps apart from an empty text: cloneText
// gives null for the one and "" for the other.
string::string(const char* value) : buffer(value == nullptr ? nullptr : copyText(value)) {}

string::string(const char* value, unsigned int length) : buffer(nullptr) {
    // A null value with length 0 makes an empty text; with any other length there is nothing to
    // copy and the buffer stays null.
    if (value == nullptr)
        buffer = length == 0 ? copyBytes("", 0) : nullptr;
    else
        buffer = copyBytes(value, length);
}

// The buffer has to be null before format runs, because format deletes the old buffer when it
// stores the new text.
string::string(int value) : buffer(nullptr) { format("%d", value); }

string::string(const string& other) : buffer(other.buffer == nullptr ? nullptr : copyText(other.buffer)) {}

// The source gives up its buffer and is left null, so the two destructors do not delete the same
// memory.
string::string(string&& other) noexcept : buffer(other.buffer) { other.buffer = nullptr; }

string::~string() { delete[] buffer; }

string& string::operator=(const string& other) {
    if (this != &other)
        *this = other.buffer;
    return *this;
}

string& string::operator=(string&& other) noexcept {
    if (this != &other) {
        // The self-assignment test above matters here: without it the object would delete the very
        // buffer it is about to take over.
        delete[] buffer;
        buffer = other.buffer;
        other.buffer = nullptr;
    }
    return *this;
}

void string::operator=(const char* value) {
    // The copy is made before the old buffer goes, so value may point into this object's own text,
    // and an allocation that throws leaves the old text in place.
    char* copy = value == nullptr ? nullptr : copyText(value);
    delete[] buffer;
    buffer = copy;
}

void string::set(char* data, unsigned int size) {
    // Size 0 gives a null buffer here, even with non-null data, unlike the constructor that takes
    // a length. Copying comes before deleting so that data may lie inside the current buffer.
    char* copy = (data == nullptr || size == 0) ? nullptr : copyBytes(data, size);
    delete[] buffer;
    buffer = copy;
}

void string::operator+=(const char* value) {
    if (value == nullptr)
        return;
    // Appending to a null buffer works like an assignment, so even an appended "" turns null into
    // an empty text.
    if (buffer == nullptr) {
        buffer = copyText(value);
        return;
    }
    size_t own = std::strlen(buffer);
    size_t add = std::strlen(value);
    // The joined text is built in new memory and the old buffer deleted last, which lets value be
    // this object's own text: "ab" appended to itself allocates 2 + 2 + 1 bytes and gives "abab".
    char* joined = new char[own + add + 1];
    std::memcpy(joined, buffer, own);
    std::memcpy(joined + own, value, add);
    joined[own + add] = 0;
    delete[] buffer;
    buffer = joined;
}

void string::operator+=(char c) {
    if (c == 0)
        return;
    char one[2] = {c, 0};
    *this += static_cast<const char*>(one);
}

// Prints twice: once without output to learn the length, then into a block of exactly that size
// plus the terminator. Returns the number of characters written. A null format or a formatting
// error returns 0 and keeps the old text.
int string::format(const char* format, ...) {
    if (format == nullptr)
        return 0;
    va_list args;
    va_start(args, format);
    va_list measure;
    // The measuring pass uses up its argument list, so it works on a copy and leaves args for the
    // second pass.
    va_copy(measure, args);
    int n = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (n < 0) {
        va_end(args);
        return 0;
    }
    char* text = new char[static_cast<size_t>(n) + 1];
    std::vsnprintf(text, static_cast<size_t>(n) + 1, format, args);
    va_end(args);
    text[n] = 0;
    // Deleted only after printing, since an argument may be this object's own text, as in
    // s.format("%s!", s.get()).
    delete[] buffer;
    buffer = text;
    return n;
}

// ---- access and conversion -------------------------------------------------

unsigned int string::getLength() const {
    return buffer == nullptr ? 0 : static_cast<unsigned int>(std::strlen(buffer));
}

unsigned int string::length() const { return getLength(); }

bool string::isEmpty() const { return buffer == nullptr || buffer[0] == 0; }

char string::charAt(int index) const { return buffer[index]; }

char string::operator[](int index) const { return buffer[index]; }

char* string::cloneText() const { return buffer == nullptr ? nullptr : copyText(buffer); }

int string::intValue() const { return buffer == nullptr ? 0 : std::atoi(buffer); }

long string::longValue() const { return buffer == nullptr ? 0 : std::atol(buffer); }

long long string::longlongValue() const { return buffer == nullptr ? 0 : std::strtoll(buffer, nullptr, 10); }

double string::doubleValue() const { return buffer == nullptr ? 0.0 : std::atof(buffer); }

// Only "true", in any case, counts as true; "1", an empty text and a null buffer are all false.
bool string::boolValue() const { return buffer != nullptr && strcasecmp(buffer, "true") == 0; }

// ---- comparison ------------------------------------------------------------

template <bool case_sensitive>
bool string::equals(const char* s) const {
    // Null equals nothing, so two null texts compare as different.
    if (buffer == nullptr || s == nullptr)
        return false;
    return (case_sensitive ? std::strcmp(buffer, s) : strcasecmp(buffer, s)) == 0;
}

template <bool case_sensitive>
bool string::startsWith(const char* str, int index) const {
    if (buffer == nullptr || str == nullptr || index < 0)
        return false;
    size_t len = std::strlen(buffer);
    // An index equal to the length is allowed, and there only an empty str matches. This check
    // also keeps the subtraction below from wrapping: "hello" at index 3 leaves 5 - 3 = 2 bytes,
    // enough for "lo".
    if (static_cast<size_t>(index) > len)
        return false;
    size_t n = std::strlen(str);
    if (n > len - static_cast<size_t>(index))
        return false;
    return compareBytes<case_sensitive>(buffer + index, str, n) == 0;
}

template <bool case_sensitive>
bool string::endsWith(const char* str) const {
    // An empty text ends with nothing, not even with "", while startsWith accepts "" on an empty
    // text at index 0.
    if (buffer == nullptr || buffer[0] == 0 || str == nullptr)
        return false;
    size_t len = std::strlen(buffer);
    size_t n = std::strlen(str);
    if (n > len)
        return false;
    return compareBytes<case_sensitive>(buffer + len - n, str, n) == 0;
}

// ---- search ----------------------------------------------------------------

int string::indexOf(char ch, int startPos) const {
    if (buffer == nullptr || ch == 0)
        return -1;
    // A negative startPos turns into a huge unsigned value, fails the range check and gives -1.
    size_t from = static_cast<unsigned int>(startPos);
    if (from >= std::strlen(buffer))
        return -1;
    const char* hit = std::strchr(buffer + from, ch);
    return hit == nullptr ? -1 : static_cast<int>(hit - buffer);
}

int string::lastIndexOf(char ch) const {
    if (buffer == nullptr || ch == 0)
        return -1;
    const char* hit = std::strrchr(buffer, ch);
    return hit == nullptr ? -1 : static_cast<int>(hit - buffer);
}

template <bool case_sensitive>
int string::indexOf(const char* str, int startPos) const {
    if (buffer == nullptr || str == nullptr)
        return -1;
    size_t len = std::strlen(buffer);
    size_t n = std::strlen(str);
    size_t from = static_cast<unsigned int>(startPos);
    // An empty str is reported at the end of the text, not at startPos: in "abc" it gives 3 for
    // any start from 0 to 3, and -1 beyond.
    if (n == 0)
        return from <= len ? static_cast<int>(len) : -1;
    for (size_t i = from; i + n <= len; ++i)
        if (compareBytes<case_sensitive>(buffer + i, str, n) == 0)
            return static_cast<int>(i);
    return -1;
}

template <bool case_sensitive>
int string::lastIndexOf(const char* str) const {
    if (buffer == nullptr || str == nullptr)
        return -1;
    size_t n = std::strlen(str);
    // Answered here because the loop below steps by n and would never move on with n = 0.
    if (n == 0)
        return static_cast<int>(std::strlen(buffer));
    int last = -1;
    int p = indexOf<case_sensitive>(str, 0);
    while (p >= 0) {
        last = p;
        p = indexOf<case_sensitive>(str, p + static_cast<int>(n));
    }
    return last;
}

// ---- substrings ------------------------------------------------------------

char* string::substring(int beginIndex, int endIndex) const {
    // The pair (0, 0) returns the shared static text, even for a null buffer. That pointer was not
    // allocated and must not be deleted. left(0) ends up here as well.
    if (beginIndex == 0 && endIndex == 0)
        return g_emptyText;
    if (buffer == nullptr)
        return nullptr;
    // An endIndex of -1 means up to the end of the text. Otherwise endIndex is exclusive, and one
    // at or before beginIndex gives an empty piece: (1, 3) on "abcd" is "bc".
    if (endIndex == -1)
        endIndex = static_cast<int>(std::strlen(buffer));
    size_t n = endIndex > beginIndex ? static_cast<size_t>(endIndex - beginIndex) : 0;
    return g_rav[copyBytes(buffer + beginIndex, n)];
}

char* string::left(size_t size) const { return substring(0, static_cast<int>(size)); }

char* string::right(size_t size) const {
    int len = static_cast<int>(length());
    return substring(len - static_cast<int>(size), len);
}

// Size 0 asks for everything from beginIndex on, not for an empty piece: mid(2, 0) on "abcd" gives
// "cd".
char* string::mid(int beginIndex, size_t size) const {
    if (size == 0)
        return substring(beginIndex, -1);
    return substring(beginIndex, beginIndex + static_cast<int>(size));
}

char* string::cutTail(int count) const { return substring(0, static_cast<int>(length()) - count); }

// ---- transformations -------------------------------------------------------

char* string::trim() const { return buffer == nullptr ? nullptr : olvo::trim(buffer); }

char* string::ltrim() const { return buffer == nullptr ? nullptr : olvo::ltrim(buffer); }

char* string::rtrim() const { return buffer == nullptr ? nullptr : olvo::rtrim(buffer); }

char* string::killToken(char token) const { return buffer == nullptr ? nullptr : olvo::killToken(buffer, token); }

char* string::replaceWith(char cOld, char cNew) const {
    return buffer == nullptr ? nullptr : olvo::replaceWith(buffer, cOld, cNew);
}

template <bool case_sensitive>
char* string::replaceWith(const char* pszOld, const char* pszNew) const {
    if (buffer == nullptr)
        return nullptr;
    // An empty pattern would match at each position without moving i, and the loops below would
    // not end, so the text is returned as an unchanged copy.
    if (pszOld == nullptr || pszOld[0] == 0)
        return copyText(buffer);
    if (pszNew == nullptr)
        pszNew = "";
    const size_t oldLen = std::strlen(pszOld);
    const size_t newLen = std::strlen(pszNew);
    const size_t len = std::strlen(buffer);
    // Size the result first, then fill it: matches never overlap and the
    // inserted text is never searched again.
    size_t total = 0;
    // Replacing "aa" by "b" in "aaa": the match at 0 adds 1 and moves i to 2, the last "a" adds 1,
    // so total is 2 and the result is "ba".
    for (size_t i = 0; i < len;) {
        if (i + oldLen <= len && compareBytes<case_sensitive>(buffer + i, pszOld, oldLen) == 0) {
            total += newLen;
            i += oldLen;
        } else {
            ++total;
            ++i;
        }
    }
    char* result = new char[total + 1];
    size_t o = 0;
    for (size_t i = 0; i < len;) {
        // This condition must stay the same as in the sizing loop; if the two differed, the writes
        // could run past total.
        if (i + oldLen <= len && compareBytes<case_sensitive>(buffer + i, pszOld, oldLen) == 0) {
            std::memcpy(result + o, pszNew, newLen);
            o += newLen;
            i += oldLen;
        } else {
            result[o++] = buffer[i++];
        }
    }
    result[o] = 0;
    return result;
}

char* string::toLower() { return olvo::strlwr(buffer); }

char* string::toCapital() { return olvo::strupr(buffer); }

// ---- splitting and matching ------------------------------------------------

strArr* string::split(const char* token) const {
    list<char*, char*> pieces;
    splitPieces(buffer == nullptr ? "" : buffer, token,
                [&pieces](const char* p, size_t n) { pieces.addTail(copyBytes(p, n)); });
    strArr* result = new strArr(pieces.getCount());
    pieces.toClassArr(result);
    pieces.removeAll<true>();
    return result;
}

text_vector* string::split2vector(const char* token) const {
    text_vector* result = new text_vector();
    splitPieces(buffer == nullptr ? "" : buffer, token,
                [result](const char* p, size_t n) { result->add(copyBytes(p, n)); });
    return result;
}

bool string::wildmask(const char* mask) const { return wildmask(buffer, mask); }

bool string::wildmask(const char* str, const char* mask) {
    return wildmaskAt(str == nullptr ? "" : str, mask == nullptr ? "" : mask);
}

bool string::_matches(const char* regex, bool caseSensitive) const {
    regex_t compiled;
    int flags = REG_EXTENDED | REG_NOSUB;
    if (!caseSensitive)
        flags |= REG_ICASE;
    // A null or invalid pattern throws a plain const char*, so a handler for std::exception does
    // not catch it. The pattern is compiled before the buffer is looked at, and a bad one
    // therefore throws even for a null text.
    if (regex == nullptr || regcomp(&compiled, regex, flags) != 0)
        throw "Can't compliation for given RegEx patterns";
    bool matched = buffer != nullptr && regexec(&compiled, buffer, 0, nullptr, 0) == 0;
    regfree(&compiled);
    return matched;
}

// The template bodies are in this source file, so other files can link only to what is
// instantiated here. A new template method needs its own true and false lines.
template bool string::equals<true>(const char*) const;
template bool string::equals<false>(const char*) const;
template bool string::startsWith<true>(const char*, int) const;
template bool string::startsWith<false>(const char*, int) const;
template bool string::endsWith<true>(const char*) const;
template bool string::endsWith<false>(const char*) const;
template int string::indexOf<true>(const char*, int) const;
template int string::indexOf<false>(const char*, int) const;
template int string::lastIndexOf<true>(const char*) const;
template int string::lastIndexOf<false>(const char*) const;
template char* string::replaceWith<true>(const char*, const char*) const;
template char* string::replaceWith<false>(const char*, const char*) const;

// ---- strArr ----------------------------------------------------------------

strArr::strArr(size_t size) : buffer(nullptr), length(0) { _new(size); }

// The list must end with a null pointer. The texts are gathered first because the array needs its
// size before it can be filled. They belong to the caller, whereas split empties a list of its own
// copies, hence <false> here and <true> there.
strArr::strArr(const char* first, ...) : buffer(nullptr), length(0) {
    list<const char*, const char*> texts;
    va_list args;
    va_start(args, first);
    collectTexts(texts, first, args);
    va_end(args);
    _new(texts.getCount());
    texts.toClassArr(this);
    texts.removeAll<false>();
}

strArr::~strArr() { delete[] buffer; }

// Drops the old elements and makes size empty strings. It deletes buffer first, so constructors
// must set that to null before calling. Size 0 leaves a null buffer with length 0.
void strArr::_new(size_t size) {
    delete[] buffer;
    buffer = size == 0 ? nullptr : new string[size];
    length = size;
}

void strArr::set(const char* first, ...) {
    va_list args;
    va_start(args, first);
    size_t i = 0;
    // Never grows the array: with length 2, the texts "a", "b", "c" store the first two. A shorter
    // list leaves the remaining elements as they were.
    for (const char* p = first; p != nullptr && i < length; p = va_arg(args, const char*), ++i)
        buffer[i] = p;
    va_end(args);
}

// There is no range check; index must be below length.
char* strArr::operator[](unsigned long index) { return buffer[index].get(); }

// Does the work of the variadic constructor for an array on the heap, which the caller has to
// delete. The argument list must end with a null pointer here too.
strArr* newStrArr(const char* first, ...) {
    list<const char*, const char*> texts;
    va_list args;
    va_start(args, first);
    collectTexts(texts, first, args);
    va_end(args);
    strArr* result = new strArr(texts.getCount());
    texts.toClassArr(result);
    texts.removeAll<false>();
    return result;
}

} // namespace olvo
