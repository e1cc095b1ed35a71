// Packet::setPacket on any received bytes. Checks besides the sanitizers: a
// frame is taken exactly when its length word equals the byte count and is
// at least 8, and then its code and payload are the bytes that came.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "TR.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    drelTransfer::Packet packet;
    drelTransfer::byte* bytes = const_cast<drelTransfer::byte*>(data);
    bool taken = packet.setPacket(bytes, size, true);
    bool wellFormed = false;
    if (size >= 4) {
        uint32_t word = (static_cast<uint32_t>(data[0]) << 24) | (static_cast<uint32_t>(data[1]) << 16) |
                        (static_cast<uint32_t>(data[2]) << 8) | static_cast<uint32_t>(data[3]);
        int32_t length = static_cast<int32_t>(word);
        wellFormed = length >= 8 && static_cast<size_t>(length) == size;
    }
    if (taken != wellFormed)
        abort();
    drelTransfer::PacketData* payload = packet.getData(0);
    if (!taken) {
        if (payload->size() != 0)
            abort();
        return 0;
    }
    if (static_cast<size_t>(payload->size()) != size - 8 ||
        (size > 8 && memcmp(payload->get(), data + 8, size - 8) != 0))
        abort();
    if (memcmp(packet.cmd, data + 4, 4) != 0)
        abort();
    // The frame written again is the frame that came.
    std::unique_ptr<olvo::byteArr> again(packet.getPacket());
    if (again->length != size || memcmp(again->buffer, data, size) != 0)
        abort();
    return 0;
}
