// Byte carriers of the olvo library.
//
//   typeArr<T, autoDelete>  a counted array; byteArr owns its buffer (new[]),
//                           byteArrRef is the same array seen by code that
//                           only reads it (getSimple()).
//   bytebuf                 a byte buffer that grows by a unit given to its
//                           constructor (1024 for the JSON writer and parser).
//   dynbuf<T, unit>         a buffer that grows by a unit fixed in its type
//                           (65536 for message payloads).
//   safeDelete              deletes an object unless the pointer is NULL.
//   hashcode                the djb2 hash of a text.
//
// Allocation failures: typeArr and bytebuf let the allocation exception
// reach the caller (bytebuf also says so on standard output); dynbuf::add
// reports it as the result 0.
#ifndef OLVO_ARRAY_H
#define OLVO_ARRAY_H

#include <cstddef>
#include <cstring>
#include <new>

#include "olvo/list.h"

namespace olvo {

template <class T, bool autoDelete>
class typeArr;

// The non-owning form: the layout every byte array shares. Its destructor
// frees nothing.
template <class T>
class typeArr<T, false> {
public:
    typeArr() : buffer(nullptr), length(0) {}
    explicit typeArr(size_t n) : buffer(nullptr), length(0) { _new(n); }
    typeArr(const T* data, size_t n) : buffer(nullptr), length(0) {
        _new(n);
        if (n > 0)
            memcpy(buffer, data, n * sizeof(T));
    }
    virtual ~typeArr() {}

    // Frees the old buffer and makes room for n elements (not cleared);
    // n = 0 leaves no buffer.
    void _new(size_t n) {
        delete[] buffer;
        buffer = nullptr;
        length = 0;
        if (n > 0) {
            buffer = new T[n];
            length = n;
        }
    }

    typeArr<T, false>* getSimple() { return this; }
    const typeArr<T, false>* getSimple() const { return this; }

    T* buffer;     // the elements (new[]), NULL when there are none
    size_t length; // number of elements

protected:
    typeArr(const typeArr&) = delete;
    typeArr& operator=(const typeArr&) = delete;
};

// The owning form: frees its buffer on destruction.
template <class T>
class typeArr<T, true> : public typeArr<T, false> {
public:
    typeArr() {}
    explicit typeArr(size_t n) : typeArr<T, false>(n) {}
    typeArr(const T* data, size_t n) : typeArr<T, false>(data, n) {}
    virtual ~typeArr() {
        delete[] this->buffer;
        this->buffer = nullptr;
        this->length = 0;
    }

    typeArr(const typeArr&) = delete;
    typeArr& operator=(const typeArr&) = delete;
};

typedef typeArr<unsigned char, true> byteArr;
typedef typeArr<unsigned char, false> byteArrRef;

class bytebuf {
public:
    explicit bytebuf(size_t unit = 1024);
    virtual ~bytebuf();

    // Appends one byte, growing by one unit first when the buffer is full.
    // When memory runs out the byte is not stored, the buffer stays as it
    // was and the allocation exception reaches the caller.
    void put(unsigned char c);
    // Appends the bytes of a text up to its NUL; NULL appends nothing.
    void put(const char* text);
    // Appends n bytes.
    void put(const char* data, size_t n);

    void reset() { pos = 0; }
    void clear() { pos = 0; }

    // A new[] text of the filled bytes plus a NUL, which the caller deletes;
    // NULL when nothing is filled.
    char* getEx() const;
    // A new byte array holding a copy of the filled bytes.
    byteArr* getByteArr() const;
    long getFilledSize() const { return pos; }

    unsigned char* buffer;   // the bytes (new[]), owned
    size_t size;             // capacity in bytes
    long pos;                // bytes filled
    size_t limitSize;        // 0; no operation consults it
    size_t increaseSizeUnit; // growth step in bytes

private:
    bytebuf(const bytebuf&) = delete;
    bytebuf& operator=(const bytebuf&) = delete;
};

template <class T, size_t increaseSizeUnit>
class dynbuf {
public:
    dynbuf() : buffer(nullptr), size(0), pos(0), limitSize(0), returnBuffer(nullptr) {
        buffer = new T[increaseSizeUnit]();
        size = increaseSizeUnit;
    }

    virtual ~dynbuf() {
        delete[] returnBuffer;
        delete[] buffer;
        blockSizeList.template removeAll<false>();
    }

    // Appends n elements. Returns the capacity afterwards; -1 when a size
    // limit is set and would be passed (nothing changes); 0 when memory runs
    // out (nothing appended; growth steps already made stay).
    long add(const T* data, size_t n) {
        if (limitSize != 0 && pos + n > limitSize)
            return -1;
        try {
            while (pos + n > size)
                growOneUnit();
        } catch (const std::bad_alloc&) {
            return 0;
        }
        if (n > 0)
            memcpy(buffer + pos, data, n * sizeof(T));
        pos += n;
        blockSizeList.addTail(static_cast<long>(n));
        return static_cast<long>(size);
    }

    // The element at the offset; valid until an add() grows the buffer.
    T* get(long offset) { return buffer + offset; }
    // The filled length.
    long getSize() const { return static_cast<long>(pos); }

    // Forgets the content: the capacity and the bytes stay.
    void reset() {
        blockSizeList.template removeAll<false>();
        pos = 0;
    }

    T* buffer;                       // the data, owned
    size_t size;                     // capacity
    size_t pos;                      // filled length
    size_t limitSize;                // bound of the filled length; 0: none
    list<long, long> blockSizeList;  // length of every block added since the last reset
    T* returnBuffer;                 // a derived copy owned by the buffer

private:
    void growOneUnit() {
        T* bigger = new T[size + increaseSizeUnit]();
        memcpy(bigger, buffer, size * sizeof(T));
        delete[] buffer;
        buffer = bigger;
        size += increaseSizeUnit;
    }

    dynbuf(const dynbuf&) = delete;
    dynbuf& operator=(const dynbuf&) = delete;
};

// Deletes the object through its destructor; nothing for NULL. The caller's
// pointer is left as it is.
template <class T>
inline void safeDelete(T* p) {
    if (p != nullptr)
        delete p;
}

class hashcode {
public:
    virtual ~hashcode() {}

    // djb2: h = 5381, then h = h * 33 + c for every byte (unsigned) up to
    // the NUL, modulo 2^64. NULL counts as the empty text.
    static unsigned long long hash(const unsigned char* text);
    static unsigned long long hash(const char* text) {
        return hash(reinterpret_cast<const unsigned char*>(text));
    }
    // sdbm: h = c + (h << 6) + (h << 16) - h from h = 0.
    static unsigned long long sdbm(const unsigned char* text);
};

} // namespace olvo

#endif // OLVO_ARRAY_H
