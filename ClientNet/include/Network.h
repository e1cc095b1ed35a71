// drelTransfer::Network: one TCP connection to one appliance, with the
// credentials it logs in with, and the two retrying senders tryRequest and
// tryRequestNonLogin.
//
// An exchange (request) connects when needed, runs the key exchange (GSK1)
// that gives the connection its AES security key, logs in (L100) when asked
// to, sends the message's request frame and waits for the whole response
// frame, which the message then reads its response fields from. Exchanges on
// one connection never interleave: request holds the connection's lock for
// the whole exchange, key exchange and login included; these two run through
// requestEx, which holds only mtxRequest.
//
// States: not connected (new, or after setIdleMode); connected and keyed;
// logged in. A failure on the way leaves the connection where it got to,
// except where the byte stream can no longer be trusted (the response did
// not come in time, its length word is out of bounds, the reply is
// malformed, the stream is out of step, a frame went out only in part,
// memory ran out): then the connection is reset at once, so that a late or
// left-over answer is never read as the reply to the next request.
//
// A reply may end between any two of its fields; the fields it does not
// reach read as their empty values, and callers look at vResult. It is
// malformed (TR::malformedReply) when its frame is shorter than its header
// or its length word is not its size, its code is not its request's, an
// enciphered payload is not whole cipher blocks, a response field runs past
// the end of the frame, or bytes follow the last field (in an enciphered
// payload anything but the cipher's fill of fewer than 16 zero bytes). The
// check runs before the connection is given up, also for an answer that its
// message reads afterwards (TR::replyFrame).
//
// A reply the client cannot take counts as malformed too: its length word
// announces a frame above maxResponseFrameLength, or no memory is left for
// its frame. None of it is read; the connection is reset at once.
//
// The stream is out of step when bytes arrive behind a whole frame in the
// read that completes it (its length word was short of what the appliance
// sent), which counts as a malformed reply, or when bytes wait on the
// connection as a request is about to go out (an answer came late or twice):
// the connection is then reset before the request goes, which fails as
// notSent, and none of those bytes is read as a reply. The check before a
// request is one non-blocking peek; it is left out while a listener thread
// (listening) waits for unasked frames. A duplicate that lands after that
// peek, while the next request of the same code is out, cannot be told from
// that request's answer.
//
// The same peek (left out while a listener runs) finds a connection that
// the appliance has closed since the last exchange (end of stream, or a
// reset or other socket error): the connection is then made anew within
// the same request (reset, then connect, key exchange and login as for a
// new connection) and the frame goes on the new one as one never sent,
// with no pause and no attempt of tryRequest spent; a cursor request and
// the data path's single request go too. What the appliance held for the
// old connection (file handles) is gone with it, as connectCount() tells.
// A request makes the connection anew once: found closed again before a
// frame goes, it fails as notSent. A close that lands after the peek is
// noticed only by the receive (connectionLost).
//
// Why an exchange failed (ExchangeFailure, from request's out parameter or
// lastFailure()) decides whether sending it again is safe. A request that
// went out whole and got no whole reply within the exchange limit, or a
// malformed one (one it cannot take included), may well have been carried
// out by the appliance (a factory reset, a setup, a write): it is never sent
// again, and tryRequest gives up at once. A request that moves a listing's
// cursor (TR::movesCursor) is never sent again once it went out whole. Any
// other request that never went out whole, or whose connection was closed
// or reset before the reply was complete, goes through tryRequest's
// attempts. A connection lost in the key exchange or the login before the
// message's own frame counts as notSent for the message, a cursor request
// included.
//
// Lock order: connection lock, mtxRequest, socket send/receive lock, log
// lock. mtxSettings is a leaf: it only guards copying the settings.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "FrameBuffer.h"
#include "PacketData.h"
#include "TR.h"
#include "olvo/socket.h"
#include "olvo/string.h"
#include "olvo/thread.h"

