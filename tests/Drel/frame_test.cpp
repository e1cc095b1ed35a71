// Frames and the message base: framing requests, reading responses, the
// encryption flags and the presets of a response that never came.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TR.h"
#include "TRs.h"
#include "wire.h"

using namespace drelTransfer;
using wire::Bytes;
using wire::hex;

namespace {

// Holds 17 bytes with its terminating zero. Calls that take a C string pass it whole, while
// keyBytes copies just the first 16, the size of an AES-128 key, for the independent cipher.
const char kKey[] = "0123456789ABCDEF";

Bytes keyBytes() { return Bytes(kKey, kKey + 16); }

// A message whose fields the test chooses, encrypted both ways.
class TestMessage : public TR {
public:
    TestMessage() : TR("TEST", true, true), records(0) {}
    const char* name() override { return "Test"; }
    void setRecord() override {
        TR::setRecord();
        // Counts how often the field lists are built. TR::setRecord adds no field of its own here:
        // the frames checked below begin with vA, and the answers begin with vC.
        ++records;
        setReq(&vA, &vB, nullptr);
        setRes(&vC, nullptr);
    }

    VarText vA;
    VarInt vB;
    VarLong vC;
    int records;
};

// The same without response fields.
class NoAnswer : public TR {
public:
    // Flagged encrypted both ways but without a setRecord of its own, so its response list stays
    // empty.
    NoAnswer() : TR("NANS", true, true) {}
    const char* name() override { return "NoAnswer"; }
};

TEST(Packet, SetPacketRefusesMalformedFrames) {
    struct Case {
        const char* what;
        Bytes frame;
        bool accepted;
        Bytes payload;
    };
    // The length word counts the whole frame, itself included: 4 bytes of length, 4 of code and 2
    // of payload make 00 00 00 0A. It must equal the bytes handed over and be at least 8, which is
    // why the frames of 4 and 6 bytes fail although their length words agree with their sizes.
    const std::vector<Case> cases = {
        {"well formed", hex("00 00 00 0A 4C 50 30 32 00 03"), true, hex("00 03")},
        {"header only", hex("00 00 00 08 4C 50 30 31"), true, Bytes()},
        {"length word 13 on 12 bytes", hex("00 00 00 0D 4C 50 30 32 00 00 00 00"), false, Bytes()},
        {"length word 11 on 12 bytes", hex("00 00 00 0B 4C 50 30 32 00 00 00 00"), false, Bytes()},
        {"length word 4 on 4 bytes", hex("00 00 00 04"), false, Bytes()},
        {"length word 6 on 6 bytes", hex("00 00 00 06 4C 50"), false, Bytes()},
        {"three bytes", hex("00 00 00"), false, Bytes()},
        {"nothing", Bytes(), false, Bytes()},
        {"negative length word", hex("FF FF FF F8 4C 50 30 31"), false, Bytes()},
    };
    for (const Case& c : cases) {
        // Exact-size heap block: a read past the frame is caught by the sanitizer.
        std::unique_ptr<unsigned char[]> exact(new unsigned char[c.frame.size()]);
        // An empty vector may return a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (!c.frame.empty())
            memcpy(exact.get(), c.frame.data(), c.frame.size());
        Packet packet;
        Bytes old = hex("01 02 03");
        // Gives the packet a payload beforehand. The empty payload expected after a refusal then
        // shows that setPacket drops the old bytes, not merely that it stored nothing new.
        packet.data.setPacketData(old.data(), old.size(), true);
        EXPECT_EQ(packet.setPacket(exact.get(), c.frame.size(), true), c.accepted) << c.what;
        EXPECT_EQ(wire::payloadOf(packet.data), c.payload) << c.what;
        // The code is compared for accepted frames alone, because begin() + 8 would lie past the
        // end of the shortest refused ones.
        if (c.accepted) {
            EXPECT_EQ(static_cast<size_t>(packet.getPacketSize()), c.frame.size()) << c.what;
            EXPECT_EQ(std::string(packet.getCmd()), std::string(c.frame.begin() + 4, c.frame.begin() + 8)) << c.what;
        }
    }
}

TEST(Packet, GeneratePacketAndGetPacket) {
    Packet packet;
    EXPECT_STREQ(packet.getCmd(), "");
    unsigned char payload[2] = {0x00, 0x03};
    packet.generatePacket("LP02", payload, 2);
    // getPacket returns an object the caller has to delete, so each result goes into a unique_ptr.
    std::unique_ptr<olvo::byteArr> frame(packet.getPacket());
    EXPECT_EQ(Bytes(frame->buffer, frame->buffer + frame->length), hex("00 00 00 0A 4C 50 30 32 00 03"));
    // A length of 0 with a non-null pointer gives the bare header. The two payload bytes of the
    // previous call must not reappear in the reused packet.
    packet.generatePacket("LP01", payload, 0);
    frame.reset(packet.getPacket());
    EXPECT_EQ(Bytes(frame->buffer, frame->buffer + frame->length), hex("00 00 00 08 4C 50 30 31"));
    EXPECT_STREQ(packet.getCmd(), "LP01");
}

TEST(Message, ZeroFieldRequestsAreTheHeaderAlone) {
    struct Case {
        const char* what;
        std::unique_ptr<TR> msg;
        Bytes frame;
    };
    // The cases are pushed one by one because a unique_ptr can't be copied out of an initializer
    // list.
    std::vector<Case> cases;
    cases.push_back({"LP01", std::unique_ptr<TR>(new TRGetLockPolicyCount()), hex("00 00 00 08 4C 50 30 31")});
    cases.push_back({"FH02", std::unique_ptr<TR>(new TRGetNextFileHistory()), hex("00 00 00 08 46 48 30 32")});
    cases.push_back({"SC01", std::unique_ptr<TR>(new TRGetServerConfiguration()), hex("00 00 00 08 53 43 30 31")});
    // Flagged encrypted, without and with a key: still the header alone.
    cases.push_back({"KEY0 without key", std::unique_ptr<TR>(new TRGetPublicKey()), hex("00 00 00 08 4B 45 59 30")});
    cases.push_back({"KEY0 with key", std::unique_ptr<TR>(new TRGetPublicKey()), hex("00 00 00 08 4B 45 59 30")});
    // back() is the case pushed just before, so this line has to stay between that push and the
    // next one.
    cases.back().msg->setSecurityKey(kKey);
    cases.push_back({"KSSM", std::unique_ptr<TR>(new TRSettleSetupKestaMode()), hex("00 00 00 08 4B 53 53 4D")});
    for (Case& c : cases)
        EXPECT_EQ(wire::requestFrame(*c.msg), c.frame) << c.what;
}

TEST(Message, RecordsAreBuiltOnceAndFramesEachTime) {
    TestMessage msg;
    msg.encryptedReq = false;
    msg.vA = "x";
    msg.vB = static_cast<short>(1);
    Bytes first = wire::requestFrame(msg);
    // The record list holds the addresses of the fields, so a new value shows up in the next frame
    // without the list being built again.
    msg.vB = static_cast<short>(2);
    Bytes second = wire::requestFrame(msg);
    EXPECT_EQ(msg.records, 1);
    EXPECT_EQ(first, hex("00 00 00 0D 54 45 53 54 00 01 78 00 01"));
    EXPECT_EQ(second, hex("00 00 00 0D 54 45 53 54 00 01 78 00 02"));
    // setReq appends, so running setRecord for the second frame as well would leave four entries
    // here and send each field twice.
    EXPECT_EQ(msg.req.getCount(), 2u);
}

TEST(Message, SetReqAppendsInArgumentOrderUpToNull) {
    TestMessage msg;
    VarText a, b, c, after;
    msg.setReq(&c, nullptr);
    // The first nullptr ends the argument list, so after is never looked at. The earlier call's
    // entry stays in front, which gives the order c, a, b.
    msg.setReq(&a, &b, nullptr, &after);
    ASSERT_EQ(msg.req.getCount(), 3u);
    EXPECT_EQ(msg.req.getAt(0), &c);
    EXPECT_EQ(msg.req.getAt(1), &a);
    EXPECT_EQ(msg.req.getAt(2), &b);
    msg.resetReq();
    EXPECT_EQ(msg.req.getCount(), 0u);
}

TEST(Message, EncryptedRequestIsTheCipherOfTheFields) {
    TestMessage msg;
    msg.vA = "abc";
    msg.vB = static_cast<short>(-2);
    msg.setSecurityKey(kKey);
    Bytes frame = wire::requestFrame(msg);
    Bytes plain = hex("00 03 61 62 63 FF FE");
    Bytes cipher = wire::aesEcb(keyBytes(), plain, true);
    // The fields take 2 + 3 + 2 = 7 bytes and are zero-padded to one block of 16. With the clear
    // 8-byte header that makes 24, the 0x18 of the length word, which thus counts the enciphered
    // size and not the plain one.
    EXPECT_EQ(frame, wire::cat({hex("00 00 00 18 54 45 53 54"), cipher}));

    // A new key applies to the next framing of the same message.
    msg.setSecurityKey("FEDCBA9876543210");
    Bytes again = wire::requestFrame(msg);
    const char* other = "FEDCBA9876543210";
    EXPECT_EQ(again, wire::cat({hex("00 00 00 18 54 45 53 54"), wire::aesEcb(Bytes(other, other + 16), plain, true)}));
}

TEST(Message, EncryptedRequestWithoutKeyIsNotFramed) {
    struct Case {
        const char* what;
        const char* key;
    };
    // A key of ten characters counts as no key at all: hasSecurityKey stays false after it was
    // set.
    for (Case c : {Case{"no key", nullptr}, Case{"short key", "0123456789"}}) {
        TestMessage msg;
        msg.vA = "secret";
        if (c.key != nullptr)
            msg.setSecurityKey(c.key);
        EXPECT_FALSE(msg.req2Packet()) << c.what;
        EXPECT_FALSE(msg.hasSecurityKey()) << c.what;
        // The packet has to stay empty as well, so that a caller who overlooks the false result
        // has no frame with the text in clear to send.
        EXPECT_EQ(msg.packet->getPacketSize(), 0) << c.what;
        EXPECT_EQ(msg.packet->data.size(), 0) << c.what;
    }
}

// A message with a text inside a group, as list entries carry them.
class GroupMessage : public TR {
public:
    struct Entry : public VarStruct {
        Entry() { addVar(&vName, "name"); }
        VarText vName;
    };
    // Unencrypted, so that the bytes of a text can be searched for in the finished frame.
    GroupMessage() : TR("GRPM", false, false) {}
    const char* name() override { return "Group"; }
    void setRecord() override {
        TR::setRecord();
        setReq(&vEntry, &vList, nullptr);
    }
    Entry vEntry;
    VarArray<Entry> vList;
};

// A text field's length word is read as signed 16 bits: 32,767 bytes
// travel whole, anything longer would go out empty or cut and is refused,
// in a plain field and inside a group or list alike.
TEST(Message, ATextTooLongForItsFieldIsNeverFramed) {
    struct Case {
        size_t length;
        bool fits;
    };
    // 32,767 is 7F FF, the largest positive value of the length word. 32,768 would be 80 00 and
    // read back as negative, and 70,000 keeps only its low 16 bits, 4,464, so the reader would
    // stop far too early.
    const std::vector<Case> cases = {{32767, true}, {32768, false}, {70000, false}};
    for (const Case& c : cases) {
        const std::string text(c.length, 'n');
        for (int where = 0; where < 3; ++where) {
            SCOPED_TRACE(std::to_string(c.length) + (where == 0 ? " plain" : where == 1 ? " in a group" : " in a list"));
            TestMessage plain;
            plain.encryptedReq = false;
            GroupMessage group;
            TR* msg = &plain;
            if (where == 0) {
                plain.vA = text.c_str();
            } else {
                msg = &group;
                if (where == 1) {
                    group.vEntry.vName = text.c_str();
                } else {
                    // The long text goes into the second entry, behind one whose name is unset, so
                    // a check that stops at the first entry would miss it.
                    group.vList.add(new GroupMessage::Entry());
                    GroupMessage::Entry* last = new GroupMessage::Entry();
                    last->vName = text.c_str();
                    group.vList.add(last);
                }
            }
            // Asked before anything has framed the message, so requestFits can't rely on an
            // earlier req2Packet having built the field list.
            EXPECT_EQ(msg->requestFits(), c.fits);
            EXPECT_EQ(msg->req2Packet(), c.fits);
            if (c.fits) {
                std::unique_ptr<olvo::byteArr> frame(msg->packet->getPacket());
                Bytes bytes(frame->buffer, frame->buffer + frame->length);
                Bytes coded = wire::cat({hex("7F FF"), Bytes(text.begin(), text.end())});
                // A search instead of a comparison of the whole frame lets one check serve all
                // three places, whose surrounding bytes differ.
                EXPECT_NE(std::search(bytes.begin(), bytes.end(), coded.begin(), coded.end()), bytes.end());
            } else {
                EXPECT_EQ(msg->packet->getPacketSize(), 0);
                EXPECT_EQ(msg->packet->data.size(), 0);
            }
        }
    }
}

TEST(Message, KeyBytesMayHoldZero) {
    const unsigned char key[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    TestMessage msg;
    msg.vA = "a";
    // The length is passed along because this key starts with a zero byte, and read as a C string
    // it would end before its first character.
    msg.setSecurityKey(key, sizeof(key));
    ASSERT_TRUE(msg.hasSecurityKey());
    Bytes frame = wire::requestFrame(msg);
    // The header is skipped because it travels in clear. vB was never set and is coded as 00 00
    // behind the one-byte text.
    EXPECT_EQ(Bytes(frame.begin() + 8, frame.end()), wire::aesEcb(Bytes(key, key + 16), hex("00 01 61 00 00"), true));
}

TEST(Message, EncryptedResponseIsDecipheredBeforeItsFieldsAreRead) {
    TestMessage msg;
    msg.setSecurityKey(kKey);
    // The four bytes are a big-endian 42, padded by aesEcb to a full block; the twelve zeros
    // behind the field don't make the answer fail.
    ASSERT_TRUE(wire::respond(msg, wire::aesEcb(keyBytes(), hex("00 00 00 2A"), true)));
    EXPECT_EQ(msg.vC.get(), 42);

    // Without a key, or with a ragged ciphertext, the response is refused and
    // the fields keep their values.
    TestMessage noKey;
    noKey.vC.set(7);
    // The frame itself is well formed, so setPacket accepts it and the refusal comes from
    // packet2Res. The 7 set beforehand shows that vC was not touched.
    EXPECT_FALSE(wire::respond(noKey, wire::aesEcb(keyBytes(), hex("00 00 00 2A"), true)));
    EXPECT_EQ(noKey.vC.get(), 7);

    TestMessage ragged;
    ragged.setSecurityKey(kKey);
    ragged.vC.set(7);
    // Five bytes are no multiple of the 16-byte block, so there is nothing that could be
    // deciphered even with a valid key.
    EXPECT_FALSE(wire::respond(ragged, hex("00 00 00 2A 01")));
    EXPECT_EQ(ragged.vC.get(), 7);
}

TEST(Message, EmptyResponseListIsNotDeciphered) {
    NoAnswer msg;
    // Three bytes are no whole block and no key is set, either of which fails a message that has
    // response fields. With none to read, the payload is ignored and the call succeeds.
    EXPECT_TRUE(wire::respond(msg, hex("01 02 03")));
}

TEST(Message, FailedExchangeKeepsTheBasePresets) {
    TRReportClientIdentity msg;
    EXPECT_FALSE(msg.vResult.getBool());
    EXPECT_STREQ(msg.vResultText.get(), "Can't connect with the server");
    // A frame that is refused leaves them as well.
    Bytes bad = hex("00 00 00 09 52 43 49 44");
    EXPECT_FALSE(msg.packet->setPacket(bad.data(), bad.size(), true));
    EXPECT_FALSE(msg.vResult.getBool());
    EXPECT_STREQ(msg.vResultText.get(), "Can't connect with the server");
}

TEST(Message, ResponseShorterThanItsFieldsLeavesTheRestEmpty) {
    TRLogin login;
    // Old values are put in first, so that the empty ones found below prove that fields beyond the
    // end of the answer are overwritten and don't keep what they had.
    login.vUUID = "stale";
    login.vRunningMode = static_cast<short>(9);
    login.setSecurityKey(kKey);
    // The plain answer is the result, sent as the text "1", and the text "ok": 7 bytes. Padding to
    // 16 adds nine zeros, from which the next fields are read until they run out.
    ASSERT_TRUE(wire::respond(login, wire::aesEcb(keyBytes(), hex("00 01 31 00 02 6F 6B"), true)));
    EXPECT_TRUE(login.vResult.getBool());
    EXPECT_STREQ(login.vResultText.get(), "ok");
    // The padding zeros read as empty texts, the rest as nothing at all.
    EXPECT_STREQ(login.vUUID.get(), "");
    EXPECT_FALSE(login.vEncryptFileImageTransfer.getBool());
    EXPECT_FALSE(login.vIsAdministrator.getBool());
    EXPECT_EQ(login.vOrganizationFolderCreationProhibitionDepth.get(), 0);
    EXPECT_EQ(login.vRunningMode.get(), 0);
}

TEST(Message, AppliancesSideMirrorsTheClient) {
    TRLockFile appliance;
    appliance.vResult = true;
    appliance.vResultText = "";
    appliance.vOwner = "Alice(alice)";
    appliance.vLockResult = static_cast<short>(1);
    appliance.vAccessFile = false;
    ASSERT_TRUE(appliance.res2Packet());
    std::unique_ptr<olvo::byteArr> frame(appliance.packet->getPacket());

    // A fresh object that shares nothing but the frame's bytes with the first, so the values
    // checked below must have travelled through the coding.
    TRLockFile client;
    ASSERT_TRUE(client.packet->setPacket(frame->buffer, frame->length, true));
    ASSERT_TRUE(client.packet2Res());
    EXPECT_TRUE(client.vResult.getBool());
    EXPECT_STREQ(client.vOwner.get(), "Alice(alice)");
    EXPECT_EQ(client.vLockResult.get(), 1);

    client.vDir = "/f";
    client.vSessionID = "S";
    // The client's packet still holds the response it has just read. req2Packet replaces it with
    // the request, so one object serves both directions in turn.
    ASSERT_TRUE(client.req2Packet());
    std::unique_ptr<olvo::byteArr> request(client.packet->getPacket());
    TRLockFile server;
    ASSERT_TRUE(server.packet->setPacket(request->buffer, request->length, true));
    ASSERT_TRUE(server.packet2Req());
    EXPECT_STREQ(server.vDir.get(), "/f");
    EXPECT_STREQ(server.vSessionID.get(), "S");
}

} // namespace

namespace {

// Puts a whole frame (code and payload) into the buffer as a connection
// receives it: over what an earlier frame left there.
void receive(FrameBuffer& into, const char* code, const Bytes& payload) {
    // The first four bytes only keep the place of the length word, which is written big-endian
    // once the total is known: a 16-byte payload gives 24, or 00 00 00 18.
    Bytes frame = wire::cat({hex("00 00 00 00"), Bytes(code, code + 4), payload});
    uint32_t n = static_cast<uint32_t>(frame.size());
    frame[0] = static_cast<uint8_t>(n >> 24);
    frame[1] = static_cast<uint8_t>(n >> 16);
    frame[2] = static_cast<uint8_t>(n >> 8);
    frame[3] = static_cast<uint8_t>(n);
    into.clear();
    // A failed ASSERT leaves this helper only; the calling test goes on.
    ASSERT_TRUE(into.append(frame.data(), frame.size()));
}

Bytes pattern(size_t n) {
    Bytes b(n);
    // The i >> 8 term makes neighbouring runs of 256 bytes differ: byte 0 is 0 and byte 256 is 1.
    // The sequence repeats after 65,536 bytes, so a shift by exactly that much would go unnoticed.
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    return b;
}

} // namespace

// One buffer for every request of a connection: an enciphered frame of a
// megabyte, then smaller ones, each exactly its own bytes.
TEST(Message, OneFrameBufferCarriesRequestsOfFallingSizes) {
    // Set before the messages are created, since each TRWriteFile is expected to be flagged
    // encrypted as soon as it exists.
    Common::instance()->encryptFileImageTransfer = true;
    Bytes data = pattern(1000000);
    FrameBuffer frame;
    for (size_t size : {data.size(), size_t(100000), size_t(3), size_t(0)}) {
        SCOPED_TRACE(size);
        TRWriteFile write;
        ASSERT_TRUE(write.encryptedReq);
        write.setSecurityKey(kKey);
        write.vHandle.set(0x100000005LL);
        write.vSessionId = "S";
        write.vBuffer.lend(data.data(), size);
        write.vBytesToWrite = static_cast<unsigned long>(size);
        ASSERT_TRUE(write.buildRequestFrame(frame));

        // The expected plain bytes: the handle with its low word first (5, then 1), the session
        // text, and eight zeros of a field left unset. That makes 19 bytes, followed by the data's
        // length word at 19 and vBytesToWrite at 23.
        Bytes plain = wire::cat({hex("00 00 00 05 00 00 00 01 00 01 53 00 00 00 00 00 00 00 00"),
                                 hex("00 00 00 00"), hex("00 00 00 00")});
        uint32_t n = static_cast<uint32_t>(size);
        for (int i = 0; i < 4; ++i) {
            plain[19 + i] = static_cast<uint8_t>(n >> (24 - 8 * i));
            plain[23 + i] = static_cast<uint8_t>(n >> (24 - 8 * i));
        }
        // The data goes in only after both counts are filled, because it pushes the second from
        // offset 23 to behind itself. For size 3 the tail reads 00 00 00 03, the three bytes, 00
        // 00 00 03.
        plain.insert(plain.begin() + 23, data.begin(), data.begin() + static_cast<long>(size));
        Bytes cipher = wire::aesEcb(keyBytes(), plain, true);
        Bytes head = hex("00 00 00 00 57 31 30 31");
        // For size 3 the plain bytes number 30, padded to 32, and the frame is 40 bytes; for the
        // full 1,000,000 it is 1,000,040.
        uint32_t total = static_cast<uint32_t>(8 + cipher.size());
        for (int i = 0; i < 4; ++i)
            head[i] = static_cast<uint8_t>(total >> (24 - 8 * i));
        EXPECT_EQ(frame.size(), total);
        EXPECT_TRUE(Bytes(frame.data(), frame.data() + frame.size()) == wire::cat({head, cipher}));
        // The copying way gives the same frame.
        EXPECT_TRUE(wire::requestFrame(write) == wire::cat({head, cipher}));
    }
    // The flag lives in a shared instance, so it is set back for the tests that run afterwards.
    Common::instance()->encryptFileImageTransfer = false;
}

// Responses deciphered where they were received: a small or refused one
// after a big one reads nothing of it.
TEST(Message, ResponsesReadInPlaceFromAReusedBufferShowOnlyTheirOwnBytes) {
    Common::instance()->encryptFileImageTransfer = true;
    FrameBuffer in;
    Bytes big = pattern(1048576);
    Bytes result = hex("00 01 31 00 00");
    auto answer = [&](const Bytes& data) {
        // Lays out result, length word at offset 5, data at 9 and the byte count in the last four
        // bytes. With three data bytes this is exactly 16, one block without padding.
        Bytes p = wire::cat({result, hex("00 00 00 00"), data, hex("00 00 00 00")});
        for (int i = 0; i < 4; ++i) {
            p[5 + i] = static_cast<uint8_t>(data.size() >> (24 - 8 * i));
            p[p.size() - 4 + i] = static_cast<uint8_t>(data.size() >> (24 - 8 * i));
        }
        return wire::aesEcb(keyBytes(), p, true);
    };
    struct Step {
        const char* what;
        Bytes payload;      // enciphered, as received
        bool frameOk;       // the frame as a whole is read
        Bytes expected;     // vBuffer's bytes
        bool result;
    };
    // A megabyte comes before every short answer, so leftovers in the buffer would show. The
    // result alone still succeeds, with its padding read as an empty block, while an empty payload
    // is read without error but leaves vResult false.
    const std::vector<Step> steps = {
        {"a megabyte", answer(big), true, big, true},
        {"three bytes", answer(hex("0A 0B 0C")), true, hex("0A 0B 0C"), true},
        {"another megabyte", answer(big), true, big, true},
        {"the result alone", wire::aesEcb(keyBytes(), result, true), true, Bytes(), true},
        {"another megabyte", answer(big), true, big, true},
        {"an empty payload", Bytes(), true, Bytes(), false},
    };
    Bytes sink(big.size());
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        // A new message for each step, so that its values can only come from this answer; the
        // input buffer and the sink are what is reused.
        TRReadFile read;
        read.setSecurityKey(kKey);
        read.vBuffer.receiveInto(sink.data(), sink.size());
        receive(in, "R101", s.payload);
        EXPECT_EQ(read.readResponseFrame(in), s.frameOk);
        EXPECT_EQ(read.vResult.getBool(), s.result);
        olvo::byteArrRef* got = read.vBuffer.get();
        // get() may return null when no data came, which counts as zero bytes here.
        Bytes have = got != nullptr ? Bytes(got->buffer, got->buffer + got->length) : Bytes();
        EXPECT_EQ(have.size(), s.expected.size());
        EXPECT_TRUE(have == s.expected);
        EXPECT_EQ(static_cast<size_t>(read.vBytesRead.get()), s.expected.size());
    }

