// drelTransfer::FieldWalker: checks that a received payload holds a
// message's fields whole, without reading them into the fields.
//
// It follows the readers of PacketData byte for byte (a text's signed 16-bit
// length word, a block's signed 32-bit one, a length of 0 or below carrying
// no bytes) but only moves a position: nothing is copied, and of an
// enciphered payload only the blocks that hold length words (and the last
// one, to tell the cipher's fill from a field) are deciphered, so that a
// reply of a megabyte is checked for the price of a few blocks. A
// connection runs it while it still holds the stream, before the fields are
// read (which may happen after the connection is free again).
#pragma once

#include <cstddef>
#include <cstdint>

#include "PacketData.h"
#include "olvo/aes.h"

namespace drelTransfer {

class FieldWalker {
public:
    // payload: borrowed, length bytes, must stay unchanged while the walker
    // is used. key: the 16-byte key of an enciphered payload (borrowed), or
    // null for a plain one.
    FieldWalker(const byte* payload, size_t length, const byte* key);

    FieldWalker(const FieldWalker&) = delete;
    FieldWalker& operator=(const FieldWalker&) = delete;

    // The codings; each moves past what its reader would consume. A coding
    // whose bytes run past the end of the payload marks the walk cut.
    void fixed(size_t bytes);
    void text();
    void block();
    // A 32-bit number (an array's count): its value, 0 when cut.
    int32_t int32();

    // Whether the payload ended in the middle of a coding.
    bool cut() const { return cut_; }
    // Whether every byte has been walked (the next field would be missing).
    bool atEnd() const { return pos_ >= length_; }
    // Whether what is left after the position is no field: nothing, or, in
    // an enciphered payload, fewer than 16 bytes that decipher to zeros (the
    // cipher's fill after the last whole field).
    bool onlyFillLeft();
    size_t position() const { return pos_; }

private:
    // Copies n (at most 8) bytes at pos into out, deciphering as needed;
    // false (and the walk cut) when they are not all there.
    bool peek(size_t pos, size_t n, byte* out);

    const byte* payload_;
    size_t length_;
    size_t pos_ = 0;
    bool cut_ = false;
    bool enciphered_;
    olvo::realaes cipher_;
};

} // namespace drelTransfer
