#include "olvo/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "olvo/strfunc.h"

namespace olvo {

namespace {

// Cap on the wait of every connect with a time-out, in microseconds; 0: none.
std::atomic<long long> g_connectLimitUsecs(0);

// Longest wait any caller can ask for; far beyond every real use, it keeps
// the microsecond arithmetic clear of overflow.
const long long kMaxWaitSecs = 100000000LL;

// Negative parts count as 0 and each part is capped at 10^14 microseconds, so the sum is at most 2
// * 10^14. Example: 2 seconds and 500000 microseconds give 2500000.
long long toMicroseconds(long secs, long usecs) {
    long long s = secs < 0 ? 0 : secs;
    long long u = usecs < 0 ? 0 : usecs;
    if (s > kMaxWaitSecs)
        s = kMaxWaitSecs;
    if (u > kMaxWaitSecs * 1000000LL)
        u = kMaxWaitSecs * 1000000LL;
    return s * 1000000LL + u;
}

// The monotonic clock ignores changes to the system time, so setting the clock cannot stretch or
// cut a wait.
long long monotonicMicroseconds() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000LL + now.tv_nsec / 1000;
}

// Waits up to usecs microseconds for the events on fd; a wait broken by a
// signal goes on for the time that is left. 1 when ready (or an error or
// hang-up is pending on the socket), 0 on time-out, -1 on a system error.
int waitFor(int fd, short events, long long usecs) {
    // Fixed once before the loop; otherwise each signal would start the full wait again.
    const long long deadline = monotonicMicroseconds() + usecs;
    for (;;) {
        struct pollfd pfd;
        pfd.fd = fd;
        pfd.events = events;
        pfd.revents = 0;
        long long left = deadline - monotonicMicroseconds();
        // A signal can arrive as the deadline passes. ppoll rejects a negative time, while 0 still
        // makes one last check of the socket.
        if (left < 0)
            left = 0;
        struct timespec ts;
        ts.tv_sec = static_cast<time_t>(left / 1000000LL);
        // Example: 2500000 microseconds left become 2 seconds and 500000000 nanoseconds.
        ts.tv_nsec = static_cast<long>((left % 1000000LL) * 1000);
        int r = ::ppoll(&pfd, 1, &ts, nullptr);
        // POLLNVAL means that fd is not an open descriptor, so it counts as a system error and not
        // as ready.
        if (r > 0)
            return (pfd.revents & POLLNVAL) != 0 ? -1 : 1;
        if (r == 0)
            return 0;
        if (errno != EINTR)
            return -1;
    }
}

// Every frame goes out at once: without this a frame's short tail waits
// for the peer's delayed acknowledgement of the piece before it (Nagle).
void sendImmediately(int fd) {
    int on = 1;
    // The result is ignored because the connection also works without this option, only with more
    // delay.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
}

bool setBlocking(int fd, bool blocking) {
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0)
        return false;
    // Changes this one flag and keeps the others that F_GETFL reported.
    flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return fcntl(fd, F_SETFL, flags) == 0;
}

} // namespace

template <class T>
_tempSock<T>::_tempSock() : _sock(noSocket), servicePort(0), connected(false), recvTimeoutMs(0) {
    std::memset(&addr, 0, sizeof(addr));
}

// Closes the descriptor still held; call detach first if it must outlive the object.
template <class T>
_tempSock<T>::~_tempSock() {
    disconnect();
}

// Applies to every object, but only to the connect that takes a time-out. With a limit of 5
// seconds, a request for 30 waits 5 and a request for 2 waits 2; passing zeros removes the cap.
template <class T>
void _tempSock<T>::setConnectTimeoutLimit(long secs, long usecs) {
    g_connectLimitUsecs.store(toMicroseconds(secs, usecs));
}

// A null host leaves the stored name as it was and only updates the port.
template <class T>
void _tempSock<T>::remember(const char* serverAddress, unsigned int port) {
    if (serverAddress != nullptr)
        serviceAddr = newString(serverAddress);
    servicePort = port;
}

