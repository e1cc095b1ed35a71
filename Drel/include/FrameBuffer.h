// drelTransfer::FrameBuffer: the bytes of one frame, built in place or
// received into, kept from one exchange to the next so that a connection
// allocates, zeroes and faults in its frame memory once, not per request.
//
// It grows to exactly what is asked for (the bytes are never zeroed) and
// clear() keeps the memory; trim() gives it back above a bound. Allocation
// failures never raise: reserve() and extend() report them. Pointers into
// the buffer are valid until the next call that can grow it.
#pragma once

#include <cstddef>
#include <cstring>
#include <utility>

namespace drelTransfer {

class FrameBuffer {
public:
    FrameBuffer() {}
    ~FrameBuffer() { delete[] bytes_; }

    FrameBuffer(const FrameBuffer&) = delete;
    FrameBuffer& operator=(const FrameBuffer&) = delete;

    unsigned char* data() { return bytes_; }
    const unsigned char* data() const { return bytes_; }
    size_t size() const { return size_; }
    size_t capacity() const { return capacity_; }

    // Room for n bytes in all; the filled bytes stay. False (nothing
    // changed) when memory runs out.
    bool reserve(size_t n);
    // n more bytes at the end, not initialised, growing as needed (at least
    // doubling); null, and nothing changed, when memory runs out.
    unsigned char* extend(size_t n);
    bool append(const void* bytes, size_t n) {
        unsigned char* at = extend(n);
        if (at == nullptr)
            return n == 0;
        if (n > 0)
            memcpy(at, bytes, n);
        return true;
    }
    // The filled length becomes n; n must not pass the capacity.
    void resize(size_t n) { size_ = n <= capacity_ ? n : capacity_; }
    void clear() { size_ = 0; }
    // Trades bytes, length and memory with other (nothing is copied).
    void swap(FrameBuffer& other) {
        std::swap(bytes_, other.bytes_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
    }
    // Empties the buffer and frees its memory when it holds more than keep
    // bytes (a frame far above the usual sizes is not kept).
    void trim(size_t keep);

private:
    unsigned char* bytes_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

} // namespace drelTransfer