    // A frame whose length word disagrees with its bytes reads as empty,
    // even where a megabyte lay before.
    receive(in, "R101", answer(big));
    // The true length is 1,048,600, or 00 10 00 18. Changing the last byte to 05 makes it 19 less
    // than the bytes present.
    in.data()[3] = 5;
    TRReadFile refused;
    refused.setSecurityKey(kKey);
    refused.vBytesRead.set(7);
    // Here the call returns true and the fields are overwritten with empty values: the 7 becomes 0
    // and the result text is emptied. A true result therefore doesn't prove that a usable answer
    // came; malformedReply tells the two apart.
    EXPECT_TRUE(refused.readResponseFrame(in));
    EXPECT_EQ(refused.vBuffer.get(), nullptr);
    EXPECT_EQ(refused.vBytesRead.get(), 0);
    EXPECT_TRUE(refused.vResultText.isEmpty());
    Common::instance()->encryptFileImageTransfer = false;
}

// A message sent again over another connection reads the new answer with
// that connection's key, not with the key of its first answer: through the
// connection's buffer and through its packet alike.
TEST(Message, EveryResponseIsReadWithTheKeyTheMessageHasNow) {
    const char* other = "FEDCBA9876543210";
    for (bool throughPacket : {false, true}) {
        SCOPED_TRACE(throughPacket ? "packet" : "frame buffer");
        TestMessage msg;
        FrameBuffer in;
        auto answer = [&](const Bytes& key, const Bytes& plain) {
            Bytes cipher = wire::aesEcb(key, plain, true);
            if (throughPacket)
                return wire::respond(msg, cipher);
            receive(in, "TEST", cipher);
            return msg.readResponseFrame(in);
        };
        msg.setSecurityKey(kKey);
        ASSERT_TRUE(answer(keyBytes(), hex("00 00 00 2A")));
        EXPECT_EQ(msg.vC.get(), 42);
        // The message, and in the second pass its packet too, stays the same and only the key
        // changes. A key schedule kept from the first answer would decipher the next one to
        // something other than 7.
        msg.setSecurityKey(other);
        ASSERT_TRUE(answer(Bytes(other, other + 16), hex("00 00 00 07")));
        EXPECT_EQ(msg.vC.get(), 7);
    }
}

