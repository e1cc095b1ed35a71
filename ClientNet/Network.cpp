#include "Network.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "Catalogue.h"
#include "Common.h"
#include "TRGenerateSecurityKey.h"
#include "TRs.h"
#include "olvo/hex.h"
#include "olvo/log.h"
#include "olvo/md5.h"
#include "olvo/smartptr.h"
#include "olvo/strfunc.h"
#include "rsa.h"

namespace drelTransfer {

namespace {

typedef olvo::_tempSock<olvo::nullType> Socket;

// The production values, with the exchange limit the environment may
// shorten (see Network.h).
NetworkTimings initialTimings() {
    NetworkTimings t;
    const char* limit = getenv("VT_EXCHANGE_LIMIT_MS");
    if (limit != nullptr && *limit != 0) {
        char* end = nullptr;
        long value = strtol(limit, &end, 10);
        // The whole text must be a number, and t still holds the default here, so the default is
        // also the upper bound. With 180000, "5000" is taken, while "999", "200000" and "5000x"
        // leave it unchanged.
        if (*end == 0 && value >= 1000 && value <= t.exchangeLimitMs)
            t.exchangeLimitMs = value;
    }
    return t;
}

olvo::mutex defaultTimingsGuard;
NetworkTimings defaultTimings = initialTimings();

long long nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void pause(int ms) { olvo::linux_sleep(ms); }

void assign(olvo::string& into, const char* value) { into = value != nullptr ? value : ""; }

} // namespace

const char* exchangeFailureName(ExchangeFailure failure) {
    switch (failure) {
    case ExchangeFailure::none:
        return "none";
    case ExchangeFailure::notSent:
        return "notSent";
    case ExchangeFailure::connectionLost:
        return "connectionLost";
    case ExchangeFailure::replyTimedOut:
        return "replyTimedOut";
    case ExchangeFailure::malformedReply:
        return "malformedReply";
    }
    return "unknown";
}

// ---- construction ----

Network::Network()
    : port(0),
      connected(false),
      logined(false),
      sock(new Socket()),
      requiredUpdateClientIdentity(false),
      listeningThread(nullptr),
      stopRequested(false),
      securityKeyBytes{},
      keyed(false),
      timings(getDefaultTimings()) {}

Network::Network(const char* serverAddress, unsigned int port, const char* uid, const char* pwd,
                 const char* corprationId, const char* folderId, const char* clientVersion,
                 const char* mountpoint)
    : Network() {
    setSettings(serverAddress, port, uid, pwd, corprationId, folderId, clientVersion);
    assign(this->mountpoint, mountpoint);
    securityKey = "";
}

Network::~Network() {
    // The listener thread uses this object's lock and socket, so it has to be gone before the
    // socket is deleted.
    stopListeneing();
    if (sock != nullptr) {
        if (connected)
            sock->disconnect();
        delete sock;
        sock = nullptr;
    }
    memset(securityKeyBytes, 0, sizeof(securityKeyBytes));
}

Network* Network::instance() {
    static Network net;
    return &net;
}

void Network::setDefaultTimings(const NetworkTimings& value) {
    olvo::_objBlocking guard(defaultTimingsGuard);
    defaultTimings = value;
}

NetworkTimings Network::getDefaultTimings() {
    olvo::_objBlocking guard(defaultTimingsGuard);
    return defaultTimings;
}

// ---- settings ----

void Network::setSettings(const char* serverAddress, unsigned int port, const char* uid, const char* pwd,
                          const char* corprationId, const char* folderId, const char* clientVersion) {
    // Only the settings guard is taken, not the connection's lock, so the caller does not wait for
    // a running exchange, which may last minutes.
    olvo::_objBlocking guard(mtxSettings);
    assign(this->serverAddress, serverAddress);
    this->port = port;
    assign(this->uid, uid);
    assign(this->pwd, pwd);
    assign(this->corprationId, corprationId);
    assign(this->folderId, folderId);
    assign(this->clientVersion, clientVersion);
}

void Network::init(const char* serverAddress, unsigned int port, const char* uid, const char* pwd,
                   const char* corprationId, const char* folderId, const char* clientVersion) {
    // Waits for a running exchange to end. An open connection is not reset here: it stays logged
    // in with the old credentials until something resets it.
    blocking lock(this);
    setSettings(serverAddress, port, uid, pwd, corprationId, folderId, clientVersion);
    requiredUpdateClientIdentity = false;
}

Network::Settings Network::copySettings() {
    olvo::_objBlocking guard(mtxSettings);
    Settings s;
    s.serverAddress = serverAddress;
    s.port = port;
    s.uid = uid;
    s.pwd = pwd;
    s.corprationId = corprationId;
    s.folderId = folderId;
    s.clientVersion = clientVersion;
    return s;
}

char* Network::getClientAddress() {
    blocking lock(this);
    if (!connected || sock == nullptr)
        return nullptr;
    return sock->getLocalAddress();
}

// ---- the exchange ----

bool Network::connectSocket() {
    Settings s = copySettings();
    // A failed connect notes no reason; request then falls back to notSent. The settings are a
    // copy, so mtxSettings is not held during the connect.
    if (!sock->connect(s.serverAddress.get(), s.port, timings.connectTimeoutSecs, timings.connectTimeoutMicrosecs))
        return false;
    connected = true;
    ++connects;
    return true;
}

bool Network::buildFrame(TR* tr, FrameBuffer& frame) {
    // A message that is enciphered either way cannot be exchanged without a
    // key: nothing goes out.
    if ((tr->encryptedReq || tr->encryptedRes) && !hasSecurityKey())
        return false;
    // Handed over at each build because a retry follows a new connect and key exchange, so the key
    // may differ from the attempt before.
    if (hasSecurityKey())
        tr->setSecurityKey(securityKeyBytes, sizeof(securityKeyBytes));
    else
        tr->setSecurityKey(static_cast<const byte*>(nullptr), 0);
    try {
        return tr->buildRequestFrame(frame);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

int Network::receive(char* into, unsigned int length, long long deadlineMs) {
    for (;;) {
        long long left = deadlineMs - nowMs();
        if (left <= 0)
            return Socket::sErrTimeout;
        // Waits are cut into slices of at most 2000 ms and the last one into what is left: with
        // 4500 ms to go and a silent server they are 2000, 2000 and 500.
        long long waitMs = std::min<long long>(left, receiveWaitSecs * 1000);
        int n = sock->recvWithin(into, length, static_cast<long>(waitMs));
        if (n != Socket::sErrTimeout)
            return n;
    }
}

void Network::giveUpWaiting(TR* tr) {
    olvo::_log::instance()->warn("No answer to %s from the server in %ld seconds; the connection is reset",
                                 tr->cmd.get(), timings.exchangeLimitMs / 1000);
    resetLocked();
    noteFailure(ExchangeFailure::replyTimedOut);
}

bool Network::inStep(TR* tr) {
    // An unasked frame, and the end of the stream, are a listener's to read.
    if (listeningThread.load() != nullptr)
        return true;
    Socket::Incoming incoming = sock->incoming();
    if (incoming == Socket::Incoming::clean)
        return true;
    if (incoming == Socket::Incoming::bytesWaiting) {
        olvo::_log::instance()->warn(
            "Bytes that answer nothing wait on the connection before %s goes out; the connection is reset",
            tr->cmd.get());
    } else {
        // The appliance has closed it since the last exchange (an idle
        // connection it gave up, a restart): nothing of this frame went out.
        peerClosed_ = true;
    }
    resetLocked();
    noteFailure(ExchangeFailure::notSent);
    return false;
}

bool Network::transfer(TR* tr, FrameBuffer& frame, bool detach) {
    // A reply that came late, or twice, or the rest of a frame whose length
    // word was short: none of it is ever read as the answer to this request.
    if (!inStep(tr))
        return false;
    const long long deadline = nowMs() + timings.exchangeLimitMs;
    bool beyond = false;
    bool done = sendFrame(frame);
    if (done)
        tr->requestSent = true;
    done = done && receiveFrame(tr, deadline, &beyond);
    if (done && beyond) {
        olvo::_log::instance()->warn(
            "The server sent more than the frame it announced for %s; the connection is reset", tr->cmd.get());
        resetLocked();
        noteFailure(ExchangeFailure::malformedReply);
        done = false;
    }
    if (done) {
        // Checked while the stream is still this exchange's: after a
        // malformed reply nothing more on it is trusted.
        const char* wrong = tr->malformedReply(received);
        if (wrong != nullptr) {
            olvo::_log::instance()->warn("The server's answer to %s is malformed (%s); the connection is reset",
                                         tr->cmd.get(), wrong);
            resetLocked();
            noteFailure(ExchangeFailure::malformedReply);
            done = false;
        }
    }
    if (done && detach && tr->replyFrame != nullptr) {
        // The message reads it after the lock; the connection goes on with
        // the message's buffer.
        tr->replyFrame->swap(received);
    } else if (done) {
        try {
            tr->readResponseFrame(received);
        } catch (const std::bad_alloc&) {
            noteFailure(ExchangeFailure::connectionLost);
            done = false;
        }
    }
    // The memory of a frame far above the data path's stays no longer.
    frame.trim(keptFrameBytes);
    received.trim(keptFrameBytes + transferUnit);
    return done;
}

bool Network::readDetached(TR* tr) {
    bool read = true;
    try {
        tr->readResponseFrame(*tr->replyFrame);
    } catch (const std::bad_alloc&) {
        read = false;
    }
    tr->replyFrame->trim(keptFrameBytes + transferUnit);
    return read;
}

bool Network::sendFrame(FrameBuffer& frame) {
    // The whole frame in as few sends as the kernel takes (one, unless a
    // signal or a full send buffer cuts it short: the rest follows). A send
    // that fails leaves the appliance inside a frame: the connection goes.
    for (size_t offset = 0; offset < frame.size();) {
        int sent = sock->send(reinterpret_cast<char*>(frame.data() + offset), frame.size() - offset);
        // Zero counts as a failure too, as the offset would not move and the loop would never end.
        if (sent <= 0) {
            resetLocked();
            noteFailure(ExchangeFailure::notSent);
            return false;
        }
        offset += static_cast<size_t>(sent);
    }
    return true;
}

// From here on the request has gone out whole.
bool Network::receiveFrame(TR* tr, long long deadline, bool* beyond) {
    *beyond = false;
    // The length word: reads of up to transferUnit bytes into the front.
    received.clear();
    if (!received.reserve(transferUnit)) {
        olvo::_log::instance()->warn("No memory to receive the answer to %s; the connection is reset", tr->cmd.get());
        resetLocked();
        noteFailure(ExchangeFailure::malformedReply);
        return false;
    }
    byte* at = received.data();
    size_t got = 0;
    while (got < 4) {
        int n = receive(reinterpret_cast<char*>(at + got), static_cast<unsigned int>(transferUnit - got), deadline);
        if (n == Socket::sErrTimeout) {
            giveUpWaiting(tr);
            return false;
        }
        if (n <= 0) {
            noteFailure(ExchangeFailure::connectionLost);
            return false;
        }
        got += static_cast<size_t>(n);
    }
    uint32_t length = (static_cast<uint32_t>(at[0]) << 24) | (static_cast<uint32_t>(at[1]) << 16) |
                      (static_cast<uint32_t>(at[2]) << 8) | static_cast<uint32_t>(at[3]);
    // A frame above the largest reply, or one there is no memory for, is
    // never read: the stream is out of step from here on, as after a
    // malformed reply, and the request (which went out whole) goes no more.
    if (length > maxResponseFrameLength) {
        olvo::_log::instance()->warn("The server announced a frame of %u bytes for %s; the connection is reset",
                                     length, tr->cmd.get());
        resetLocked();
        noteFailure(ExchangeFailure::malformedReply);
        return false;
    }

    // The rest straight behind it. Each read asks for what the frame still
    // lacks, and for at least transferUnit bytes: bytes behind the announced
    // length that come in the same read are noted (the stream is out of
    // step) and never kept.
    if (got > length)
        *beyond = true;
    received.resize(got);
    if (!received.reserve(static_cast<size_t>(length) + transferUnit)) {
        olvo::_log::instance()->warn("No memory for the frame of %u bytes the server announced for %s; the "
                                     "connection is reset",
                                     length, tr->cmd.get());
        resetLocked();
        noteFailure(ExchangeFailure::malformedReply);
        return false;
    }
    at = received.data();
    size_t have = std::min<size_t>(got, length);
    while (have < length) {
        size_t ask = std::max(transferUnit, static_cast<size_t>(length) - have);
        int n = receive(reinterpret_cast<char*>(at + have), static_cast<unsigned int>(ask), deadline);
        if (n == Socket::sErrTimeout) {
            giveUpWaiting(tr);
            return false;
        }
        if (n <= 0) {
            noteFailure(ExchangeFailure::connectionLost);
            return false;
        }
        if (static_cast<size_t>(n) > length - have)
            *beyond = true;
        have += std::min<size_t>(static_cast<size_t>(n), length - have);
    }
    received.resize(length);
    return true;
}

// A message outside the installed catalogue is refused before anything is
// sent or connected.
static bool catalogued(TR* tr) {
    if (catalogue::isPresent(tr->cmd.get()))
        return true;
    olvo::_log::instance()->err("The message %s is not part of this program; it is not sent", tr->cmd.get());
    return false;
}

// A request holding a text longer than a text field carries is refused
// before anything is sent or connected: the coding would send it empty or
// cut.
static bool sendable(TR* tr) {
    if (!catalogued(tr))
        return false;
    if (tr->requestFits())
        return true;
    olvo::_log::instance()->err("The request %s holds a text longer than %u bytes; it is not sent", tr->cmd.get(),
                                static_cast<unsigned>(PacketData::maxTextLength));
    return false;
}

bool Network::request(TR* tr, bool autoLogin, bool genSecurityKey) {
    return request(tr, autoLogin, genSecurityKey, nullptr);
}

bool Network::request(TR* tr, bool autoLogin, bool genSecurityKey, ExchangeFailure* failure) {
    if (!sendable(tr)) {
        if (failure != nullptr)
            *failure = ExchangeFailure::notSent;
        return false;
    }
    ExchangeFailure why;
    bool ok;
    {
        blocking lock(this);
        failure_ = ExchangeFailure::none;
        ownSending_ = false;
        ok = exchangeLocked(tr, autoLogin, genSecurityKey);
        if (ok)
            failure_ = ExchangeFailure::none;
        else
            noteFailure(ExchangeFailure::notSent);
        // A connection lost in the key exchange or the login never carried
        // this message's own frame: sending it again is safe.
        if (!ownSending_ && failure_ == ExchangeFailure::connectionLost)
            failure_ = ExchangeFailure::notSent;
        lastFailure_ = why = failure_;
    }
    // A detached answer is deciphered and read here, while the next
    // exchange may already use the connection.
    if (ok && tr->replyFrame != nullptr && !readDetached(tr)) {
        ok = false;
        why = ExchangeFailure::connectionLost;
        blocking lock(this);
        lastFailure_ = why;
    }
    if (failure != nullptr)
        *failure = why;
    return ok;
}

bool Network::exchangeLocked(TR* tr, bool autoLogin, bool genSecurityKey) {
    // A connection the appliance has closed is found as a frame is about to
    // go on it (inStep). It is made anew once, at once, and the message goes
    // on the new connection as one never sent; closed again, the exchange
    // fails as notSent.
    renewable_ = true;
    for (;;) {
        peerClosed_ = false;
        if (exchangeSteps(tr, autoLogin, genSecurityKey))
            return true;
        if (!renewing())
            return false;
        renewable_ = false;
        failure_ = ExchangeFailure::none;
        ownSending_ = false;
    }
}

bool Network::exchangeSteps(TR* tr, bool autoLogin, bool genSecurityKey) {
    if (!connected) {
        if (!connectSocket())
            return false;
        if (genSecurityKey && !generateSecurityKey()) {
            if (!renewing())
                pause(timings.failedSetupPauseMs);
            return false;
        }
    }
    // Built after the key exchange: a new connection has a new key.
    if (!buildFrame(tr, requestFrame))
        return false;
    if (autoLogin && !logined) {
        if (!login()) {
            if (!renewing())
                pause(timings.failedSetupPauseMs);
            return false;
        }
    }
    ownSending_ = true;
    return transfer(tr, requestFrame, true);
}

bool Network::requestEx(TR* tr, bool genSecurityKey) {
    // Inside request the connection is always connected already. A direct
    // caller that is not connected gets its connect and key exchange here,
    // before mtxRequest is taken, as the key exchange takes it itself.
    if (!connected) {
        if (!connectSocket())
            return false;
        if (genSecurityKey && !generateSecurityKey()) {
            pause(timings.failedSetupPauseMs);
            return false;
        }
    }
    olvo::_objBlocking guard(mtxRequest);
    if (!buildFrame(tr, setupFrame))
        return false;
    return transfer(tr, setupFrame, false);
}

// ---- key exchange ----

bool Network::generateSecurityKey() {
    TRGenerateSecurityKey gsk;
    // With true instead of false, a direct call on an unconnected object would run the key
    // exchange twice, as requestEx would start one of its own after connecting. A refusal arrives
    // as a valid answer, so vResult is checked too.
    if (!requestEx(&gsk, false) || !gsk.vResult.getBool())
        return false;
    const char* hexKey = gsk.vEncryptedSecurityKey.get();
    if (hexKey == nullptr || hexKey[0] == '\0')
        return false;
    olvo::smartPtr<olvo::byteArr> cipher(olvo::encoder::hex::toBytes(hexKey));
    if (cipher.getPtr() == nullptr || cipher->length == 0)
        return false;
    // Decrypted with the rsa object of the same request, so gsk has to live until this point.
    olvo::smartPtr<olvo::byteArr> block(gsk.rsa.decrypt(cipher->getSimple(), nullptr));
    if (block.getPtr() == nullptr)
        return false;
    // Of a longer block only the first securityKeyLength bytes are used; a shorter one leaves the
    // previous key in place.
    bool ok = block->length >= securityKeyLength;
    if (ok) {
        memcpy(securityKeyBytes, block->buffer, securityKeyLength);
        keyed = true;
        securityKey = olvo::string(reinterpret_cast<const char*>(securityKeyBytes), securityKeyLength);
    }
    memset(block->buffer, 0, block->length);
    return ok;
}

// ---- login ----

bool Network::login() {
    Common* common = Common::instance();
    if (common->wispCloudMode)
        return loginWispCloud();
    if (common->wispMode)
        return loginWisp();
    return loginPlain();
}

bool Network::loginPlain() {
    Common* common = Common::instance();
    TRLogin l100;
    {
        Settings s = copySettings();
        l100.vId = s.uid.get();
        l100.vPlainPwd = s.pwd.get();
        l100.vCorprationId = s.corprationId.get();
        l100.vFolderId = s.folderId.get();
        l100.vClientVersion = s.clientVersion.get();
    }
    l100.vPcId = olvo::uuid::pcID();
    if (!requestEx(&l100, true) || !l100.vResult.getBool())
        return false;

    // Set by a reset, so the report follows the first plain login after a reconnect. The flag is
    // cleared before sending: a failed report is logged and not repeated until another reset, and
    // the login still counts if the connection survived.
    if (requiredUpdateClientIdentity) {
        requiredUpdateClientIdentity = false;
        TRReportClientIdentity rcid;
        rcid.vMacAddress = common->macAddress.get() != nullptr ? common->macAddress.get() : "";
        rcid.vMachineName = common->machineName.get() != nullptr ? common->machineName.get() : "";
        if (!requestEx(&rcid, true) || !rcid.vResult.getBool())
            olvo::_log::instance()->err(
                "Can't report a client identity(MAC and machine name) while reconnect with the server");
        // The report's exchange may have had to reset the connection; the
        // login is gone with it.
        if (!connected)
            return false;
    }

    // These shared switches are taken over only once the login stands; with several connections
    // the latest login decides their values.
    common->encryptFileImageTransfer = l100.vEncryptFileImageTransfer.getBool();
    common->organizationFolderCreationProhibition = l100.vOrganizationFolderCreationProhibition.getBool();
    common->organizationFolderCreationProhibitionDepth =
        static_cast<int32_t>(l100.vOrganizationFolderCreationProhibitionDepth.get());
    common->isAdministrator = l100.vIsAdministrator.getBool();
    logined = true;
    return true;
}

bool Network::loginWisp() {
    TRWispLogin v100;
    {
        Settings s = copySettings();
        olvo::md5 digest;
        // The message carries the MD5 digest of the password as hex text, not the password.
        digest.processString(s.pwd.get());
        v100.vId = s.uid.get();
        v100.vPwd = digest.finishHexString();
        v100.vClientVersion = s.clientVersion.get();
    }
    // Also clears logined when the exchange fails or the server refuses. The identity report is
    // left to loginPlain; requiredUpdateClientIdentity is not looked at here.
    logined = requestEx(&v100, true) && v100.vResult.getBool();
    return logined;
}

bool Network::loginWispCloud() {
    Common* common = Common::instance();
    TRGetPublicKey key0;
    // The login needs two exchanges: the key fetched here encrypts the secret that the second one
    // sends.
    if (!requestEx(&key0, true) || !key0.vResult.getBool()) {
        logined = false;
        return false;
    }
    TRWispCloudLogin v110;
    {
        Settings s = copySettings();
        // With socialLogin set, the token takes the password's place; either is encrypted before
        // it is sent, and a null one counts as an empty text.
        const char* secret = common->socialLogin ? common->socialLoginToken.get() : s.pwd.get();
        drelcrypto::rsa cipher;
        v110.vId = s.uid.get();
        v110.vPwd = cipher.encryptStr(secret != nullptr ? secret : "", key0.vPublicKey.get());
        v110.vClientVersion = s.clientVersion.get();
        v110.vSocialLogin = static_cast<bool>(common->socialLogin);
    }
    logined = requestEx(&v110, true) && v110.vResult.getBool();
    return logined;
}

// ---- reset ----

void Network::resetLocked() {
    if (connected && sock != nullptr)
        sock->disconnect();
    connected = false;
    logined = false;
    delete sock;
    sock = new Socket();
    requiredUpdateClientIdentity = true;
}

void Network::setIdleMode() {
    blocking lock(this);
    resetLocked();
}

// ---- retrying senders ----

namespace {

bool attempt(TR* tr, Network* net, bool autoLogin, ExchangeFailure* failure) {
    ExchangeFailure last = ExchangeFailure::notSent;
    if (tr != nullptr && net != nullptr && sendable(tr)) {
        for (int i = 0; i < Network::requestAttempts; ++i) {
            if (net->request(tr, autoLogin, true, &last)) {
                last = ExchangeFailure::none;
                break;
            }
            // The request went out whole and its reply did not come in time
            // or was malformed: the appliance may carry it out or have done
            // so, so it is never sent again. The connection is reset already.
            if (last == ExchangeFailure::replyTimedOut || last == ExchangeFailure::malformedReply)
                break;
            // A cursor that moved once must not move twice.
            if (last == ExchangeFailure::connectionLost && tr->movesCursor())
                break;
            pause(net->getTimings().retryPauseMs);
            net->setIdleMode();
        }
    }
    if (failure != nullptr)
        *failure = last;
    return last == ExchangeFailure::none;
}

} // namespace

bool tryRequest(TR* tr, Network* net, ExchangeFailure* failure) { return attempt(tr, net, true, failure); }

bool tryRequestNonLogin(TR* tr, Network* net, ExchangeFailure* failure) {
    return attempt(tr, net, false, failure);
}

} // namespace drelTransfer
