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
    unsigned char* b = static_cast<unsigned char*>(base);
    size_t head = sortedCount <= count ? sortedCount : 0;
    size_t tail = count - head;
    if (tail > 1)
        qsort(b + head * entrySize, tail, entrySize, defaultHashkeyCompare);
    if (head > 0 && tail == 1) {
        // One appended entry: find its place in the ordered head and move
        // the entries behind it up by one.
        unsigned char* last = b + head * entrySize;
        size_t lo = 0, hi = head;
        while (lo < hi) {
            size_t mid = lo + (hi - lo) / 2;
            if (defaultHashkeyCompare(b + mid * entrySize, last) < 0)
                lo = mid + 1;
            else
                hi = mid;
        }
        if (lo < head) {
            unsigned char small[64];
            unsigned char* tmp = entrySize <= sizeof(small) ? small : static_cast<unsigned char*>(malloc(entrySize));
            if (tmp == nullptr) {
                qsort(b, count, entrySize, defaultHashkeyCompare);
            } else {
                memcpy(tmp, last, entrySize);
                memmove(b + (lo + 1) * entrySize, b + lo * entrySize, (head - lo) * entrySize);
                memcpy(b + lo * entrySize, tmp, entrySize);
                if (tmp != small)
                    free(tmp);
            }
        }
    } else if (head > 0 && tail > 1) {
        // Merge the sorted tail into the ordered head.
        unsigned char* out = static_cast<unsigned char*>(malloc(count * entrySize));
        if (out == nullptr) {
            qsort(b, count, entrySize, defaultHashkeyCompare);
        } else {
            size_t i = 0, j = head, k = 0;
            while (i < head && j < count) {
                if (defaultHashkeyCompare(b + j * entrySize, b + i * entrySize) < 0)
                    memcpy(out + (k++) * entrySize, b + (j++) * entrySize, entrySize);
                else
                    memcpy(out + (k++) * entrySize, b + (i++) * entrySize, entrySize);
            }
            if (i < head)
                memcpy(out + k * entrySize, b + i * entrySize, (head - i) * entrySize), k += head - i;
            if (j < count)
                memcpy(out + k * entrySize, b + j * entrySize, (count - j) * entrySize);
            memcpy(b, out, count * entrySize);
            free(out);
        }
    }
    sortedCount = count;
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
