/*
 * Grows a byte buffer on the heap and reports lack of memory by its return value instead of
 * throwing.
 */
#include "FrameBuffer.h"

#include <new>

namespace drelTransfer {

bool FrameBuffer::reserve(size_t n) {
    if (n <= capacity_)
        return true;
    unsigned char* bigger = new (std::nothrow) unsigned char[n];
    if (bigger == nullptr)
        return false;
    if (size_ > 0)
        memcpy(bigger, bytes_, size_);
    delete[] bytes_;
    bytes_ = bigger;
    capacity_ = n;
    return true;
}

unsigned char* FrameBuffer::extend(size_t n) {
    if (n > capacity_ - size_) {
        size_t need = size_ + n;
        if (need < size_)
            return nullptr;
        // With 300 bytes full, 10 more ask for 600; if that fails, exactly 310 is tried.
        size_t doubled = capacity_ * 2 > 256 ? capacity_ * 2 : 256;
        if (!reserve(doubled > need ? doubled : need) && !reserve(need))
            return nullptr;
    }
    unsigned char* at = bytes_ + size_;
    size_ += n;
    return at;
}

// Empties the buffer but frees its memory only above keep bytes.
void FrameBuffer::trim(size_t keep) {
    size_ = 0;
    if (capacity_ <= keep)
        return;
    delete[] bytes_;
    bytes_ = nullptr;
    capacity_ = 0;
}

} // namespace drelTransfer
