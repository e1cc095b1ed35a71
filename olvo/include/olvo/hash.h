// olvo::hash, the library's map: one flat array of entries {owner, key, value}
// kept in key order and searched by bisection.
//
// An insertion only appends and marks the array unsorted; the next lookup
// puts the array in order before it bisects. Only the appended tail is
// sorted and merged into the ordered head, so the usual pattern (one put,
// whose existence check sorts, after another) costs one move, not a full
// sort. Because of that
// every reader writes too: a map shared between threads is guarded by its
// owner's lock for every operation, lookups included.
//
// The flags choose what the map deletes when it drops an entry:
//   delKey     the key (a text key is freed as the new[] array it is), so a
//              caller hands put() a fresh copy of the key text;
//   delValue   the value (a text as new[] array, an object through its
//              virtual destructor), also the old value that replace()
//              overwrites;
//   ignoreCase text keys compare with strcasecmp instead of strcmp.
// A NULL text key is a valid key and sorts before every text.
#ifndef OLVO_HASH_H
#define OLVO_HASH_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <type_traits>

namespace olvo {

// Selects an overload by type without passing a value of it.
template <class T>
struct type2type {
    typedef T OriginalType;
};

// Position in a map: an index into its entries in key order.
typedef size_t hashPos;

// The part of every map that the C comparison callbacks reach.
class baseHash {
public:
    baseHash() : count(0), _size(0), neededSort(false), sortedCount(0) {}

    // Compares the keys of two entries.
    virtual int hashkeyCompare(void* p1, void* p2) = 0;
    // Compares a search key (a pointer-sized value) with the key of entry p2.
    virtual int hashkeyCompare4search(void* key, void* p2) = 0;
    virtual ~baseHash() {}

    size_t count;      // entries in use
    size_t _size;      // capacity of the entry array, in entries
    bool neededSort;   // an entry was appended since the last sort
    size_t sortedCount; // entries [0, sortedCount) are in key order

protected:
    void _sort(void* base, size_t entrySize);
    void* _search(void* base, size_t entrySize, void* key);

    baseHash(const baseHash&) = delete;
    baseHash& operator=(const baseHash&) = delete;
};

namespace hashdetail {

// Deletes one key or value that the map owns: a text as new[] array, an
// object through its destructor; NULL and plain numbers are left alone.
template <class V>
inline void destroy(V& v) {
    if constexpr (std::is_pointer<V>::value) {
        typedef typename std::remove_cv<typename std::remove_pointer<V>::type>::type pointee;
        if (v == nullptr)
            return;
        if constexpr (std::is_same<pointee, char>::value || std::is_same<pointee, unsigned char>::value ||
                      std::is_same<pointee, signed char>::value)
            delete[] v;
        else
            delete v;
        v = nullptr;
    } else {
        (void)v;
    }
}

// A key as the pointer-sized value that travels to the search callback:
// a pointer as itself, a number sign- or zero-extended by its own type.
template <class A>
inline void* keyToVoid(A key) {
    if constexpr (std::is_pointer<A>::value)
        return const_cast<void*>(reinterpret_cast<const volatile void*>(key));
    else if constexpr (std::is_signed<A>::value)
        return reinterpret_cast<void*>(static_cast<intptr_t>(key));
    else
        return reinterpret_cast<void*>(static_cast<uintptr_t>(key));
}

template <class A>
inline A voidToKey(void* v) {
    if constexpr (std::is_pointer<A>::value)
        return reinterpret_cast<A>(v);
    else if constexpr (std::is_signed<A>::value)
        return static_cast<A>(reinterpret_cast<intptr_t>(v));
    else
        return static_cast<A>(reinterpret_cast<uintptr_t>(v));
}

template <class N>
inline int compareNumbers(N a, N b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

inline int compareTexts(const char* a, const char* b, bool ignoreCase) {
    if (a == nullptr || b == nullptr) {
        if (a == b)
            return 0;
        return a == nullptr ? -1 : 1;
    }
    return ignoreCase ? strcasecmp(a, b) : strcmp(a, b);
}

} // namespace hashdetail

template <class A, class T, bool delKey, bool delValue, bool ignoreCase = false, size_t increaseStep = 1000>
class hash : public baseHash {
public:
    typedef struct _tag_hashData {
        baseHash* base; // the map that holds the entry
        A key;
        T value;
    } hashData;

    static_assert(std::is_trivially_copyable<A>::value && std::is_trivially_copyable<T>::value,
                  "map entries are moved as plain bytes");
    static_assert(sizeof(A) <= sizeof(void*), "a key travels as a pointer-sized value");

    hash() : _data(nullptr) {
        _data = new hashData[increaseStep]();
        _size = increaseStep;
        count = 0;
        neededSort = false;
    }