// Fills addr for the host text: null is 127.0.0.1, a leading digit means a
// dotted address (no lookup), anything else is looked up for IPv4. A port
// outside 1-65535 is refused: cut to 16 bits it would name another port.
template <class T>
bool _tempSock<T>::resolve(const char* serverAddress, unsigned int port) {
    std::memset(&addr, 0, sizeof(addr));
    if (port == 0 || port > 65535)
        return false;
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (serverAddress == nullptr) {
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return true;
    }
    if (serverAddress[0] >= '0' && serverAddress[0] <= '9')
        return inet_aton(serverAddress, &addr.sin_addr) != 0;

    struct addrinfo hints;
    std::memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* found = nullptr;
    if (getaddrinfo(serverAddress, nullptr, &hints, &found) != 0 || found == nullptr)
        return false;
    bool ok = false;
    for (struct addrinfo* a = found; a != nullptr; a = a->ai_next) {
        if (a->ai_family == AF_INET && a->ai_addr != nullptr &&
            a->ai_addrlen >= sizeof(struct sockaddr_in)) {
            addr.sin_addr = reinterpret_cast<struct sockaddr_in*>(a->ai_addr)->sin_addr;
            ok = true;
            break;
        }
    }
    freeaddrinfo(found);
    return ok;
}

// Does not touch connected, which the callers handle. The remembered receive time-out belongs to
// the closed descriptor; keeping it would make recvWithin skip setting the option on the next one.
template <class T>
void _tempSock<T>::closeSocket() {
    if (_sock != noSocket) {
        ::close(_sock);
        _sock = noSocket;
    }
    recvTimeoutMs = 0;
}