namespace {

// A reply with a text, a data block and a number behind the result.
class ShapeMessage : public TRBase {
public:
    ShapeMessage() : TRBase("SHPE", false, false) {}
    const char* name() override { return "Shape"; }
    void setRecord() override {
        // The base class must add its fields first: the result and its text lead every payload
        // below, and the message's own fields follow them.
        TRBase::setRecord();
        setRes(&vName, &vData, &vCount, nullptr);
    }
    VarText vName;
    VarByte vData;
    VarLong vCount;
};

// A reply whose list announces its length.
class ListMessage : public TRBase {
public:
    struct Entry : public VarStruct {
        Entry() { addVar(&vName, "name"); }
        VarText vName;
    };
    ListMessage() : TRBase("LIST", false, false) {}
    const char* name() override { return "List"; }
    void setRecord() override {
        TRBase::setRecord();
        // The list is coded as a four-byte count followed by its entries, so 00 00 00 02 00 01 61
        // 00 01 62 holds "a" and "b".
        setRes(&vList, nullptr);
    }
    VarArray<Entry> vList;
};

// Into out, the frame of payload under code, its length word given or (-1)
// its own.
void frameOf(drelTransfer::FrameBuffer& out, const char* code, const Bytes& payload, long long lengthWord = -1) {
    // The word can be given falsely to build a frame that contradicts its own size; otherwise it
    // is the payload plus the 8 header bytes.
    uint32_t n = lengthWord < 0 ? static_cast<uint32_t>(payload.size() + 8) : static_cast<uint32_t>(lengthWord);
    Bytes frame = wire::cat({Bytes{static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                                   static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)},
                             Bytes(code, code + 4), payload});
    out.clear();
    out.append(frame.data(), frame.size());
}

