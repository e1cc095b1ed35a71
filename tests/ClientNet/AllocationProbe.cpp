// Replacement array allocation functions of this test program: they keep
// the largest size asked for, so that a test can show that a response's
// length word never turns into an allocation of that size, and refuse sizes
// from a bound on, so that a test can run a connection out of memory.
#include <atomic>
#include <cstdlib>
#include <new>

#include "NetFixture.h"

namespace {

std::atomic<size_t> largest{0};
std::atomic<size_t> refusedFrom{0};   // 0: none refused

void note(size_t size) {
    size_t seen = largest.load(std::memory_order_relaxed);
    while (size > seen && !largest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
    }
}

void* allocate(size_t size) {
    note(size);
    size_t bound = refusedFrom.load(std::memory_order_relaxed);
    if (bound != 0 && size >= bound)
        return nullptr;
    return std::malloc(size == 0 ? 1 : size);
}

} // namespace

namespace nettest {

size_t largestArrayAllocation() { return largest.load(); }
void resetLargestArrayAllocation() { largest.store(0); }
void refuseArrayAllocationsFrom(size_t bytes) { refusedFrom.store(bytes); }

} // namespace nettest

void* operator new[](size_t size) {
    void* p = allocate(size);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}

void* operator new[](size_t size, const std::nothrow_t&) noexcept { return allocate(size); }

void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
