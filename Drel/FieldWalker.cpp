#include "FieldWalker.h"

#include <algorithm>
#include <cstring>

namespace drelTransfer {

FieldWalker::FieldWalker(const byte* payload, size_t length, const byte* key)
    : payload_(payload), length_(length), enciphered_(key != nullptr) {
    if (key != nullptr)
        cipher_.setKey(reinterpret_cast<const char*>(key), securityKeyLength);
}

bool FieldWalker::peek(size_t pos, size_t n, byte* out) {
    if (cut_ || pos > length_ || n > length_ - pos) {
        cut_ = true;
        return false;
    }
    if (!enciphered_) {
        memcpy(out, payload_ + pos, n);
        return true;
    }
    // The one or two cipher blocks that hold the bytes (ECB: each block
    // deciphers on its own). The payload's length is a whole number of
    // blocks; the caller has checked that.
    size_t first = pos / 16 * 16;
    size_t span = (pos + n + 15) / 16 * 16 - first;
    byte blocks[32];
    if (span > sizeof(blocks) || first + span > length_) {
        cut_ = true;
        return false;
    }
    memcpy(blocks, payload_ + first, span);
    if (!cipher_.decryptInPlace(blocks, span)) {
        cut_ = true;
        return false;
    }
    memcpy(out, blocks + (pos - first), n);
    return true;
}

bool FieldWalker::onlyFillLeft() {
    if (pos_ >= length_)
        return true;
    size_t left = length_ - pos_;
    if (!enciphered_ || cut_ || left >= 16)
        return false;
    // At most 15 bytes, read in pieces of 8; a failed read leaves the walk
    // as it was (this asks, it does not walk).
    for (size_t at = pos_; at < length_;) {
        byte piece[8];
        size_t n = std::min<size_t>(sizeof(piece), length_ - at);
        if (!peek(at, n, piece)) {
            cut_ = false;
            return false;
        }
        for (size_t i = 0; i < n; ++i)
            if (piece[i] != 0)
                return false;
        at += n;
    }
    return true;
}

void FieldWalker::fixed(size_t bytes) {
    if (cut_ || pos_ > length_ || bytes > length_ - pos_) {
        cut_ = true;
        return;
    }
    pos_ += bytes;
}

void FieldWalker::text() {
    byte word[3];
    lastFirst_ = 0;
    if (!peek(pos_, 2, word))
        return;
    int16_t n = static_cast<int16_t>((word[0] << 8) | word[1]);
    pos_ += 2;
    if (n <= 0)
        return;
    size_t count = static_cast<size_t>(n);
    if (count > length_ - pos_) {
        cut_ = true;
        return;
    }
    peek(pos_, 1, word + 2);
    lastFirst_ = word[2];
    pos_ += count;
}

void FieldWalker::block() {
    int32_t n = int32();
    if (cut_ || n <= 0)
        return;
    fixed(static_cast<size_t>(n));
}

int32_t FieldWalker::int32() {
    byte word[4];
    if (!peek(pos_, 4, word))
        return 0;
    pos_ += 4;
    return static_cast<int32_t>((static_cast<uint32_t>(word[0]) << 24) | (static_cast<uint32_t>(word[1]) << 16) |
                                (static_cast<uint32_t>(word[2]) << 8) | static_cast<uint32_t>(word[3]));
}

} // namespace drelTransfer