struct ShapeCase {
    const char* name;
    // Run in the loop at the end of the test, not while the table is built, so each case creates
    // its own message and frame there.
    std::function<bool()> malformed;   // what malformedReply says of the frame
    bool expected;
};

} // namespace

// What makes a reply malformed, checked without reading it: the walk follows
// the readers byte for byte (a negative text length carries no bytes), a
// payload may end between any two fields but not inside one, and nothing may
// follow its last field but the cipher's fill.
TEST(Message, AMalformedReplyIsToldFromAWholeOne) {
    const Bytes yes = hex("00 01 31 00 00");
    const Bytes no = hex("00 01 32 00 03 6E 6F 21");
    auto shape = [](const Bytes& payload, const char* code = "SHPE", long long lengthWord = -1) {
        // Captured by copy because payload usually refers to a temporary that is gone before the
        // function runs. The code is copied as a pointer only, which holds because string literals
        // outlive the test.
        return [=] {
            ShapeMessage msg;
            drelTransfer::FrameBuffer frame;
            frameOf(frame, code, payload, lengthWord);
            // malformedReply returns null for a whole reply, so a non-null result is what counts
            // as malformed.
            return msg.malformedReply(frame) != nullptr;
        };
    };
    auto list = [](const Bytes& payload) {
        return [=] {
            ListMessage msg;
            drelTransfer::FrameBuffer frame;
            frameOf(frame, "LIST", payload);
            return msg.malformedReply(frame) != nullptr;
        };
    };
    auto enciphered = [](const Bytes& payload) {
        return [=] {
            TestMessage msg;
            msg.setSecurityKey(kKey);
            drelTransfer::FrameBuffer frame;
            frameOf(frame, "TEST", payload);
            return msg.malformedReply(frame) != nullptr;
        };
    };
    // Behind the result come the text "ab", a data block of the one byte 7A and the number 5. That
    // is 18 bytes, so the frame's true length word is 26, and the 5 and 12 given further down are
    // both wrong.
    const Bytes whole = wire::cat({yes, hex("00 02 61 62  00 00 00 01 7A  00 00 00 05")});
    // What decides is where a payload ends. 00 01 32 stops after a complete field and passes; with
    // 00 03 6E added, the text announces three bytes and has one, so it fails. In the last row 28
    // bytes follow the four-byte field, while fill never exceeds 15.
    const std::vector<ShapeCase> cases = {
        {"every field whole", shape(whole), false},
        {"bytes behind the last field", shape(wire::cat({whole, hex("EE EE")})), true},
        {"a negative text length carries no bytes", shape(wire::cat({yes, hex("FF FF 00 00 00 00 00 00 00 05")})),
         false},
        {"a refusal with its result and text alone", shape(no), false},
        {"a refusal cut inside its text", shape(hex("00 01 32 00 03 6E")), true},
        {"a refusal without its text", shape(hex("00 01 32")), false},
        {"an empty payload", shape(Bytes()), false},
        {"a yes without its data block", shape(wire::cat({yes, hex("00 02 61 62")})), false},
        {"a yes cut inside its data block's length word", shape(wire::cat({yes, hex("00 02 61 62 00 00")})), true},
        {"a data block longer than the frame", shape(wire::cat({yes, hex("00 00 00 00 00 09 7A")})), true},
        {"the number cut short", shape(wire::cat({yes, hex("00 00 00 00 00 00 00 00 05")})), true},
        {"the code of another message", shape(whole, "SHPF"), true},
        {"a length word below the header", shape(whole, "SHPE", 5), true},
        {"a length word that is not the frame's", shape(whole, "SHPE", 12), true},
        {"a list with the entries it announces", list(wire::cat({yes, hex("00 00 00 02 00 01 61 00 01 62")})), false},
        {"a list with fewer entries than it announces", list(wire::cat({yes, hex("00 00 00 02 00 01 61")})), true},
        {"a list of a negative count", list(wire::cat({yes, hex("FF FF FF FF")})), false},
        {"an enciphered payload of whole blocks",
         enciphered(wire::aesEcb(keyBytes(), hex("00 00 00 2A"), true)), false},
        {"an enciphered payload cut inside a block", enciphered(hex("00 00 00 2A 01")), true},
        {"an enciphered payload with a whole block after its field",
         enciphered(wire::aesEcb(keyBytes(), wire::cat({hex("00 00 00 2A"), Bytes(16, 0)}), true)), true},
    };
    for (const ShapeCase& c : cases)
        EXPECT_EQ(c.malformed(), c.expected) << c.name;
}
