/*
 * Turns a message's fields into a framed request or reply and back. A frame is a four-byte
 * big-endian length that counts the whole frame, a four-byte code and a payload that may be
 * enciphered. Sending codes the fields behind a blank header, enciphers them and fills in the
 * header last; receiving deciphers the payload and hands it to the fields in list order. The same
 * steps serve a caller's FrameBuffer or the message's own Packet. An enciphered payload needs its
 * key set beforehand.
 */
#include "TR.h"

#include <cstring>

#include "FieldWalker.h"

namespace drelTransfer {

// ---- Packet ----

Packet::Packet() : packetSize(0), cmd{0, 0, 0, 0} {}

// The code must have four readable bytes; no terminator is copied. A 20-byte payload gives
// packetSize 28, and a null or empty one gives 8, the bare header.
void Packet::generatePacket(const char* code, byte* buf, size_t length) {
    data.clear();
    memcpy(cmd, code, sizeof(cmd));
    if (buf != nullptr && length > 0) {
        data.setPacketData(buf, length, true);
        packetSize = static_cast<INT32>(length + 8);
    } else {
        packetSize = 8;
    }
}

// The caller owns the returned array. Its length word comes from packetSize, not from the payload,
// so a packet whose building failed yields eight bytes with a length word of 0.
olvo::byteArr* Packet::getPacket() {
    size_t payload = data.size() > 0 ? static_cast<size_t>(data.size()) : 0;
    olvo::byteArr* frame = new olvo::byteArr(8 + payload);
    uint32_t size = static_cast<uint32_t>(packetSize);
    frame->buffer[0] = static_cast<byte>(size >> 24);
    frame->buffer[1] = static_cast<byte>(size >> 16);
    frame->buffer[2] = static_cast<byte>(size >> 8);
    frame->buffer[3] = static_cast<byte>(size);
    memcpy(frame->buffer + 4, cmd, sizeof(cmd));
    if (payload > 0)
        memcpy(frame->buffer + 8, data.get(), payload);
    return frame;
}

bool Packet::setPacket(byte* buf, size_t length, bool checkValid) {
    (void)checkValid;
    data.clear();
    if (buf == nullptr || length < 4) {
        packetSize = 0;
        return false;
    }
    // Widening to unsigned keeps the shift by 24 defined for bytes of 0x80 and above. Such a
    // length turns negative here and is refused by the test against 8.
    packetSize = static_cast<INT32>((static_cast<uint32_t>(buf[0]) << 24) | (static_cast<uint32_t>(buf[1]) << 16) |
                                    (static_cast<uint32_t>(buf[2]) << 8) | static_cast<uint32_t>(buf[3]));
    // The header must be there before the code is read.
    if (length < 8 || packetSize < 8 || static_cast<size_t>(packetSize) != length)
        return false;
    memcpy(cmd, buf + 4, sizeof(cmd));
    return data.setPacketData(buf + 8, length - 8, true);
}

PacketData* Packet::getData(int dataCount) {
    data.dataCount = dataCount;
    return &data;
}

char* Packet::getCmd() {
    // cmd has no terminator, so the text is kept in strCmd; the next call replaces it.
    strCmd = olvo::string(cmd, sizeof(cmd));
    return strCmd.get();
}

// ---- TR ----

TR::TR(const char* code, bool encReq, bool encRes)
    : encryptedReq(encReq),
      encryptedRes(encRes),
      recordSet(false),
      packet(new Packet()),
      clientAddress("127.0.0.1"),
      forServer(false),
      cmd(code),
      securityKey{},
      keySet(false) {}

TR::~TR() {
    if (!forServer)
        olvo::safeDelete(packet);
}

void TR::setRecord() { recordSet = true; }

void TR::setSecurityKey(const char* key) {
    // The bounded count never reads past securityKeyLength, so a key of exactly that length needs
    // no terminator. A shorter one counts as no key.
    setSecurityKey(reinterpret_cast<const byte*>(key), key == nullptr ? 0 : strnlen(key, securityKeyLength));
}

void TR::setSecurityKey(const byte* key, size_t length) {
    // The received payload is keyed again at its next decipherment: a
    // payload keeps the key it was first given.
    packet->data.isSetKey = false;
    // A null or short key erases the previous one instead of leaving it in force; a longer key is
    // cut to securityKeyLength.
    if (key == nullptr || length < securityKeyLength) {
        memset(securityKey, 0, sizeof(securityKey));
        keySet = false;
        return;
    }
    memcpy(securityKey, key, securityKeyLength);
    keySet = true;
}

// The first null ends the list: a, b, null, c adds only a and b.
void TR::append(olvo::vector<Var*, false>& list, std::initializer_list<Var*> vars) {
    for (Var* var : vars) {
        if (var == nullptr)
            break;
        list.add(var);
    }
}

namespace {

void putLengthWord(byte* at, uint32_t n) {
    at[0] = static_cast<byte>(n >> 24);
    at[1] = static_cast<byte>(n >> 16);
    at[2] = static_cast<byte>(n >> 8);
    at[3] = static_cast<byte>(n);
}

uint32_t lengthWord(const byte* at) {
    return (static_cast<uint32_t>(at[0]) << 24) | (static_cast<uint32_t>(at[1]) << 16) |
           (static_cast<uint32_t>(at[2]) << 8) | static_cast<uint32_t>(at[3]);
}

} // namespace

// The frame is sized once: header, the fields' codings and room for the
// cipher's fill bytes; then the fields are written into it and the payload
// enciphered where it lies.
bool TR::fieldsToFrame(olvo::vector<Var*, false>& fields, bool encrypted, FrameBuffer& frame) {
    // The field lists are filled on first use, as recordSet starts out false.
    if (!recordSet)
        setRecord();
    // Filling up to whole 16-byte blocks adds at most 15 bytes. Fields of 20 bytes encipher to 32,
    // making a frame of 40, within the 43 reserved.
    size_t room = 8 + (encrypted ? 15 : 0);
    olvo::vectPos pos = fields.getFirstPos();
    while (pos != nullptr) {
        Var* field = fields.getNext(&pos);
        if (field != nullptr)
            room += field->codedSize();
    }
    frame.clear();
    if (!frame.reserve(room) || frame.extend(8) == nullptr)
        return false;
    PacketData payload(static_cast<int>(fields.getCount()));
    payload.bind(&frame, 8);
    pos = fields.getFirstPos();
    while (pos != nullptr) {
        Var* field = fields.getNext(&pos);
        if (field != nullptr)
            field->genPacket(&payload);
    }
    // A payload that lacks bytes is never sent. An empty payload stays
    // empty when enciphered.
    if (payload.failed() || (encrypted && payload.size() > 0 &&
                             !payload.encrypt(keySet ? securityKey : nullptr, keySet ? securityKeyLength : 0))) {
        frame.clear();
        return false;
    }
    // Written after enciphering because the fill changes the size; a frame of 40 bytes gets 0, 0,
    // 0, 40.
    putLengthWord(frame.data(), static_cast<uint32_t>(frame.size()));
    memcpy(frame.data() + 4, cmd.get(), 4);
    return true;
}

bool TR::fieldsToPacket(olvo::vector<Var*, false>& fields, bool encrypted) {
    FrameBuffer frame;
    if (!fieldsToFrame(fields, encrypted, frame)) {
        packet->generatePacket(cmd.get(), nullptr, 0);
        // generatePacket has just set 8, the size of a valid empty message; 0 marks the packet as
        // failed, so this must follow it.
        packet->packetSize = 0;
        return false;
    }
    packet->generatePacket(cmd.get(), frame.data() + 8, frame.size() - 8);
    return true;
}

bool TR::payloadToFields(olvo::vector<Var*, false>& fields, bool encrypted, PacketData* payload) {
    if (!recordSet)
        setRecord();
    payload->dataCount = static_cast<int>(fields.getCount());
    // With no fields there is nothing to decipher, so such a message needs no key. False means
    // decipherment failed and the fields were not touched.
    if (encrypted && fields.getCount() > 0 &&
        !payload->decrypt(keySet ? securityKey : nullptr, keySet ? securityKeyLength : 0))
        return false;
    payload->prepareExtract();
    olvo::vectPos pos = fields.getFirstPos();
    while (pos != nullptr) {
        Var* field = fields.getNext(&pos);
        if (field != nullptr)
            field->setData(payload);
    }
    return true;
}

bool TR::packetToFields(olvo::vector<Var*, false>& fields, bool encrypted) {
    return payloadToFields(fields, encrypted, packet->getData(static_cast<int>(fields.getCount())));
}

bool TR::buildRequestFrame(FrameBuffer& frame) {
    if (!requestFits()) {
        frame.clear();
        return false;
    }
    return fieldsToFrame(req, encryptedReq, frame);
}

bool TR::readResponseFrame(FrameBuffer& frame) {
    // Packet::setPacket's checks; the received bytes are read where they are.
    packet->data.clear();
    size_t length = frame.size();
    // Stays unbound when the length word disagrees with the bytes received, so none of them reach
    // the fields.
    PacketData payload;
    if (length < 4) {
        packet->packetSize = 0;
    } else {
        packet->packetSize = static_cast<INT32>(lengthWord(frame.data()));
        if (length >= 8 && packet->packetSize >= 8 && static_cast<size_t>(packet->packetSize) == length) {
            memcpy(packet->cmd, frame.data() + 4, sizeof(packet->cmd));
            payload.bind(&frame, 8);
        }
    }
    return payloadToFields(res, encryptedRes, &payload);
}

// Returns null for a sound reply, otherwise a fixed text naming the flaw. The walker deciphers
// copies of blocks, so the frame is still as received when readResponseFrame reads it afterwards.
const char* TR::malformedReply(const FrameBuffer& frame) {
    if (!recordSet)
        setRecord();
    size_t length = frame.size();
    if (length < 8 || lengthWord(frame.data()) != length)
        return "a frame shorter than its header or than its length word";
    if (memcmp(frame.data() + 4, cmd.get(), 4) != 0)
        return "the code of another request";
    const byte* payload = frame.data() + 8;
    size_t size = length - 8;
    // The same condition under which payloadToFields deciphers. Without fields the payload is
    // judged as plain, and a single byte in it is already too much.
    bool enciphered = encryptedRes && res.getCount() > 0;
    if (enciphered && !keySet)
        return nullptr;   // reading it fails on its own; the stream is sound
    // FieldWalker relies on whole blocks when it deciphers around a position.
    if (enciphered && size % 16 != 0)
        return "an enciphered payload that is not whole cipher blocks";
    // A payload may end between any two fields (the fields after it read
    // as their empty values), but never inside one, and nothing but the
    // cipher's fill may follow the last field.
    FieldWalker walker(payload, size, enciphered ? securityKey : nullptr);
    olvo::vectPos pos = res.getFirstPos();
    while (pos != nullptr) {
        Var* field = res.getNext(&pos);
        if (field == nullptr)
            continue;
        // Asked before each field, since the payload may stop here. After a four-byte number and a
        // text of three bytes with its two-byte length, an enciphered block of 16 has 7 bytes
        // left; if all are zero they pass as fill, while a plain payload with 7 bytes left goes on
        // to the next field.
        if (walker.onlyFillLeft())
            return nullptr;
        field->walk(walker);
        if (walker.cut())
            return "a field that runs past the end of the frame";
    }
    if (!walker.onlyFillLeft())
        return "bytes after the last field";
    return nullptr;
}

// Checks every request field before any is coded, so a refusal leaves no half-built frame.
bool TR::requestFits() {
    if (!recordSet)
        setRecord();
    olvo::vectPos pos = req.getFirstPos();
    while (pos != nullptr) {
        Var* field = req.getNext(&pos);
        if (field != nullptr && !field->fits())
            return false;
    }
    return true;
}

bool TR::req2Packet() {
    // A text the coding would send empty or cut never goes out.
    if (!requestFits()) {
        packet->generatePacket(cmd.get(), nullptr, 0);
        packet->packetSize = 0;
        return false;
    }
    return fieldsToPacket(req, encryptedReq);
}

bool TR::packet2Res() { return packetToFields(res, encryptedRes); }

// This and packet2Req are the answering side's counterparts of req2Packet and packet2Res.
bool TR::res2Packet() { return fieldsToPacket(res, encryptedRes); }

bool TR::packet2Req() { return packetToFields(req, encryptedReq); }

// ---- TRBase ----

TRBase::TRBase(const char* code, bool encReq, bool encRes) : TR(code, encReq, encRes) {
    // Until a reply is read into them, these two report a failed connection.
    vResult = false;
    vResultText = "Can't connect with the server";
}

void TRBase::setRecord() {
    // Sets recordSet; without it the callers that test the flag would rebuild the lists at every
    // use.
    TR::setRecord();
    resetReq();
    resetRes();
    setRes(&vResult, &vResultText, nullptr);
}

} // namespace drelTransfer