    virtual ~hash() {
        removeAll();
        delete[] _data;
        _data = nullptr;
    }

    // Stores the pair; an entry with an equal key is removed first (its key
    // and value deleted as the flags say). Always true.
    bool put(A key, T value) {
        if (exist(key))
            remove(key);
        if (count >= _size - 1)
            grow();
        hashData& d = _data[count];
        d.base = this;
        d.key = key;
        d.value = value;
        ++count;
        neededSort = true;
        return true;
    }

    // The value stored under the key; NULL (0, false) when absent.
    T get(A key) {
        hashData* d = search(key);
        return d != nullptr ? d->value : T();
    }

    bool exist(A key) { return search(key) != nullptr; }
    bool exists(A key) { return exist(key); }

    // Removes the key's entry; nothing when the key is absent.
    void remove(A key) {
        hashData* d = search(key);
        if (d == nullptr)
            return;
        deleteHashData(d);
        size_t index = static_cast<size_t>(d - _data);
        size_t behind = count - index - 1;
        if (behind > 0)
            memmove(static_cast<void*>(d), static_cast<const void*>(d + 1), behind * sizeof(hashData));
        --count;
        sortedCount = count;
    }

    // When the key is present: deletes the old value (delValue), stores the
    // new one under the stored key and returns true. Else false; the caller
    // keeps both key and value.
    bool replace(A key, T value) {
        hashData* d = search(key);
        if (d == nullptr)
            return false;
        deleteHashValue(d);
        d->value = value;
        return true;
    }

    // Removes every entry; the capacity stays.
    void removeAll() {
        for (size_t i = 0; i < count; ++i)
            deleteHashData(&_data[i]);
        count = 0;
        sortedCount = 0;
        neededSort = false;
    }

    size_t getCount() const { return count; }
    size_t size() const { return count; }

    // The i-th entry in key order; i must be below getCount().
    T getIndex(size_t i) {
        sort();
        return _data[i].value;
    }
    T getValue(size_t i) { return getIndex(i); }
    A getKey(size_t i) {
        sort();
        return _data[i].key;
    }

    virtual int hashkeyCompare(void* p1, void* p2) {
        return hashkeyCompare(type2type<A>(), hashdetail::keyToVoid<A>(static_cast<hashData*>(p1)->key),
                              hashdetail::keyToVoid<A>(static_cast<hashData*>(p2)->key));
    }

    virtual int hashkeyCompare4search(void* key, void* p2) {
        return hashkeyCompare(type2type<A>(), key, hashdetail::keyToVoid<A>(static_cast<hashData*>(p2)->key));
    }

    hashData* _data; // the entry array, owned

protected:
    void sort() { _sort(_data, sizeof(hashData)); }

    hashData* search(A key) {
        sort();
        return static_cast<hashData*>(_search(_data, sizeof(hashData), hashdetail::keyToVoid<A>(key)));
    }

    void deleteHashData(hashData* d) {
        if (delKey)
            hashdetail::destroy(d->key);
        deleteHashValue(d);
    }

    void deleteHashValue(hashData* d) {
        if (delValue)
            hashdetail::destroy(d->value);
    }

    // The key order: texts by strcmp (strcasecmp with ignoreCase), NULL
    // first; numbers by their signed or unsigned value.
    template <class K>
    int hashkeyCompare(type2type<K>, void* k1, void* k2) {
        if constexpr (std::is_pointer<K>::value) {
            typedef typename std::remove_cv<typename std::remove_pointer<K>::type>::type pointee;
            static_assert(std::is_same<pointee, char>::value || std::is_same<pointee, unsigned char>::value,
                          "pointer keys are texts");
            return hashdetail::compareTexts(static_cast<const char*>(k1), static_cast<const char*>(k2), ignoreCase);
        } else {
            static_assert(std::is_integral<K>::value, "keys are texts or integers");
            return hashdetail::compareNumbers(hashdetail::voidToKey<K>(k1), hashdetail::voidToKey<K>(k2));
        }
    }

private:
    void grow() {
        hashData* bigger = new hashData[_size + increaseStep]();
        if (count > 0)
            memcpy(static_cast<void*>(bigger), static_cast<const void*>(_data), count * sizeof(hashData));
        delete[] _data;
        _data = bigger;
        _size += increaseStep;
    }
};

} // namespace olvo

// Comparison callbacks for qsort and bsearch: they reach the comparison of
// the map that holds the entry through the entry's first field.
extern "C" int defaultHashkeyCompare(const void* p1, const void* p2);
extern "C" int defaultHashkeyCompare4search(const void* key, const void* p2);

#endif // OLVO_HASH_H
