// Frames and the base of every message class.
//
// Frame (both directions):
//   0  4  total length, the 8 header bytes included, big-endian
//   4  4  command code, four ASCII characters, no terminator
//   8     payload: the message's fields in list order, enciphered as a whole
//         when the message's flag for that direction is set
// A message without fields for a direction travels as an 8-byte frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "FrameBuffer.h"
#include "PacketData.h"
#include "Var.h"
#include "olvo/array.h"
#include "olvo/list.h"
#include "olvo/socket.h"
#include "olvo/string.h"

namespace drelTransfer {

class Packet {
public:
    Packet();
    virtual ~Packet() {}

    Packet(const Packet&) = delete;
    Packet& operator=(const Packet&) = delete;

    // The frame of cmd (4 code bytes) with a copy of length payload bytes.
    void generatePacket(const char* cmd, byte* buf, size_t length);
    // The frame bytes: length word, code, payload. The caller deletes it.
    olvo::byteArr* getPacket();
    // Parses a received frame of length bytes. Refuses (false, empty
    // payload) a frame shorter than its header or whose length word is
    // below 8 or differs from length.
    bool setPacket(byte* buf, size_t length, bool checkValid);
    INT32 getPacketSize() { return packetSize; }
    PacketData* getData(int dataCount);
    // The code as a terminated text, kept until the next call.
    char* getCmd();
    void encrypt(const char* securityKey) { data.encrypt(securityKey); }
    void decrypt(const char* securityKey) { data.decrypt(securityKey); }

    INT32 packetSize;
    char cmd[4];
    PacketData data;
    olvo::string strCmd;
};

class TR {
public:
    // The socket of a stand-alone exchange.
    typedef olvo::_tempSock<olvo::nullType> socks;
    // The bound of a stand-alone exchange's wait for its response, and the
    // largest response frame it takes.
    static constexpr long standaloneLimitMs = 180000;
    static constexpr uint32_t standaloneMaxFrame = 4u * 1024u * 1024u;

    TR(const char* cmd, bool encryptedReq, bool encryptedRes);
    virtual ~TR();

    TR(const TR&) = delete;
    TR& operator=(const TR&) = delete;

    // The message's display text.
    virtual const char* name() = 0;
    // Builds the field lists; the base version only marks them built.
    virtual void setRecord();
    // Whether the appliance moves a listing's cursor when it carries the
    // request out (the next-entry requests of the paged listings): sent
    // again after it went out whole, it would skip an entry, so it is sent
    // once only.
    virtual bool movesCursor() const { return false; }

    // The connection's 16-byte security key for this message's payloads.
    // The text form takes the first 16 characters of a text; the byte form
    // the first 16 bytes of a buffer of length bytes (a byte may be 0). A key
    // of fewer than 16 bytes leaves the message without a key, and an
    // enciphered payload then cannot be built or read.
    void setSecurityKey(const char* securityKey);
    void setSecurityKey(const byte* securityKey, size_t length);
    bool hasSecurityKey() const { return keySet; }

    // Append fields, in argument order, up to a null pointer that ends the
    // list: setReq(&vPath, &vSessionId, nullptr).
    template <class... Fields>
    void setReq(Var* var, Fields... more) { append(req, {var, more...}); }
    template <class... Fields>
    void setRes(Var* var, Fields... more) { append(res, {var, more...}); }
    void resetReq() { req.removeAll(); }
    void resetRes() { res.removeAll(); }

    // Whether every request field's coding carries its value whole (no text
    // longer than PacketData::maxTextLength). Builds the field lists.
    bool requestFits();
    // Request fields to frame. False, with an empty frame, when a request
    // field does not fit its coding (requestFits) or an enciphered request
    // cannot be enciphered (no key).
    bool req2Packet();
    // Frame to response fields. False when an enciphered response cannot be
    // deciphered; the fields then keep their values.
    bool packet2Res();
    // The appliance's side of the same: response fields to frame, frame to
    // request fields.
    bool res2Packet();
    bool packet2Req();

    // What a connection sends and reads, without the copies through packet:
    // the request frame built in frame (emptied first; the bytes req2Packet
    // would give), and the response fields read from the received frame
    // that frame holds, its whole length, which is deciphered in place (as
    // packet->setPacket and packet2Res would read it: a frame setPacket
    // refuses reads as an empty payload). False as req2Packet and packet2Res.
    bool buildRequestFrame(FrameBuffer& frame);
    bool readResponseFrame(FrameBuffer& frame);
    // Whether the received frame that frame holds (its whole length) is a
    // reply to this message that carries its response fields whole, checked
    // without reading them (FieldWalker), before the connection is given
    // up. Null when it is; else what is wrong with it (static text). A
    // payload may end between any two of its fields: the missing ones read
    // as their empty values (a refusal often carries its result and text
    // alone). A reply is malformed when its header is short or its length
    // word is not its length, when its code is not this message's, when an
    // enciphered payload is not whole cipher blocks, when a field runs past
    // the end of the payload, or when bytes follow the last field (in an
    // enciphered payload: anything but fewer than 16 zero bytes, the
    // cipher's fill, which is never taken for a field).
    const char* malformedReply(const FrameBuffer& frame);
    // Where a connection leaves the response frame of a message that is read
    // only once the connection is free again, so that another exchange can
    // go out while this answer is deciphered and copied out. The frame and
    // the connection's receive buffer trade places: nothing is copied and
    // both buffers are kept. Null (the default): the answer is read at
    // once, while the connection is held.
    FrameBuffer* replyFrame = nullptr;
    // Set by a connection once this message's own request frame has gone
    // out whole, on any attempt (never cleared by it): the appliance may
    // have carried the request out, whatever became of the answer.
    bool requestSent = false;

    // A stand-alone exchange over a connected socket of the caller's, with
    // the key set on the message: the request frame goes out whole, the
    // response frame (exactly its length word's worth) is awaited at most
    // limitMs and the response fields are read from it. False when there is
    // no socket, the frame cannot be built or sent, the peer closes or
    // fails, the length word is above standaloneMaxFrame, the wait runs out
    // or the reply is malformed (malformedReply); the response fields then
    // keep their values.
    bool request(socks* sock, long limitMs = standaloneLimitMs);

    bool encryptedReq;
    bool encryptedRes;
    bool recordSet;
    Packet* packet;
    const char* clientAddress;
    olvo::vector<Var*, false> req;
    olvo::vector<Var*, false> res;
    bool forServer;
    olvo::string cmd;
    byte securityKey[securityKeyLength];

private:
    bool keySet;

    static void append(olvo::vector<Var*, false>& list, std::initializer_list<Var*> vars);
    bool fieldsToPacket(olvo::vector<Var*, false>& fields, bool encrypted);
    bool packetToFields(olvo::vector<Var*, false>& fields, bool encrypted);
    bool fieldsToFrame(olvo::vector<Var*, false>& fields, bool encrypted, FrameBuffer& frame);
    bool payloadToFields(olvo::vector<Var*, false>& fields, bool encrypted, PacketData* payload);
};

// A message whose response begins with vResult and vResultText, preset to
// false and "Can't connect with the server" until a response is read.
class TRBase : public TR {
public:
    TRBase(const char* cmd, bool encryptedReq, bool encryptedRes);
    ~TRBase() override {}

    void setRecord() override;

    VarBool vResult;
    VarText vResultText;
};

} // namespace drelTransfer