namespace drelTransfer {

// The waits of a connection. The defaults are the production values; tests
// shorten them (per connection, or for every connection made afterwards
// through Network::setDefaultTimings). A program's end-to-end tests shorten
// the exchange limit through the environment: VT_EXCHANGE_LIMIT_MS, a number
// of milliseconds from 1000 up to the default, is the exchange limit the
// defaults start with (anything else leaves the default).
struct NetworkTimings {
    long connectTimeoutSecs = 500;      // bound of one connect
    long connectTimeoutMicrosecs = 0;
    long exchangeLimitMs = 180000;      // overall wait for one response frame
    int failedSetupPauseMs = 1000;      // pause after a failed key exchange or login
    int retryPauseMs = 200;             // pause after every failed attempt of tryRequest
};

// Why the last exchange on a connection failed.
enum class ExchangeFailure {
    none,            // it succeeded (or nothing has been exchanged yet)
    notSent,         // it failed before a request of it went out whole: the
                     // connect, a refused key exchange or login, a frame that
                     // could not be built or was sent only in part, bytes
                     // waiting before it, a connection found closed again
                     // after it was made anew; sending it again is safe
    connectionLost,  // a request went out whole, then the appliance closed
                     // the connection or a receive failed before the reply
                     // was whole, or there was no memory to read the fields
                     // of a whole reply; tryRequest's attempts send it again
    replyTimedOut,   // a request went out whole (the message's own, or the
                     // key exchange, login or identity report before it) and
                     // no whole reply came within exchangeLimitMs; the
                     // connection is reset and the message is never sent
                     // again
    malformedReply,  // a request went out whole (as for replyTimedOut) and
                     // its reply was malformed or could not be taken (its
                     // length word above maxResponseFrameLength, no memory
                     // for its frame; see above); the connection is reset
                     // and tryRequest does not send it again
};

// A name for logs and test traces ("none", "notSent", ...).
const char* exchangeFailureName(ExchangeFailure failure);

class Network : public olvo::mutex4obj<Network> {
public:
    // The least one receive call asks for (a frame goes out in one send).
    static constexpr size_t transferUnit = 0x20000;
    // Each receive wait, in seconds; an expired wait is repeated until the
    // exchange limit is reached.
    static constexpr long receiveWaitSecs = 2;
    // The largest response frame accepted: far above the largest real one
    // (a data read of about 1 MiB plus its fields). A larger length word
    // fails the exchange as a malformed reply before anything is allocated.
    static constexpr uint32_t maxResponseFrameLength = 4u * 1024u * 1024u;
    // Attempts of tryRequest and tryRequestNonLogin.
    static constexpr int requestAttempts = 3;

    class Listening;

    // Receives the message of an unasked frame that a listener read. The
    // listener hands over the message, which the receiver deletes. Called on
    // the listener's thread.
    class NetListener {
    public:
        virtual ~NetListener() {}
        virtual void received(Network* net, TR* message) = 0;
    };

    // The message class of an unasked frame, by its command code: a new
    // message (handed to the NetListener), or null for a code the caller
    // does not take (the frame is then dropped).
    class TRFactory {
    public:
        virtual ~TRFactory() {}
        virtual TR* create(const char* code) = 0;
    };

    // The listener's receive waits and reads.
    static constexpr long listenWaitMs = 2;
    static constexpr size_t listenPiece = 8092;
    static constexpr long stopStepMs = 100;

    // All settings empty.
    Network();
    Network(const char* serverAddress, unsigned int port, const char* uid, const char* pwd,
            const char* corprationId, const char* folderId, const char* clientVersion, const char* mountpoint);
    // Disconnects a connected socket and deletes the socket object.
    virtual ~Network();

    Network(const Network&) = delete;
    Network& operator=(const Network&) = delete;

    // A process-wide connection made with the default constructor.
    static Network* instance();

