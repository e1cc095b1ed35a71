// The payload decoder with the response fields of every message of the
// catalogue. Input: one byte choosing the message, one byte of flags, then
// the payload.
//   flags bit 0: the payload is enciphered with a fixed key before it is
//                framed, and the message reads it enciphered, so the
//                decoder sees the fuzzer's bytes after deciphering;
//   flags bit 1 (without bit 0): the bytes are framed as they are and the
//                message keeps its own flag, so an enciphered message
//                deciphers whatever came (any length, any bytes).
// Checks besides the sanitizers: the fields read in place (as the connection
// reads a received frame) equal those read from a copy of the frame; and
// whatever the fields read, written again and read once more they give the
// same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "FrameBuffer.h"
#include "PacketData.h"
#include "TR.h"
#include "catalogue.h"

using drelTransfer::PacketData;
using drelTransfer::TR;

namespace {

const drelTransfer::byte kKey[drelTransfer::securityKeyLength] = {'f', 'u', 'z', 'z', 'k', 'e', 'y', '0',
                                                    '1', '2', '3', '4', '5', '6', '7', '8'};

bool sameCoding(TR* a, TR* b) {
    PacketData codingA;
    PacketData codingB;
    fuzzcat::encodeResponse(a, &codingA);
    fuzzcat::encodeResponse(b, &codingB);
    return codingA.size() == codingB.size() &&
           (codingA.size() == 0 || memcmp(codingA.get(), codingB.get(), static_cast<size_t>(codingA.size())) == 0);
}

// The message reads a frame of its own code carrying payload, where the
// connection reads it (in the received bytes). A second message of the same
// kind reads a copy of the frame through Packet::setPacket and packet2Res:
// both ways give the same fields and the same outcome.
bool receive(TR* tr, fuzzcat::maker make, const drelTransfer::byte* payload, size_t length) {
    tr->setSecurityKey(kKey, sizeof kKey);
    drelTransfer::Packet frame;
    frame.generatePacket(tr->cmd.get(), const_cast<drelTransfer::byte*>(payload), length);
    std::unique_ptr<olvo::byteArr> bytes(frame.getPacket());

    std::unique_ptr<TR> copied(make());
    copied->encryptedRes = tr->encryptedRes;
    copied->setSecurityKey(kKey, sizeof kKey);
    if (!copied->packet->setPacket(bytes->buffer, bytes->length, true))
        abort();  // a frame built here is always well formed
    bool copiedRead = copied->packet2Res();

    drelTransfer::FrameBuffer received;
    if (!received.append(bytes->buffer, bytes->length))
        abort();
    bool read = tr->readResponseFrame(received);
    if (read != copiedRead || !sameCoding(tr, copied.get()))
        abort();
    return read;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    size_t count = 0;
    const fuzzcat::maker* makers = fuzzcat::makers(&count);
    fuzzcat::maker make = makers[data[0] % count];
    const uint8_t flags = data[1];
    drelTransfer::byte* payload = const_cast<drelTransfer::byte*>(data + 2);
    const size_t length = size - 2;

    std::unique_ptr<TR> first(make());
    if (flags & 1) {
        PacketData cipher(payload, length, 0);
        if (!cipher.encrypt(kKey, sizeof kKey))
            abort();
        first->encryptedRes = true;
        if (!receive(first.get(), make, cipher.get(), static_cast<size_t>(cipher.size())))
            return 0;
    } else {
        if (!(flags & 2))
            first->encryptedRes = false;
        if (!receive(first.get(), make, payload, length))
            return 0;
    }

    // What was read, written again, reads back to the same coding.
    PacketData once;
    fuzzcat::encodeResponse(first.get(), &once);
    std::unique_ptr<TR> second(make());
    second->encryptedRes = false;
    receive(second.get(), make, once.get(), static_cast<size_t>(once.size()));
    PacketData twice;
    fuzzcat::encodeResponse(second.get(), &twice);
    if (once.size() != twice.size() ||
        (once.size() > 0 && memcmp(once.get(), twice.get(), static_cast<size_t>(once.size())) != 0))
        abort();
    return 0;
}
