// olvo::string, the text type of the library, and olvo::strArr.
//
// A string owns one NUL-terminated byte text on the heap, or no text at all
// (get() is null). The no-text state and the empty text are both isEmpty().
//
// Ownership of the texts that operations return:
//   own     get(), toLower(), toCapital(): the string's own buffer.
//   pool    substring(), left(), right(), mid(), cutTail(), trim(), ltrim(),
//           rtrim(), killToken(), replaceWith(char, char): registered in the
//           pool olvo::g_rav; use at once, copy to keep.
//   caller  cloneText(), replaceWith(const char*, const char*) (delete[]),
//           split(), split2vector() (delete).
//   static  substring(0, 0): the one shared empty text.
#ifndef OLVO_STRING_H
#define OLVO_STRING_H

#include <cstddef>

#include "olvo/list.h"
#include "olvo/strfunc.h"

namespace olvo {

class strArr;

class string {
public:
    string();
    string(const char* value);
    string(const char* value, unsigned int length);
    string(int value);
    string(const string& other);
    string(string&& other) noexcept;
    virtual ~string();

    string& operator=(const string& other);
    string& operator=(string&& other) noexcept;
    void operator=(const char* value);
    void set(char* data, unsigned int size);
    void operator+=(const char* value);
    void operator+=(char c);
    int format(const char* format, ...) OLVO_PRINTF(2, 3);

    char* get() const { return buffer; }
    unsigned int getLength() const;
    unsigned int length() const;
    bool isEmpty() const;
    char charAt(int index) const;
    virtual char operator[](int index) const;
    char* cloneText() const;
    int intValue() const;
    long longValue() const;
    long long longlongValue() const;
    double doubleValue() const;
    bool boolValue() const;

    template <bool case_sensitive = true>
    bool equals(const char* s) const;
    template <bool case_sensitive = true>
    bool startsWith(const char* str, int index = 0) const;
    template <bool case_sensitive = true>
    bool endsWith(const char* str) const;

    int indexOf(char ch, int startPos = 0) const;
    int lastIndexOf(char ch) const;
    template <bool case_sensitive = true>
    int indexOf(const char* str, int startPos = 0) const;
    template <bool case_sensitive = true>
    int lastIndexOf(const char* str) const;

    char* substring(int beginIndex, int endIndex) const;
    char* left(size_t size) const;
    char* right(size_t size) const;
    char* mid(int beginIndex, size_t size) const;
    char* cutTail(int count) const;

    char* trim() const;
    char* ltrim() const;
    char* rtrim() const;
    char* killToken(char token) const;
    char* replaceWith(char cOld, char cNew) const;
    template <bool case_sensitive = true>
    char* replaceWith(const char* pszOld, const char* pszNew) const;
    char* toLower();
    char* toCapital();

    strArr* split(const char* token) const;
    text_vector* split2vector(const char* token) const;
    bool wildmask(const char* mask) const;
    static bool wildmask(const char* str, const char* mask);
    bool _matches(const char* regex, bool caseSensitive) const;

private:
    char* buffer;
};

class strArr {
public:
    explicit strArr(size_t size);
    strArr(const char* first, ...) __attribute__((sentinel));
    virtual ~strArr();

    strArr(const strArr&) = delete;
    strArr& operator=(const strArr&) = delete;

    void _new(size_t size);
    void set(const char* first, ...) __attribute__((sentinel));
    string* get(unsigned long index) const { return buffer + index; }
    string* ref(unsigned long index) { return buffer + index; }
    virtual char* operator[](unsigned long index);

    string* buffer;
    size_t length;
};

strArr* newStrArr(const char* first, ...) __attribute__((sentinel));

} // namespace olvo

#endif // OLVO_STRING_H