    // One exchange under the connection's lock: connect (and with
    // genSecurityKey the key exchange) when not connected, the login when
    // autoLogin and not logged in, then the message; all of it once more on
    // a new connection when the appliance had closed the old one before a
    // frame went out. False when any step fails; the message's response
    // fields are filled only on true. A
    // message outside the installed catalogue (Catalogue.h), or one with a
    // text longer than a text field carries (TR::requestFits), is refused
    // first, with nothing sent or connected (notSent).
    bool request(TR* tr, bool autoLogin, bool genSecurityKey);
    // The same; *failure (when not null) receives why it failed, none on
    // true. Unlike lastFailure() this is exact when other threads share
    // the connection.
    bool request(TR* tr, bool autoLogin, bool genSecurityKey, ExchangeFailure* failure);
    // The same exchange without the login, under mtxRequest.
    bool requestEx(TR* tr, bool genSecurityKey);
    // The key exchange; a failure keeps the previous key.
    bool generateSecurityKey();
    // The login of the flavour the client state selects (L100 in practice).
    bool login();
    // Under the connection's lock: disconnects, forgets the login, makes a
    // fresh socket object and asks the next login to report the client's
    // identity. The security key stays until the next key exchange.
    void setIdleMode();

    // Under the connection's lock: replaces the settings and clears the
    // request to report the identity.
    void init(const char* serverAddress, unsigned int port, const char* uid, const char* pwd,
              const char* corprationId, const char* folderId, const char* clientVersion);
    // Replaces the seven login settings (the connection pool's reset). Safe
    // while another thread logs in: the login copies them under the same
    // guard. They take effect at the next connect or login.
    void setSettings(const char* serverAddress, unsigned int port, const char* uid, const char* pwd,
                     const char* corprationId, const char* folderId, const char* clientVersion);

    // Why the last request on this connection failed (none after a
    // success). Written under the connection's lock at the end of every
    // request; another thread's exchange may replace it before the reader
    // looks, so code that shares the connection uses request's out
    // parameter instead.
    ExchangeFailure lastFailure() const { return lastFailure_; }

    // Starts a detached thread (Listening) that waits on this connected
    // connection's socket for one frame the appliance sends unasked, lets
    // the factory's message of its code read it (deciphered with the
    // connection's key when the message asks for it) and hands it to
    // listener; then the thread ends. It takes the connection's lock for
    // each wait of listenWaitMs and for reading the frame, so exchanges may
    // run in between; a frame that arrives meanwhile is read by whichever
    // of the two waits for it. False when a listener runs already, the
    // connection is not connected, or no thread could be made. factory and
    // listener must outlive the thread (stopListeneing).
    bool listening(TRFactory* factory, NetListener* listener);
    // Asks the listener thread to stop and waits, in steps of stopStepMs,
    // until it is gone. Returns at once when none runs. The destructor
    // calls it.
    void stopListeneing();

    bool isConnected() { return connected; }
    // How many times this connection has connected. A value kept from an
    // earlier exchange that differs from this one means the connection was
    // lost and made anew in between (and with it what the appliance held
    // for the old one, such as file handles).
    unsigned long connectCount() const { return connects; }
    // The socket's local address while connected (pool string), else null.
    char* getClientAddress();

    // Replaces the waits; call it before the connection is used (the
    // exchanges read them without a lock).
    void setTimings(const NetworkTimings& value) { timings = value; }
    const NetworkTimings& getTimings() const { return timings; }
    // The timings every connection made afterwards starts with.
    static void setDefaultTimings(const NetworkTimings& value);
    static NetworkTimings getDefaultTimings();

    olvo::string serverAddress;
    uint32_t port;
    olvo::string uid;
    olvo::string pwd;
    olvo::string corprationId;
    olvo::string folderId;
    olvo::string clientVersion;
    volatile bool connected;
    volatile bool logined;
    olvo::_tempSock<olvo::nullType>* sock;
    olvo::string mountpoint;
    bool requiredUpdateClientIdentity;
    // The running listener thread, or null; the thread clears it as the
    // last thing it does.
    std::atomic<Listening*> listeningThread;
    std::atomic<bool> listenStop{false};
    olvo::mutex mtxRequest;
    // The AES key of the last successful key exchange as a 16-character
    // text; empty before the first one.
    olvo::string securityKey;
    volatile bool stopRequested;

private:
    // The login settings, copied under mtxSettings.
    struct Settings {
        olvo::string serverAddress;
        uint32_t port = 0;
        olvo::string uid;
        olvo::string pwd;
        olvo::string corprationId;
        olvo::string folderId;
        olvo::string clientVersion;
    };

