// A message's stand-alone exchange over a socket of the caller's.
#include <algorithm>
#include <chrono>
#include <cstdint>

#include "TR.h"

namespace drelTransfer {

namespace {

typedef TR::socks Socket;

// The receive wait of one read, in milliseconds.
constexpr long receiveWaitMs = 2000;

long long nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Reads until frame holds total bytes, never more.
bool readExactly(Socket* sock, FrameBuffer& frame, size_t total, long long deadline) {
    while (frame.size() < total) {
        long long left = deadline - nowMs();
        if (left <= 0)
            return false;
        long wait = static_cast<long>(std::min<long long>(left, receiveWaitMs));
        size_t have = frame.size();
        size_t ask = total - have;
        frame.resize(have + ask);
        int n = sock->recv(reinterpret_cast<char*>(frame.data() + have), static_cast<unsigned int>(ask), wait / 1000,
                           wait % 1000);
        frame.resize(have + (n > 0 ? static_cast<size_t>(n) : 0));
        if (n == Socket::sErrTimeout)
            continue;
        if (n <= 0)
            return false;
    }
    return true;
}

} // namespace

bool TR::request(socks* sock, long limitMs) {
    if (sock == nullptr)
        return false;
    FrameBuffer frame;
    if (!buildRequestFrame(frame))
        return false;
    for (size_t offset = 0; offset < frame.size();) {
        int sent = sock->send(reinterpret_cast<char*>(frame.data() + offset), frame.size() - offset);
        if (sent <= 0)
            return false;
        offset += static_cast<size_t>(sent);
    }
    long long deadline = nowMs() + limitMs;
    FrameBuffer received;
    if (!received.reserve(8) || !readExactly(sock, received, 4, deadline))
        return false;
    const unsigned char* at = received.data();
    uint32_t length = (static_cast<uint32_t>(at[0]) << 24) | (static_cast<uint32_t>(at[1]) << 16) |
                      (static_cast<uint32_t>(at[2]) << 8) | static_cast<uint32_t>(at[3]);
    if (length > standaloneMaxFrame)
        return false;
    // A length word below 8 is taken as it stands; such a frame is
    // malformed, as is any reply without its fields whole, and fails the
    // exchange as a connection's exchange fails.
    if (length > 4 && (!received.reserve(length) || !readExactly(sock, received, length, deadline)))
        return false;
    if (malformedReply(received) != nullptr)
        return false;
    return readResponseFrame(received);
}

} // namespace drelTransfer
