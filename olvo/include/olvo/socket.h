// olvo::_tempSock: the library's TCP client socket over IPv4, and the
// queries about the machine's network interfaces.
//
//   connect(host, port, secs, usecs)  non-blocking connect bounded by a wait;
//                                     the host is null (127.0.0.1), a dotted
//                                     address (leading digit, no lookup) or a
//                                     name looked up for IPv4 (getaddrinfo);
//                                     the connected socket sends without
//                                     delay (TCP_NODELAY)
//   send(data, length)                one send of length bytes (strlen when 0),
//                                     under its own lock; never raises SIGPIPE
//   recv(data, length, secs, msecs)   waits for data, then one receive, under
//                                     its own lock: bytes read, 0 when the
//                                     peer has closed, -1 on error or without
//                                     a socket, sErrTimeout when the wait ran out
//   incoming()                        what waits to be read (nothing, bytes,
//                                     or the end of the stream), without
//                                     waiting or consuming it
//   disconnect()                      shuts the socket down and closes it
//
// A send and a receive may run at the same time on two threads; connect,
// disconnect and the destructor take no lock, so the owner keeps them apart
// from sends and receives.
//
// Text results: getLocalAddress() and getMacAddress() return pool strings
// (olvo::g_rav): use at once, copy to keep.
#ifndef OLVO_SOCKET_H
#define OLVO_SOCKET_H

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

#include "olvo/smartptr.h"
#include "olvo/string.h"
#include "olvo/thread.h"

namespace olvo {

typedef int SOCKET;

// The empty placeholder type the socket template is instantiated with.
class nullType {};

template <class T>
class _tempSock {
public:
    enum {
        sErrDisconnected = -1,
        sErrTimeout = -5
    };

    // The wait, in seconds, that the connection to the appliance gives its
    // connects.
    static constexpr long defaultConnectTimeoutSecs = 500;

    // The descriptor of an object that holds no socket.
    static constexpr SOCKET noSocket = -1;

    _tempSock();
    virtual ~_tempSock();

    // Blocking connect. Raises the text "socket has failed to init"
    // (const char*) when no socket can be made; false when the host does not
    // resolve, the port is outside 1-65535 or the connect fails.
    virtual bool connect(const char* serverAddress, unsigned int port);

    // Connect bounded by timeoutSecs seconds plus timeoutMicrosecs
    // microseconds (shortened to the process-wide limit, if one is set).
    // A port outside 1-65535 fails at once. On failure the object holds no
    // socket.
    virtual bool connect(const char* serverAddress, unsigned int port, long timeoutSecs,
                         long timeoutMicrosecs);

    // Caps the wait of every later connect with a time-out, in every object
    // of the process, to secs seconds plus usecs microseconds; 0, 0 removes
    // the cap (the default). Meant for tests, which cannot wait for the
    // 500 seconds the connection asks for.
    static void setConnectTimeoutLimit(long secs, long usecs);

    // With a socket: shuts it down for reading and closes it. Always leaves
    // the object not connected and without a socket.
    void disconnect();

    // One send() of length bytes, or of strlen(data) bytes when length is 0.
    // Returns the bytes sent (possibly fewer than asked) or -1 (no socket,
    // no data, or a system error such as a peer that has reset).
    int send(char* data, size_t length);

    // Waits for data as waitForRead does, then one recv() of at most length
    // bytes. Returns the bytes read, 0 when the peer has closed, -1 without
    // a socket or on error, sErrTimeout when nothing arrived in time (then
    // nothing is consumed).
    int recv(char* data, unsigned int length, long timeoutSec, long timeoutHsec);

    // One recv() of at most length bytes without a wait (it blocks, bounded
    // only by setRecvTimeout); results as above, never sErrTimeout.
    int recv(char* data, unsigned int length);

    // The first form in one system call instead of a wait and a receive: a
    // blocking recv() bounded by the socket's receive time-out, which is set
    // to timeoutMs (at least 1) when it differs from the last one set this
    // way. Results as the first form, sErrTimeout when the time ran out.
    int recvWithin(char* data, unsigned int length, long timeoutMs);

    // What waits to be read, asked without waiting and without consuming
    // anything (one system call, a peek).
    enum class Incoming {
        clean,          // nothing has arrived
        bytesWaiting,   // received bytes wait (whatever follows them)
        closed          // the peer has closed (end of stream), the socket
                        // failed (a reset, say), or there is no socket
    };
    Incoming incoming();

    // Waits until the socket is readable: timeoutSec seconds plus timeoutHsec
    // milliseconds. 1 when readable (data, peer closed or an error pending),
    // 0 on time-out or without a socket, (size_t)-1 on a system error.
    size_t waitForRead(long timeoutSec, long timeoutHsec);

    // Bounds every blocking receive (SO_RCVTIMEO); false without a socket or
    // when the system refuses.
    bool setRecvTimeout(long secs, long msecs);

    // The socket's local IPv4 address in dotted form; null without a socket.
    char* getLocalAddress();

    // The hardware address of the first interface with an IPv4 address that
    // is not loopback and answers the hardware query: 12 upper-case
    // hexadecimal digits without separators. Null when there is none.
    static char* getMacAddress();

    // The 12-digit form of a six-byte hardware address (pool string).
    static char* formatMacAddress(const unsigned char* hardwareAddress);

    bool isConnected() const { return connected; }
    SOCKET getSock() const { return _sock; }

    // Takes over a connected descriptor (any socket held before is closed).
    void attach(SOCKET sock);
    // Gives the descriptor up without closing it; the object holds none after.
    SOCKET detach();

    mutex mtxRecv;                   // held for the whole of one recv
    mutex mtxSend;                   // held for the whole of one send
    struct sockaddr_in addr;         // the peer address of the last connect
    SOCKET _sock;                    // the socket; noSocket when there is none
    smartPtr<char> serviceAddr;      // copy of the host text of the last connect
    uint32_t servicePort;            // port of the last connect
    bool connected;                  // set by a connect, cleared by disconnect
    long recvTimeoutMs;              // the receive time-out recvWithin last set; 0: none
    string broadcastingLocalAddress; // not used

private:
    _tempSock(const _tempSock&) = delete;
    _tempSock& operator=(const _tempSock&) = delete;

    void remember(const char* serverAddress, unsigned int port);
    bool resolve(const char* serverAddress, unsigned int port);
    void closeSocket();
};

extern template class _tempSock<nullType>;

typedef _tempSock<nullType> socks;

} // namespace olvo

#endif // OLVO_SOCKET_H