    Settings copySettings();
    bool connectSocket();
    // request's steps, under the connection's lock; exchangeLocked runs
    // them again, once, on a new connection when the appliance had closed
    // the old one before a frame went out.
    bool exchangeLocked(TR* tr, bool autoLogin, bool genSecurityKey);
    bool exchangeSteps(TR* tr, bool autoLogin, bool genSecurityKey);
    // The step that failed found the connection closed, and the request may
    // still make it anew (no pause after a failed key exchange or login).
    bool renewing() const { return peerClosed_ && renewable_; }
    bool hasSecurityKey() const { return keyed; }
    // The message's request frame under the connection's key, built in
    // frame; false when the message needs encryption and the connection has
    // no key, or when the request cannot be built.
    bool buildFrame(TR* tr, FrameBuffer& frame);
    // Sends the frame and reads the whole response frame into the message;
    // with detach, a message that has a replyFrame gets the frame there
    // instead, to be read after the lock (readDetached).
    bool transfer(TR* tr, FrameBuffer& frame, bool detach);
    // Reads the response fields from the message's replyFrame, outside the
    // connection's lock; false when memory ran out.
    bool readDetached(TR* tr);
    bool sendFrame(FrameBuffer& frame);
    // The response frame into received (its length word's worth); *beyond
    // is set when bytes behind it came in the same read.
    bool receiveFrame(TR* tr, long long deadlineMs, bool* beyond);
    // False, with the connection reset (notSent), when bytes wait on the
    // connection before a frame goes out (they answer nothing asked), or
    // when the appliance has closed it (then peerClosed_ is set).
    bool inStep(TR* tr);
    // One receive, repeating expired waits until the deadline (ms on the
    // monotonic clock); sErrTimeout once the deadline has passed.
    int receive(char* into, unsigned int length, long long deadlineMs);
    // The response did not come in time: logs it, resets the connection
    // and notes replyTimedOut.
    void giveUpWaiting(TR* tr);
    // Notes why a step of the current request failed; the first note of a
    // request stands (a login that fails because its L100 timed out stays
    // replyTimedOut).
    void noteFailure(ExchangeFailure failure) {
        if (failure_ == ExchangeFailure::none)
            failure_ = failure;
    }
    // setIdleMode without taking the connection's lock (its holder calls it).
    void resetLocked();
    bool loginPlain();
    bool loginWisp();
    bool loginWispCloud();

    // Frames larger than this are not kept for the next exchange (the data
    // path's largest are about 1 MB).
    static constexpr size_t keptFrameBytes = 2u * 1024u * 1024u;

    olvo::mutex mtxSettings;
    // The frame buffers, kept across exchanges: the message's request frame
    // (request), the key exchange's and login's (requestEx, which runs while
    // the message's frame waits), and the response frame of both.
    FrameBuffer requestFrame;
    FrameBuffer setupFrame;
    FrameBuffer received;
    byte securityKeyBytes[securityKeyLength];
    bool keyed;
    NetworkTimings timings;
    ExchangeFailure failure_ = ExchangeFailure::none;      // of the request under way
    bool ownSending_ = false;   // the request under way has reached its own frame
    bool peerClosed_ = false;   // its last step found the connection closed (inStep)
    bool renewable_ = false;    // it has not made the connection anew yet
    std::atomic<unsigned long> connects{0};
    std::atomic<ExchangeFailure> lastFailure_{ExchangeFailure::none};
};

// Up to three attempts of net->request with the key exchange and the login;
// after every failed attempt a pause and a reset of the connection. An
// attempt that fails with replyTimedOut or malformedReply ends it at once
// (no pause, no further attempt): the appliance may have carried the
// request out. So does connectionLost for a message that moves a listing's
// cursor (TR::movesCursor): only a request that never went out whole is sent
// again. A message outside the installed catalogue, or one with a text
// longer than a text field carries, fails at once, without attempts.
// *failure (when not null) receives why the last attempt failed.
bool tryRequest(TR* tr, Network* net, ExchangeFailure* failure = nullptr);
// The same without the automatic login.
bool tryRequestNonLogin(TR* tr, Network* net, ExchangeFailure* failure = nullptr);

} // namespace drelTransfer