// The new socket is created before the old one is dropped, so when this throws (a const char*) the
// existing connection is untouched. Other failures return false with the object closed.
template <class T>
bool _tempSock<T>::connect(const char* serverAddress, unsigned int port) {
    SOCKET fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        throw "socket has failed to init";
    disconnect();
    _sock = fd;
    remember(serverAddress, port);
    if (!resolve(serverAddress, port)) {
        closeSocket();
        return false;
    }
    if (::connect(_sock, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) != 0) {
        // A connect broken by a signal goes on in the background: wait for it.
        bool ok = false;
        // Calling connect again would only report that an attempt is under way. Once the socket is
        // writable, SO_ERROR tells how the attempt ended.
        if (errno == EINTR && waitFor(_sock, POLLOUT, toMicroseconds(kMaxWaitSecs, 0)) == 1) {
            int error = 0;
            socklen_t len = sizeof(error);
            ok = getsockopt(_sock, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
        }
        if (!ok) {
            closeSocket();
            return false;
        }
    }
    sendImmediately(_sock);
    connected = true;
    return true;
}

// Connects in non-blocking mode so that the wait can be bounded, then restores blocking mode.
// Failure to create a socket returns false here instead of throwing, after the old connection has
// been dropped.
template <class T>
bool _tempSock<T>::connect(const char* serverAddress, unsigned int port, long timeoutSecs,
                           long timeoutMicrosecs) {
    if (connected || _sock != noSocket)
        disconnect();

    SOCKET fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    _sock = fd;
    if (!setBlocking(_sock, false)) {
        closeSocket();
        return false;
    }
    connected = false;
    remember(serverAddress, port);

    if (!resolve(serverAddress, port)) {
        closeSocket();
        return false;
    }

    if (::connect(_sock, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) != 0) {
        // These two mean that the attempt goes on in the background; anything else is final. An
        // immediate success skips the whole wait.
        if (errno != EINPROGRESS && errno != EINTR) {
            closeSocket();
            return false;
        }
        long long wait = toMicroseconds(timeoutSecs, timeoutMicrosecs);
        long long limit = g_connectLimitUsecs.load();
        if (limit > 0 && limit < wait)
            wait = limit;
        // Both a time-out (0) and a poll error (-1) give up the attempt.
        if (waitFor(_sock, POLLOUT, wait) != 1) {
            closeSocket();
            return false;
        }
        // A refused connection also ends the wait as ready, so only a zero SO_ERROR proves
        // success.
        int error = 0;
        socklen_t len = sizeof(error);
        if (getsockopt(_sock, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) {
            closeSocket();
            return false;
        }
    }

    // send and recv retry only after EINTR; on a non-blocking socket they would return -1 whenever
    // they had to wait.
    if (!setBlocking(_sock, true)) {
        closeSocket();
        return false;
    }
    sendImmediately(_sock);
    connected = true;
    return true;
}

template <class T>
void _tempSock<T>::disconnect() {
    // On Linux the shutdown wakes a thread blocked in recv on this socket, which close alone does
    // not do. No mutex is taken, so this does not queue behind that reader.
    if (_sock != noSocket) {
        ::shutdown(_sock, SHUT_RD);
        closeSocket();
    }
    connected = false;
}

// Makes one successful system call at most and returns its count, which can be less than length;
// the caller sends the rest. A length of 0 means text up to its terminator, so binary data needs
// its real length.
template <class T>
int _tempSock<T>::send(char* data, size_t length) {
    if (_sock == noSocket || data == nullptr)
        return -1;
    _objBlocking guard(mtxSend);
    if (length == 0)
        length = std::strlen(data);
    for (;;) {
        // MSG_NOSIGNAL: a peer that has gone away fails the send (EPIPE)
        // instead of killing the process with SIGPIPE.
        ssize_t n = ::send(_sock, data, length, MSG_NOSIGNAL);
        if (n >= 0 || errno != EINTR)
            return static_cast<int>(n);
    }
}

template <class T>
size_t _tempSock<T>::waitForRead(long timeoutSec, long timeoutHsec) {
    if (_sock == noSocket)
        return 0;
    // timeoutHsec is counted in milliseconds: 1 and 500 wait 1000000 + 500000 microseconds, or 1.5
    // seconds.
    long long msecs = timeoutHsec < 0 ? 0 : timeoutHsec;
    if (msecs > kMaxWaitSecs * 1000LL)
        msecs = kMaxWaitSecs * 1000LL;
    long long wait = toMicroseconds(timeoutSec, 0) + msecs * 1000LL;
    // An error of -1 becomes the largest size_t, so a result other than 0 means ready or failed,
    // not simply ready.
    return static_cast<size_t>(static_cast<long>(waitFor(_sock, POLLIN, wait)));
}

template <class T>
int _tempSock<T>::recv(char* data, unsigned int length, long timeoutSec, long timeoutHsec) {
    if (_sock == noSocket)
        return -1;
    _objBlocking guard(mtxRecv);
    // Only 0 is a time-out. After a failed wait the read below goes ahead and reports the error
    // itself; after a hang-up it returns 0.
    if (waitForRead(timeoutSec, timeoutHsec) == 0)
        return sErrTimeout;
    for (;;) {
        ssize_t n = ::recv(_sock, data, length, 0);
        if (n >= 0 || errno != EINTR)
            return static_cast<int>(n);
    }
}

// Sets no limit of its own, but a receive time-out already set on the descriptor applies here too
// and ends the read with -1.
template <class T>
int _tempSock<T>::recv(char* data, unsigned int length) {
    if (_sock == noSocket)
        return -1;
    _objBlocking guard(mtxRecv);
    for (;;) {
        ssize_t n = ::recv(_sock, data, length, 0);
        if (n >= 0 || errno != EINTR)
            return static_cast<int>(n);
    }
}

// Lets the kernel time the read, which saves a poll for each call; the option is set again only
// when the requested time changes.
template <class T>
int _tempSock<T>::recvWithin(char* data, unsigned int length, long timeoutMs) {
    if (_sock == noSocket)
        return -1;
    _objBlocking guard(mtxRecv);
    // Zero in SO_RCVTIMEO means waiting without limit, so the shortest wait is 1 millisecond.
    if (timeoutMs < 1)
        timeoutMs = 1;
    if (timeoutMs != recvTimeoutMs) {
        if (!setRecvTimeout(timeoutMs / 1000, timeoutMs % 1000))
            return -1;
        // Recorded only after the option was accepted, so a failed attempt is repeated by the next
        // call.
        recvTimeoutMs = timeoutMs;
    }
    for (;;) {
        ssize_t n = ::recv(_sock, data, length, 0);
        if (n >= 0)
            return static_cast<int>(n);
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return sErrTimeout;
        if (errno != EINTR)
            return -1;
    }
}

template <class T>
typename _tempSock<T>::Incoming _tempSock<T>::incoming() {
    if (_sock == noSocket)
        return Incoming::closed;
    _objBlocking guard(mtxRecv);
    char byte;
    for (;;) {
        ssize_t n = ::recv(_sock, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n > 0)
            return Incoming::bytesWaiting;
        if (n == 0)
            return Incoming::closed;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return Incoming::clean;
        // A pending error (ECONNRESET, say) is reported once, by this peek;
        // the socket is of no further use either way.
        if (errno != EINTR)
            return Incoming::closed;
    }
}

template <class T>
bool _tempSock<T>::setRecvTimeout(long secs, long msecs) {
    if (_sock == noSocket)
        return false;
    struct timeval tv;
    tv.tv_sec = secs < 0 ? 0 : secs;
    tv.tv_usec = 0;
    // Whole seconds are carried over because tv_usec must stay below a million: 1 second and 1500
    // milliseconds become 2 seconds and 500000 microseconds.
    if (msecs > 0) {
        tv.tv_sec += msecs / 1000;
        tv.tv_usec = (msecs % 1000) * 1000;
    }
    return setsockopt(_sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) == 0;
}

template <class T>
char* _tempSock<T>::getLocalAddress() {
    if (_sock == noSocket)
        return nullptr;
    struct sockaddr_in local;
    socklen_t len = sizeof(local);
    std::memset(&local, 0, sizeof(local));
    if (getsockname(_sock, reinterpret_cast<struct sockaddr*>(&local), &len) != 0 ||
        local.sin_family != AF_INET)
        return nullptr;
    char text[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, &local.sin_addr, text, sizeof(text)) == nullptr)
        return nullptr;
    return makeString(text);
}

// Reads exactly six bytes and writes them without separators: 00 1A 2B 3C 4D 5E gives
// "001A2B3C4D5E".
template <class T>
char* _tempSock<T>::formatMacAddress(const unsigned char* hw) {
    if (hw == nullptr)
        return nullptr;
    return makeFormatString("%02X%02X%02X%02X%02X%02X", hw[0], hw[1], hw[2], hw[3], hw[4], hw[5]);
}

template <class T>
char* _tempSock<T>::getMacAddress() {
    // This socket carries no traffic; the interface ioctls just need a descriptor.
    int q = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (q < 0)
        return nullptr;

    // Room for 25 interface records, the interfaces that have an IPv4 address.
    struct ifreq records[1024 / sizeof(struct ifreq)];
    struct ifconf conf;
    std::memset(records, 0, sizeof(records));
    conf.ifc_len = static_cast<int>(sizeof(records));
    conf.ifc_req = records;

    bool found = false;
    unsigned char hw[6] = {0, 0, 0, 0, 0, 0};
    if (ioctl(q, SIOCGIFCONF, &conf) == 0) {
        // The kernel has replaced ifc_len with the number of bytes it filled in.
        size_t count = static_cast<size_t>(conf.ifc_len) / sizeof(struct ifreq);
        for (size_t i = 0; i < count && !found; ++i) {
            struct ifreq req;
            std::memset(&req, 0, sizeof(req));
            std::memcpy(req.ifr_name, records[i].ifr_name, IFNAMSIZ);
            req.ifr_name[IFNAMSIZ - 1] = 0;
            // The flags must be tested before the next ioctl, since flags and hardware address
            // share one union in ifreq. The name lies outside it and serves both calls.
            if (ioctl(q, SIOCGIFFLAGS, &req) != 0 || (req.ifr_flags & IFF_LOOPBACK) != 0)
                continue;
            if (ioctl(q, SIOCGIFHWADDR, &req) != 0)
                continue;
            std::memcpy(hw, req.ifr_hwaddr.sa_data, sizeof(hw));
            found = true;
        }
    }
    ::close(q);
    return found ? formatMacAddress(hw) : nullptr;
}

// Takes over the descriptor and closes the one held before. It is marked connected without a
// check, and its blocking mode and options stay as they are.
template <class T>
void _tempSock<T>::attach(SOCKET sock) {
    disconnect();
    _sock = sock < 0 ? noSocket : sock;
    connected = _sock != noSocket;
}

// Ownership passes to the caller; the destructor then finds noSocket and closes nothing.
template <class T>
SOCKET _tempSock<T>::detach() {
    SOCKET fd = _sock;
    _sock = noSocket;
    connected = false;
    recvTimeoutMs = 0;
    return fd;
}

// The member bodies are in this source file, so this line is what provides them to the rest of the
// program; another T needs its own line.
template class _tempSock<nullType>;

} // namespace olvo
