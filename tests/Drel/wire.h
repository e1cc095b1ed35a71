// Helpers of the protocol tests: byte vectors written as hexadecimal text,
// frames taken from and handed to message objects, and an independent
// AES-128 ECB (OpenSSL) to check enciphered payloads against.
#pragma once

#include <openssl/evp.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "TR.h"

namespace wire {

typedef std::vector<uint8_t> Bytes;

// "00 02 2F 61" -> {0x00, 0x02, 0x2F, 0x61}; blanks are ignored.
inline Bytes hex(const std::string& text) {
    Bytes out;
    int high = -1;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c)))
            continue;
        int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::toupper(c) - 'A' + 10;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<uint8_t>(high * 16 + v));
            high = -1;
        }
    }
    return out;
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Bytes repeat(uint8_t byte, size_t n) { return Bytes(n, byte); }

inline Bytes ofText(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The payload bytes of a PacketData.
inline Bytes payloadOf(drelTransfer::PacketData& data) {
    if (data.size() <= 0)
        return Bytes();
    return Bytes(data.get(), data.get() + data.size());
}

// The frame a message would send: req2Packet, then the frame's bytes.
inline Bytes requestFrame(drelTransfer::TR& msg) {
    msg.req2Packet();
    std::unique_ptr<olvo::byteArr> frame(msg.packet->getPacket());
    return Bytes(frame->buffer, frame->buffer + frame->length);
}

// The request payload alone (the frame without its 8-byte header).
inline Bytes requestPayload(drelTransfer::TR& msg) {
    Bytes frame = requestFrame(msg);
    return Bytes(frame.begin() + 8, frame.end());
}

// Hands a response frame carrying payload to the message and reads it.
inline bool respond(drelTransfer::TR& msg, const Bytes& payload) {
    Bytes frame = cat({Bytes{0, 0, 0, 0}, Bytes(msg.cmd.get(), msg.cmd.get() + 4), payload});
    uint32_t n = static_cast<uint32_t>(frame.size());
    frame[0] = static_cast<uint8_t>(n >> 24);
    frame[1] = static_cast<uint8_t>(n >> 16);
    frame[2] = static_cast<uint8_t>(n >> 8);
    frame[3] = static_cast<uint8_t>(n);
    if (!msg.packet->setPacket(frame.data(), frame.size(), true))
        return false;
    return msg.packet2Res();
}

// AES-128 ECB of data zero-padded to a multiple of 16, by OpenSSL.
inline Bytes aesEcb(const Bytes& key16, Bytes data, bool encrypt) {
    while (data.size() % 16 != 0)
        data.push_back(0);
    Bytes out(data.size() + 16);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key16.data(), nullptr, encrypt ? 1 : 0);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    int len = 0, tail = 0;
    EVP_CipherUpdate(ctx, out.data(), &len, data.data(), static_cast<int>(data.size()));
    EVP_CipherFinal_ex(ctx, out.data() + len, &tail);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<size_t>(len + tail));
    return out;
}

} // namespace wire
