// Sorting and bisection shared by every olvo::hash instance.
#include "olvo/hash.h"

#include <cstdlib>

namespace {

// Every entry starts with a pointer to the map that holds it.
olvo::baseHash* ownerOf(const void* entry) {
    return *static_cast<olvo::baseHash* const*>(entry);
}

} // namespace

extern "C" int defaultHashkeyCompare(const void* p1, const void* p2) {
    return ownerOf(p1)->hashkeyCompare(const_cast<void*>(p1), const_cast<void*>(p2));
}

extern "C" int defaultHashkeyCompare4search(const void* key, const void* p2) {
    return ownerOf(p2)->hashkeyCompare4search(const_cast<void*>(key), const_cast<void*>(p2));
}

namespace olvo {

void baseHash::_sort(void* base, size_t entrySize) {
    if (!neededSort)
        return;
    if (count > 1)
        qsort(base, count, entrySize, defaultHashkeyCompare);
    neededSort = false;
}

void* baseHash::_search(void* base, size_t entrySize, void* key) {
    // A bisection as bsearch does it, written out because the key is a
    // pointer-sized value that may be 0 (a NULL text, a zero number), which
    // the C library's bsearch does not accept.
    char* entries = static_cast<char*>(base);
    size_t low = 0;
    size_t high = count;
    while (low < high) {
        size_t mid = low + (high - low) / 2;
        void* entry = entries + mid * entrySize;
        int c = defaultHashkeyCompare4search(key, entry);
        if (c == 0)
            return entry;
        if (c < 0)
            high = mid;
        else
            low = mid + 1;
    }
    return nullptr;
}

} // namespace olvo
