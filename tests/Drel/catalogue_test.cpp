// The message catalogue: every code with its class, display name, base,
// encryption and field kinds, and golden frames of the unusual layouts.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>

#include "Catalogue.h"
#include "Common.h"
#include "TRs.h"
#include "wire.h"

using namespace drelTransfer;
using wire::Bytes;
using wire::hex;

namespace {

// Field kinds, one letter each: t text, b bool, s int16, l int32, L int64
// (two words), y bytes, S struct, a array.
std::string kinds(olvo::vector<Var*, false>& fields) {
    // Gives one letter per field in list order, which is also the order on the wire: a path
    // followed by a flag reads "tb". An unknown type becomes '?', a letter no table entry uses, so
    // the comparison then fails.
    std::string out;
    for (size_t i = 0; i < fields.getCount(); ++i) {
        switch (fields.getAt(i)->type()) {
        case varText: out += 't'; break;
        case varBool: out += 'b'; break;
        case varInt16: out += 's'; break;
        case varInt32: out += 'l'; break;
        case varInt64: out += 'L'; break;
        case varBinary: out += 'y'; break;
        case varStruct: out += 'S'; break;
        case varArray: out += 'a'; break;
        default: out += '?'; break;
        }
    }
    return out;
}

// Whether a class derives from TRBase or directly from TR. It decides which checks on the first
// response fields and their presets apply.
enum Base { onTRBase, onTR };

// What one message must look like from outside. The request and response strings use the letters
// of kinds(), so adding, dropping or reordering a field in a class shows up as a changed string.
struct Entry {
    const char* code;
    // A function and not an object, so that each check starts with a message in its
    // just-constructed state.
    std::function<TR*()> make;
    const char* name;
    Base base;
    bool encryptedReq;
    bool encryptedRes;
    const char* request;
    const char* response;
};

template <class T>
std::function<TR*()> make() {
    // The caller owns the new object. Returning TR* lets messages of different classes share one
    // table column.
    return [] { return new T(); };
}

// Typed from the catalogue's own tables, independently of the classes.
const std::vector<Entry>& catalogue() {
    // Built once, at the first call, and returned by reference, so calling it inside loops costs
    // nothing. The namespace drelTransfer::catalogue has the same name, but the lookup before "::"
    // ignores functions, so catalogue::groupOf still finds the namespace.
    static const std::vector<Entry> entries = {
        // key exchange, login and client identity
        {"L100", make<TRLogin>(), "Login", onTR, true, true, "tttttttt", "bttbttbbsbs"},
        {"RCID", make<TRReportClientIdentity>(), "ReportClientIdentity", onTRBase, false, false, "tt", "bt"},
        {"V100", make<TRWispLogin>(), "WispLogin", onTR, true, true, "ttt", "bt"},
        {"KEY0", make<TRGetPublicKey>(), "GetPublicKey", onTR, true, true, "", "btt"},
        {"V110", make<TRWispCloudLogin>(), "WispCloudLogin", onTR, true, true, "tttb", "bt"},
        // appliance administration
        {"KSMM", make<TRSetupKestaMode>(), "Setup Kesta Mode", onTRBase, true, true, "bsssbt", "bttyl"},
        {"KSSM", make<TRSettleSetupKestaMode>(), "Settle Setup Kesta Mode", onTRBase, false, false, "", "bt"},
        {"PTSW", make<TRProtectSwitch>(), "Protect Switch", onTRBase, true, true, "tt", "btt"},
        {"KSNW", make<TRSetupKestaWorm>(), "Setup Kesta WORM", onTRBase, true, true, "ssst", "bt"},
        {"KSRW", make<TRResetWorm>(), "Factory resetting to WORM", onTRBase, true, true, "t", "bt"},
        {"KFF1", make<TRFreezeFolder>(), "Freeze Folder", onTRBase, false, false, "tt", "bttb"},
        {"KMF1", make<TRMeltFolder>(), "Melt Folder", onTRBase, false, false, "tt", "bt"},
        {"KIFF", make<TRIsFreezeFolder>(), "Is Freeze Folder", onTRBase, false, false, "t", "btb"},
        {"KIAF", make<TRIsAntiFreezeFolder>(), "Is Anti-Freeze Folder", onTRBase, false, false, "t", "btb"},
        {"KAFF", make<TRAntiFreezeFolders>(), "Anti-Freeze Folders", onTRBase, false, false, "", "bta"},
        {"KPSS", make<TRProtectSwitchStatus>(), "Protect Switch Status", onTRBase, false, false, "", "btb"},
        {"KGSS", make<TRGetStorageSize>(), "Get Storage Size", onTRBase, false, false, "", "btLL"},
        {"KSFF", make<TRSetAntiFreezeFolder>(), "Set Anti-Freeze Folder", onTRBase, false, false, "t", "bt"},
        {"KRFF", make<TRResetAntiFreezeFolder>(), "Reset Anti-Freeze Folder", onTRBase, false, false, "t", "bt"},
        // file and directory operations
        {"QU01", make<TRGetUsingFiles>(), "GetUsingFiles", onTRBase, false, false, "", "btst"},
        {"C101", make<TRCreateDirectory>(), "CreateDirectory", onTRBase, false, false, "ttL", "bt"},
        {"G102", make<TRGetSizeInfo>(), "GetSizeInfo", onTRBase, false, false, "t", "btllllll"},
        {"C102", make<TRCreateFile>(), "CreateFile", onTRBase, false, false, "tbbbtbl", "bts"},
        {"O101", make<TROpenFile>(), "OpenFile", onTRBase, false, false, "tbbbtbLtl", "btL"},
        {"G101", make<TRGetFileInformation>(), "GetFileInformation", onTRBase, false, false, "tt",
         "btbbbssssssssssssssssssllbttbbbt"},
        {"G103", make<TRSetFileAttributes>(), "SetFileAttributes", onTRBase, false, false, "tbb", "bt"},
        {"F101", make<TRFindFirstFile>(), "FindFirstFile", onTRBase, false, false, "ttt", "btlbt"},
        {"F102", make<TRFindNextFile>(), "FindNextFile", onTRBase, false, false, "l", "btbt"},
        {"F103", make<TRFindFileClose>(), "FindFileClose", onTRBase, false, false, "l", "bt"},
        {"S101", make<TRSetFilePointer>(), "SetFilePointer", onTRBase, false, false, "lll", "btll"},
        {"S103", make<TRSetEndOfFile>(), "SetEndOfFile", onTRBase, false, false, "tllL", "bt"},
        {"S102", make<TRSetFileTime>(), "SetFileTime", onTRBase, false, false, "tssssssssssssssssss", "bt"},
        {"D101", make<TRDeleteFile>(), "DeleteFile", onTRBase, false, false, "ttbbttttLt", "bt"},
        {"TRCT", make<TRTruncate>(), "Truncate", onTRBase, false, false, "tL", "bts"},
        {"ACCS", make<TRAccess>(), "Access", onTRBase, false, false, "ts", "bts"},
        {"CHMD", make<TRChmod>(), "Chmod", onTRBase, false, false, "tl", "bts"},
        {"CHOW", make<TRChown>(), "Chown", onTRBase, false, false, "tll", "bts"},
        {"UTIM", make<TRUtimens>(), "Utimens", onTRBase, false, false, "tllll", "bts"},
        // data transfer, moves and attributes (R101 and W101 plain while the
        // client state asks for no encryption)
        {"R101", make<TRReadFile>(), "ReadFile", onTRBase, false, false, "Ltlll", "btyl"},
        {"W101", make<TRWriteFile>(), "WriteFile", onTRBase, false, false, "Ltllyl", "btl"},
        {"C201", make<TRClose>(), "Close", onTRBase, false, false, "Llllltst", "bt"},
        {"M101", make<TRMoveFile>(), "MoveFile", onTRBase, false, false, "tttbbLtt", "bt"},
        {"I101", make<TRIsCanDelete>(), "IsCanDelete", onTRBase, false, false, "t", "btb"},
        {"MAC5", make<TRGetAttr>(), "TRGetAttr", onTRBase, false, false, "t", "btlllllll"},
        {"SXAT", make<TRSetXAttr>(), "SetXAttr", onTRBase, false, false, "ttys", "bts"},
        {"GXAT", make<TRGetXAttr>(), "GetXAttr", onTRBase, false, false, "tt", "btsy"},
        {"LXAT", make<TRListXAttr>(), "ListXAttr", onTRBase, false, false, "t", "btsy"},
        {"RXAT", make<TRRemoveXAttr>(), "RemoveXAttr", onTRBase, false, false, "tt", "bts"},
        // sessions, locks and lock policies
        {"L901", make<TRRegisterSession>(), "RegisterSession", onTRBase, false, false, "tt", "btt"},
        {"L902", make<TRUnregisterSession>(), "UnregisterSession", onTRBase, false, false, "t", "bt"},
        {"L801", make<TRLockFile>(), "LockFile", onTRBase, false, false, "tt", "bttsb"},
        {"L802", make<TRUnlockFile>(), "UnlockFile", onTRBase, false, false, "tt", "bttsb"},
        {"L803", make<TRUnlockAllFiles>(), "UnlockAllFiles", onTRBase, false, false, "t", "bt"},
        {"LP01", make<TRGetLockPolicyCount>(), "GetLockPolicyCount", onTRBase, false, false, "", "bts"},
        {"LP02", make<TRGetLockPolicy>(), "GetLockPolicy", onTRBase, false, false, "s", "btttb"},
        {"LP03", make<TRGetFirstLockFile>(), "GetFirstLockFile", onTRBase, false, false, "t", "bttttt"},
        {"LP04", make<TRGetNextLockFile>(), "GetNextLockFile", onTRBase, false, false, "", "bttttt"},
        // co-author and access files, configuration, general request
        {"SCAF", make<TRSetCoauthorFile>(), "SetCoauthorFile", onTRBase, false, false, "tt", "bttb"},
        {"RCAF", make<TRReleaseCoauthorFile>(), "ReleaseCoauthorFile", onTRBase, false, false, "tt", "btb"},
        {"ICAF", make<TRIsCoauthorFile>(), "IsCoauthorFile", onTRBase, false, false, "tt", "bttb"},
        {"ISAF", make<TRIsAccessFile>(), "IsAccessFile", onTRBase, false, false, "t", "btb"},
        {"SEAF", make<TRSetAccessFile>(), "SetAccessFile", onTRBase, false, false, "t", "btb"},
        {"SIAM", make<TRSetInstantAccessMode>(), "SetAccessInstantMode", onTRBase, false, false, "tl", "bt"},
        {"REAF", make<TRResetAccessFile>(), "ResetAccessFile", onTRBase, false, false, "t", "btb"},
        {"SC01", make<TRGetServerConfiguration>(), "GetServerConfiguration", onTRBase, false, false, "", "btt"},
        {"GRQ1", make<TRGeneralRequest>(), "TRGeneralRequest", onTRBase, false, false, "ttt", "t"},
        // history, tags and links
        {"FH01", make<TRGetFirstFileHistory>(), "TRGetFirstFileHistory", onTR, false, false, "t", "btbttttt"},
        {"FH02", make<TRGetNextFileHistory>(), "TRGetNextFileHistory", onTR, false, false, "", "btbttttt"},
        {"FVH1", make<TRGetFirstFileViewHistory>(), "TRGetFirstFileViewHistory", onTR, false, false, "", "btbtttl"},
        {"FVH2", make<TRGetNextFileViewHistory>(), "TRGetNextFileViewHistory", onTR, false, false, "", "btbtttl"},
        {"TAGG", make<TRGetTags>(), "GetTags", onTRBase, false, false, "t", "btt"},
        {"TAGS", make<TRSetTags>(), "SetTags", onTRBase, false, false, "tt", "bt"},
        {"CRLF", make<TRCreateLink>(), "CreateLink", onTRBase, false, false, "tt", "bt"},
        // revisions
        {"R901", make<TRCreateRevision>(), "CreateRevision", onTRBase, false, false, "tt", "bts"},
        {"R902", make<TRGetRevisionCount>(), "GetRevisionCount", onTRBase, false, false, "t", "bts"},
        {"R910", make<TRSetRevisionComment>(), "SetRevisionComment", onTRBase, false, false, "tst", "bt"},
        {"R903", make<TRGetRevisionInfo>(), "GetRevisionInfo", onTRBase, false, false, "ts", "btlltttt"},
        {"R904", make<TRBackToRevision>(), "BackToRevision", onTRBase, false, false, "ts", "bts"},
        {"R905", make<TRGetRevision>(), "GetRevision", onTRBase, false, false, "ts", "btt"},
        {"R9O5", make<TRRemoveRevisionTempFile>(), "RemoveRevisionTempFile", onTRBase, false, false, "t", "bt"},
        {"R906", make<TRCleansingRevision>(), "CleansingRevision", onTRBase, false, false, "ts", "bt"},
        // mount information
        {"SMIF", make<TRSetMountInfo>(), "TRSetMountInfo", onTRBase, false, false, "ttb", "bt"},
    };
    return entries;
}

// Every listed field is a member of the message itself, listed once.
void expectOwnDistinctFields(TR& msg, const char* code) {
    // One set for both lists, so a field that appears in the request and again in the response
    // also counts as listed twice.
    std::set<Var*> seen;
    const char* begin = reinterpret_cast<const char*>(&msg);
    for (olvo::vector<Var*, false>* list : {&msg.req, &msg.res}) {
        for (size_t i = 0; i < list->getCount(); ++i) {
            Var* field = list->getAt(i);
            EXPECT_TRUE(seen.insert(field).second) << code << ": field " << i << " listed twice";
            const char* at = reinterpret_cast<const char*>(field);
            // The concrete class is not known here, and sizeof on a TR reference would give the
            // base's size, so a window of 4096 bytes from the object's start is used instead. A
            // message class that outgrows it would fail here with correct fields.
            EXPECT_TRUE(at > begin && at < begin + 4096) << code << ": field " << i << " is not a member";
        }
    }
}

TEST(Catalogue, EveryMessageMatchesItsEntry) {
    // R101 and W101 take their encryption from this switch when they are built, and the table
    // lists them as plain, so it must be off before the first make().
    Common::instance()->encryptFileImageTransfer = false;
    std::set<std::string> codes;
    for (const Entry& e : catalogue()) {
        // insert() reports false in second if the code was there already, which catches a row
        // entered twice.
        EXPECT_TRUE(codes.insert(e.code).second) << e.code << " twice in the table";
        std::unique_ptr<TR> msg(e.make());
        EXPECT_STREQ(msg->cmd.get(), e.code);
        EXPECT_STREQ(msg->name(), e.name) << e.code;
        // The cast gives null for a class that is not built on TRBase; comparing that with the
        // column checks both directions.
        EXPECT_EQ(dynamic_cast<TRBase*>(msg.get()) != nullptr, e.base == onTRBase) << e.code;
        EXPECT_EQ(msg->encryptedReq, e.encryptedReq) << e.code;
        EXPECT_EQ(msg->encryptedRes, e.encryptedRes) << e.code;
        EXPECT_FALSE(msg->recordSet) << e.code;
        // Must come before the lists are read: a new message has not recorded its fields yet, as
        // the check above shows.
        msg->setRecord();
        EXPECT_TRUE(msg->recordSet) << e.code;
        EXPECT_EQ(kinds(msg->req), e.request) << e.code << " request";
        EXPECT_EQ(kinds(msg->res), e.response) << e.code << " response";
        expectOwnDistinctFields(*msg, e.code);

        // A TRBase response begins with its own preset result fields (GRQ1
        // keeps them out of the list); nothing is preset on the others.
        if (TRBase* base = dynamic_cast<TRBase*>(msg.get())) {
            EXPECT_FALSE(base->vResult.getBool()) << e.code;
            // The caller finds this text when no reply arrives, so a failed request carries an
            // explanation without the network code having to set one.
            EXPECT_STREQ(base->vResultText.get(), "Can't connect with the server") << e.code;
            if (std::string(e.code) != "GRQ1") {
                // Compares addresses, not values: the first two entries must be these very
                // members, so that a reply overwrites the presets.
                EXPECT_EQ(msg->res.getAt(0), &base->vResult) << e.code;
                EXPECT_EQ(msg->res.getAt(1), &base->vResultText) << e.code;
            }
        }

        // A frame that never reached the appliance is 8 bytes plus the request.
        Bytes frame = wire::requestFrame(*msg);
        if (!e.encryptedReq) {
            // The 8 bytes are a four-byte length and the four-letter code. Encrypted messages are
            // left out because the cipher fills the payload up to whole blocks.
            EXPECT_EQ(frame.size(), 8 + static_cast<size_t>(msg->packet->data.size())) << e.code;
        }
        // Bytes 4 to 7 hold the code in plain text, in encrypted messages as well, so the receiver
        // can tell what it has before it decrypts.
        EXPECT_EQ(std::string(frame.begin() + 4, frame.begin() + 8), e.code);
        // The connection's way builds the same bytes, in a buffer sized once
        // (what the fields say they code to, plus at most a cipher block).
        if (!e.encryptedReq) {
            drelTransfer::FrameBuffer built;
            ASSERT_TRUE(msg->buildRequestFrame(built)) << e.code;
            EXPECT_TRUE(Bytes(built.data(), built.data() + built.size()) == frame) << e.code;
            // A buffer that grew by doubling would overshoot this bound for longer frames; fewer
            // than 16 spare bytes means that its size was worked out beforehand.
            EXPECT_LT(built.capacity(), built.size() + 16) << e.code;
        }

        // The catalogue that editions choose their messages from knows it
        // under the same display text.
        EXPECT_NE(0u, catalogue::groupOf(e.code)) << e.code;
    }
    // ... and knows nothing else (the key exchange, which holds an RSA key
    // pair, is checked with the connection).
    codes.insert("GSK1");
    size_t count = 0;
    const catalogue::Entry* known = catalogue::entries(&count);
    // Taken with the lookups above and below, equal counts mean that neither list has a code the
    // other lacks.
    EXPECT_EQ(count, codes.size());
    for (size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(known[i].code);
        EXPECT_EQ(1u, codes.count(known[i].code));
        // GSK1 matches no row, so its display name is not compared here.
        for (const Entry& e : catalogue()) {
            if (std::string(e.code) == known[i].code) {
                EXPECT_STREQ(known[i].name, e.name);
            }
        }
    }
}

// The groups that set the preserve period, the factory reset, the
// extended attributes and the mount information apart.
TEST(Catalogue, EditionGroupsHoldTheirMessages) {
    struct Row {
        const char* code;
        unsigned int group;
    };
    // The last row is a code that does not exist: its group is 0, the value that stands for "in no
    // group".
    const Row rows[] = {
        {"KSNW", catalogue::worm},      {"KSRW", catalogue::worm},      {"SXAT", catalogue::xattr},
        {"GXAT", catalogue::xattr},     {"LXAT", catalogue::xattr},     {"RXAT", catalogue::xattr},
        {"SMIF", catalogue::mountInfo}, {"KSMM", catalogue::admin},     {"KAFF", catalogue::admin},
        {"GSK1", catalogue::identity},  {"R101", catalogue::transfer},  {"FVH2", catalogue::tags},
        {"XXXX", 0},
    };
    for (const Row& r : rows)
        EXPECT_EQ(r.group, catalogue::groupOf(r.code)) << r.code;
    // The groups are bits of one mask, so this installs everything but worm. KSRW belongs to worm
    // and disappears, while KSMM from the admin group stays.
    catalogue::setGroups(catalogue::allGroups & ~catalogue::worm);
    EXPECT_FALSE(catalogue::isPresent("KSRW"));
    EXPECT_TRUE(catalogue::isPresent("KSMM"));
    EXPECT_FALSE(catalogue::isPresent("XXXX"));
    // Needed for the tests that follow in this program. The default set is not the full one: it
    // holds the worm group, and so KSRW, but not mountInfo, and so not SMIF.
    catalogue::setGroups(catalogue::defaultGroups);
    EXPECT_TRUE(catalogue::isPresent("KSRW"));
    EXPECT_FALSE(catalogue::isPresent("SMIF"));
}

TEST(Catalogue, ReadAndWriteTakeTheirEncryptionFromTheClientState) {
    Common* common = Common::instance();
    // Both settings are tried, so a message that ignored the switch would fail in one of the two
    // rounds.
    for (bool encrypt : {true, false}) {
        common->encryptFileImageTransfer = encrypt;
        TRReadFile read;
        TRWriteFile write;
        // Flipped after construction and before the checks: a message that looked at the switch
        // later would now show the opposite value. A message built before a login therefore keeps
        // the old setting.
        common->encryptFileImageTransfer = !encrypt;  // read once, at construction
        EXPECT_EQ(read.encryptedReq, encrypt);
        EXPECT_EQ(read.encryptedRes, encrypt);
        EXPECT_EQ(write.encryptedReq, encrypt);
        EXPECT_EQ(write.encryptedRes, encrypt);
    }
    // Back to plain, the state in which other tests expect R101 and W101.
    common->encryptFileImageTransfer = false;
}

// ---- golden frames ----

struct FrameCase {
    const char* what;
    // Builds the message and returns its frame when the case is checked, so the message lives just
    // as long as it is needed.
    std::function<Bytes()> frame;
    Bytes expected;
};

// Whole frames compared byte by byte. The length word at the front counts itself and the code:
// C101 has 14 payload bytes, and 4 + 4 + 14 = 22, which is the 16 hex it starts with.
TEST(Catalogue, RequestFrames) {
    Common::instance()->encryptFileImageTransfer = false;
    const std::vector<FrameCase> cases = {
        {"C101 with '/a', no session, no ticket: 14 payload bytes",
         [] {
             // The payload is 4 bytes for the path (two for its length, two for "/a"), 2 for the
             // session and 8 for the ticket. A text never set goes out as length 0 and a number
             // never set as zero, so no field is left out.
             TRCreateDirectory m;
             m.vDir = "/a";
             return wire::requestFrame(m);
         },
         hex("00 00 00 16 43 31 30 31  00 02 2F 61  00 00  00 00 00 00 00 00 00 00")},
        {"C201 for handle 5 with 3 bytes read",
         [] {
             // The 64-bit handle goes out as two words, low word first: 00 00 00 05, then zeros.
             // The numbers not set here still take their four bytes each, which brings the frame
             // to 38 bytes, 26 hex.
             TRClose m;
             m.vHandle.set(5);
             m.vReadAmountLow.set(3);
             m.vApiType.set(0);
             m.vClientMountedLetter = "";
             return wire::requestFrame(m);
         },
         hex("00 00 00 26 43 32 30 31  00 00 00 05 00 00 00 00  00 00 00 03  00 00 00 00  00 00 00 00"
             "00 00 00 00  00 00  00 00  00 00")},
        {"W101 carries the data before its count",
         [] {
             // Bytes carry a four-byte length (00 00 00 02 before AA BB), while texts carry a
             // two-byte one. The count at the end is a field of its own, set separately from the
             // buffer.
             unsigned char data[2] = {0xAA, 0xBB};
             TRWriteFile m;
             m.vHandle.set(0x100000001LL);
             m.vSessionId = "s";
             m.vPosLow.set(2);
             m.vPosHigh.set(0);
             m.vBuffer.set(data, 2);
             m.vBytesToWrite.set(2);
             return wire::requestFrame(m);
         },
         hex("00 00 00 25 57 31 30 31  00 00 00 01 00 00 00 01  00 01 73  00 00 00 02  00 00 00 00"
             "00 00 00 02 AA BB  00 00 00 02")},
        {"O101 carries nine fields, the ticket low word first",
         [] {
             // A bool travels as a text of one character, "1" for true and "2" for false, so a
             // false flag is 00 01 32 and not a zero. The ticket 0x200000003 goes out as the words
             // 3 and 2, and -5 as FF FF FF FB.
             TROpenFile m;
             m.vPath = "/f";
             m.vReadOnly = true;
             m.vExistOnly = true;
             m.vIsDirectory = false;
             m.vSessionId = "S1";
             m.vSilenceMode = false;
             m.vTicketId.set(0x200000003LL);
             m.vClientMountedLetter = "A";
             m.vProcessHash.set(-5);
             return wire::requestFrame(m);
         },
         hex("00 00 00 2B 4F 31 30 31  00 02 2F 66  00 01 31  00 01 31  00 01 32  00 02 53 31  00 01 32"
             "00 00 00 03 00 00 00 02  00 01 41  FF FF FF FB")},
        {"LP02 asking for index 3",
         [] {
             // An int16 takes two bytes, so the frame is 8 + 2 = 10 bytes long, 0A hex.
             TRGetLockPolicy m;
             m.vIndex.set(3);
             return wire::requestFrame(m);
         },
         hex("00 00 00 0A 4C 50 30 32 00 03")},
        {"LP03 sends the path alone whatever vIncludeInstantLock holds",
         [] {
             // The flag is a member of the message but not in its request list, so setting it to
             // true changes no byte of the frame.
             TRGetFirstLockFile m;
             m.vPath = "/d";
             m.vIncludeInstantLock = true;
             return wire::requestFrame(m);
         },
         hex("00 00 00 0C 4C 50 30 33 00 02 2F 64")},
        {"TAGS carries the path, then the tags",
         [] {
             // The path has 11 characters (00 0B) and the tags have 8 (00 08). With the lengths
             // and the 8-byte head that makes 31 bytes, 1F hex.
             TRSetTags m;
             m.vPath = "/docs/a.txt";
             m.vTags = "red,blue";
             return wire::requestFrame(m);
         },
         wire::cat({hex("00 00 00 1F 54 41 47 53 00 0B"), wire::ofText("/docs/a.txt"), hex("00 08"),
                    wire::ofText("red,blue")})},
        {"R9O5 has the letter O in its code",
         [] {
             // The third byte of the code is 4F, the letter O, where a zero would be 30. R905 with
             // a zero is another message, GetRevision, so the spelling must stay as it is.
             TRRemoveRevisionTempFile m;
             m.vPath = "t";
             return wire::requestFrame(m);
         },
         hex("00 00 00 0B 52 39 4F 35 00 01 74")},
        {"SMIF carries the letter, the drive's path and the override flag",
         [] {
             // The false flag at the end shows as 00 01 32, the same one-character text that O101
             // uses.
             TRSetMountInfo m;
             m.vClientMountedLetter = "A";
             m.vServerPath = "/";
             m.vOverrideManualLockMode = false;
             return wire::requestFrame(m);
         },
         hex("00 00 00 11 53 4D 49 46  00 01 41  00 01 2F  00 01 32")},
        {"FH01 sends the path; the next forms send nothing",
         [] {
             TRGetFirstFileHistory m;
             m.vPath = "/h";
             return wire::requestFrame(m);
         },
         hex("00 00 00 0C 46 48 30 31 00 02 2F 68")},
    };
    // The description is printed with a mismatch, since the bytes alone do not say which message
    // they belong to.
    for (const FrameCase& c : cases)
        EXPECT_EQ(c.frame(), c.expected) << c.what;
}

// The array also holds the closing zero; the cipher key made from it below takes the first 16
// characters.
const char kKey[] = "0123456789ABCDEF";

TEST(Catalogue, ProtectSwitchIsEncryptedBothWays) {
    TRProtectSwitch m;
    // Must be set before the frame is built, because the payload is encrypted while building.
    m.setSecurityKey(kKey);
    m.vPasscode = "123456";
    m.vOnoff = "on";
    Bytes frame = wire::requestFrame(m);
    Bytes key(kKey, kKey + 16);
    // The plain payload is 2 + 6 + 2 + 2 = 12 bytes and fills one 16-byte cipher block. The frame
    // is therefore 8 + 16 = 24 bytes, 18 hex: the length word counts the encrypted size, and the
    // head stays readable.
    EXPECT_EQ(frame, wire::cat({hex("00 00 00 18 50 54 53 57"),
                                wire::aesEcb(key, hex("00 06 31 32 33 34 35 36 00 02 6F 6E"), true)}));

    // The answer is encrypted with the same key as the request. Decrypted, it holds true, an empty
    // text and "on", in the order of the response list "btt".
    ASSERT_TRUE(wire::respond(m, wire::aesEcb(key, hex("00 01 31 00 00 00 02 6F 6E"), true)));
    EXPECT_TRUE(m.vResult.getBool());
    EXPECT_STREQ(m.vResultText.get(), "");
    EXPECT_STREQ(m.vRetOnoff.get(), "on");
}

TEST(Catalogue, ResponseLayouts) {
    // G101: the size's high word comes before its low word.
    {
        TRGetFileInformation m;
        // The 36 zero bytes fill the eighteen 16-bit fields between the flags and the size. The
        // answer stops after the lock owner "bob"; the fields behind it are not on the wire, and
        // the message is still accepted.
        Bytes answer = wire::cat({hex("00 01 31 00 00  00 01 32 00 01 31 00 01 32"), wire::repeat(0, 36),
                                  hex("00 00 00 01 00 00 00 05  00 01 31 00 03 62 6F 62")});
        ASSERT_TRUE(wire::respond(m, answer));
        EXPECT_TRUE(m.vResult.getBool());
        EXPECT_FALSE(m.vDirectory.getBool());
        EXPECT_TRUE(m.vNormal.getBool());
        // Both words are checked with different values, 1 and 5, because swapped words would
        // otherwise go unnoticed. KGSS below sends its words the other way round.
        EXPECT_EQ(m.vEndOfFileHigh.get(), 1);
        EXPECT_EQ(m.vEndOfFileLow.get(), 5);
        EXPECT_TRUE(m.vLocked.getBool());
        EXPECT_STREQ(m.vLockOwner.get(), "bob");
        EXPECT_STREQ(m.vOwnerCoauthorFile.get(), "");
    }
    // KGSS: sizes above 4 GiB, low word first.
    {
        TRGetStorageSize m;
        // The first size is 5 + 1 * 4294967296 = 4294967301. The second has the low word FF FF FF
        // FF and the high word 0: taken as a signed number, that low word would turn the size into
        // -1 instead of 4294967295.
        ASSERT_TRUE(wire::respond(m, hex("00 01 31 00 00  00 00 00 05 00 00 00 01  FF FF FF FF 00 00 00 00")));
        EXPECT_EQ(m.vSize.get(), 4294967301LL);
        EXPECT_EQ(m.vUsedSize.get(), 4294967295LL);
    }
    // MAC5: a stat record of 32-bit fields, the size low word first.
    {
        TRGetAttr m;
        // The mode 81A4 is 100644 in octal, a regular file with the rights rw-r--r--. The size
        // here is split into two separate fields, low 10 and high 2, which the caller has to join.
        ASSERT_TRUE(wire::respond(m, hex("00 01 31 00 00  00 00 81 A4  00 00 00 01  00 00 00 0A  00 00 00 02"
                                         "65 00 00 00  FF FF FF FF  00 00 00 03")));
        EXPECT_EQ(m.vMode.get(), 0x81A4);
        EXPECT_EQ(m.vNlink.get(), 1);
        EXPECT_EQ(m.vLow_size.get(), 10);
        EXPECT_EQ(m.vHigh_size.get(), 2);
        EXPECT_EQ(m.vAtime.get(), 0x65000000);
        // The times are signed 32-bit numbers, so FF FF FF FF reads as -1.
        EXPECT_EQ(m.vMtime.get(), -1);
        EXPECT_EQ(m.vCtime.get(), 3);
    }
    // GXAT: the result value comes before the attribute's bytes.
    {
        TRGetXAttr m;
        // The int16 result 3 comes first, then the bytes with their own four-byte length, also 3,
        // and "abc".
        ASSERT_TRUE(wire::respond(m, hex("00 01 31 00 00  00 03  00 00 00 03 61 62 63")));
        EXPECT_EQ(m.vResultValue.get(), 3);
        // A missing value is a null pointer, as the R101 case below shows, so the test stops here
        // before the buffer is touched.
        ASSERT_NE(m.vValue.get(), nullptr);
        EXPECT_EQ(Bytes(m.vValue.get()->buffer, m.vValue.get()->buffer + 3), wire::ofText("abc"));
    }
    // TRCT hands back a negative result value.
    {
        TRTruncate m;
        // FF FE is -2 as a signed 16-bit number; read as unsigned it would be 65534.
        ASSERT_TRUE(wire::respond(m, hex("00 01 31 00 00 FF FE")));
        EXPECT_EQ(m.vResultValue.get(), -2);
    }
    // R903: the low word of the size counts unsigned.
    {
        TRGetRevisionInfo m;
        ASSERT_TRUE(wire::respond(m, hex("00 01 31 00 00  FF FF FF FF 00 00 00 00  00 01 78")));
        // The field itself is a signed int32 and would give -1 here. Code that joins the two words
        // has to cast the low one like this first.
        EXPECT_EQ(static_cast<uint32_t>(m.vSizeLow.get()), 4294967295u);
        EXPECT_EQ(m.vSizeHigh.get(), 0);
        EXPECT_STREQ(m.vCreatedAt.get(), "x");
    }
    // R101: an answer that ends before the data leaves it empty.
    {
        TRReadFile m;
        // The reply is accepted although two fields of the list are missing. Callers must
        // therefore expect a null buffer even after a successful exchange.
        ASSERT_TRUE(wire::respond(m, hex("00 01 31 00 00")));
        EXPECT_EQ(m.vBuffer.get(), nullptr);
        EXPECT_EQ(m.vBytesRead.get(), 0);
    }
    // KAFF: the folders of the answer, in order.
    {
        TRAntiFreezeFolders m;
        // An array starts with a four-byte count, here 2, followed by the fields of each element;
        // these elements hold a single text.
        ASSERT_TRUE(wire::respond(m, hex("00 01 31 00 00  00 00 00 02 00 02 2F 61 00 02 2F 62")));
        ASSERT_NE(m.vFolders.getFirst(), nullptr);
        EXPECT_STREQ(m.vFolders.getFirst()->vPath.get(), "/a");
        // getNext moves a position kept in the list, so getFirst has to come before it and each
        // call gives another element. Null marks the end.
        EXPECT_STREQ(m.vFolders.getNext()->vPath.get(), "/b");
        EXPECT_EQ(m.vFolders.getNext(), nullptr);
    }
}

TEST(Catalogue, GeneralRequestReadsOnlyItsResponseText) {
    TRGeneralRequest m;
    // The response list of this message is a single text, so the two bytes 6F 6B after the length
    // are the whole answer, "ok".
    ASSERT_TRUE(wire::respond(m, hex("00 02 6F 6B")));
    EXPECT_STREQ(m.vResponse.get(), "ok");
    // The result flag is not on the wire for this message and keeps its preset. False here says
    // nothing about whether the exchange worked.
    EXPECT_FALSE(m.vResult.getBool());
    EXPECT_STREQ(m.vResultText.get(), "Can't connect with the server");
}

TEST(Catalogue, HistoryAnswersHaveNoPresets) {
    TRGetFirstFileViewHistory never;
    EXPECT_FALSE(never.vResult.getBool());
    // These classes are not built on TRBase, so no text is preset. Without an answer the pointer
    // is null, and a caller has to check it before use.
    EXPECT_EQ(never.vResultText.get(), nullptr);

    TRGetFirstFileViewHistory ended;
    // The answer reads true, an empty text and then false for vExists: the request succeeded and
    // there is no entry. It ends there, so vHits keeps its 0.
    ASSERT_TRUE(wire::respond(ended, hex("00 01 31 00 00 00 01 32")));
    EXPECT_TRUE(ended.vResult.getBool());
    EXPECT_FALSE(ended.vExists.getBool());
    EXPECT_EQ(ended.vHits.get(), 0);

    // Destroyed through either base.
    TRGetSerializeFileHistory* answer = new TRGetNextFileHistory();
    delete answer;
    TR* message = new TRGetNextFileViewHistory();
    delete message;
}

} // namespace

namespace {

// One response field of the kind given by its letter (see kinds), coded
// here rather than by the field classes: texts of textLength bytes, a bool
// that says yes, numbers and blocks whose bytes are not zero, an array of
// two entries of one text each.
Bytes codingOf(char kind, size_t textLength, size_t index) {
    auto text = [&](size_t n) {
        Bytes out{static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
        for (size_t i = 0; i < n; ++i)
            out.push_back(static_cast<uint8_t>('a' + (i + index) % 26));
        return out;
    };
    switch (kind) {
    case 't': return text(textLength);
    case 'b': return hex("00 01 31");
    case 's': return Bytes{0x12, static_cast<uint8_t>(0x30 + index)};
    case 'l': return Bytes{0x01, 0x02, 0x03, static_cast<uint8_t>(0x40 + index)};
    case 'L': return hex("00 00 00 07 00 00 00 01");
    case 'y': return hex("00 00 00 03 F1 F2 F3");
    case 'a': return wire::cat({hex("00 00 00 02"), text(textLength), text(textLength)});
    }
    return Bytes{0xEE};
}

// What a field that the payload does not reach reads as, coded: an empty
// text (a bool's too), zeros, an empty block or array.
Bytes emptyCodingOf(char kind) {
    switch (kind) {
    case 't':
    case 'b':
    case 's': return Bytes(2, 0);
    case 'L': return Bytes(8, 0);
    default: return Bytes(4, 0);
    }
}

Bytes framed(const char* code, const Bytes& payload) {
    uint32_t n = static_cast<uint32_t>(payload.size() + 8);
    return wire::cat({Bytes{static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                            static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)},
                      Bytes(code, code + 4), payload});
}

const char kCutKey[] = "K3y-of-16-bytes!";

const std::vector<Entry>& everyEntry() { return catalogue(); }

// A fresh message of the entry, read as enciphered when asked (whatever its
// own flags), with the key the payloads are enciphered with.
std::unique_ptr<TR> messageOf(const Entry& e, bool enciphered) {
    std::unique_ptr<TR> msg(e.make());
    msg->setRecord();
    msg->encryptedRes = enciphered;
    msg->setSecurityKey(kCutKey);
    return msg;
}

// What malformedReply says of the frame: null (sound) or its reason.
const char* verdict(TR& msg, const Bytes& frame) {
    drelTransfer::FrameBuffer buffer;
    buffer.append(frame.data(), frame.size());
    return msg.malformedReply(buffer);
}

// The response fields as they stand, coded by the fields themselves.
Bytes responseCoding(TR& msg) {
    drelTransfer::PacketData out;
    for (size_t i = 0; i < msg.res.getCount(); ++i)
        msg.res.getAt(i)->genPacket(&out);
    return wire::payloadOf(out);
}

} // namespace

// Every reply of the catalogue may end between any two of its fields: it is
// sound, the fields it holds read as sent and the rest as their empty
// values; plain, and enciphered with texts of 0 to 31 bytes, where the
// cipher's fill is never a field. Ended inside a field, followed by bytes
// after its last field, or enciphered in part of a block, it is malformed.
TEST(Catalogue, AReplyMayEndBetweenAnyTwoFieldsButNotInsideOne) {
    Common::instance()->encryptFileImageTransfer = false;
    const Bytes key(kCutKey, kCutKey + 16);
    for (const Entry& e : everyEntry()) {
        const std::string layout = e.response;
        if (layout.empty())
            continue;
        for (bool enciphered : {false, true}) {
            for (size_t textLength = 0; textLength < (enciphered ? 32u : 4u); ++textLength) {
                SCOPED_TRACE(std::string(e.code) + (enciphered ? " enciphered" : " plain") + ", texts of " +
                             std::to_string(textLength) + " bytes");
                std::vector<Bytes> fields;
                for (size_t i = 0; i < layout.size(); ++i)
                    fields.push_back(codingOf(layout[i], textLength, i));
                auto wrap = [&](const Bytes& payload) {
                    return framed(e.code, enciphered ? wire::aesEcb(key, payload, true) : payload);
                };
                Bytes prefix;
                for (size_t held = 0; held <= layout.size(); ++held) {
                    std::unique_ptr<TR> msg(messageOf(e, enciphered));
                    Bytes frame = wrap(prefix);
                    const char* why = verdict(*msg, frame);
                    EXPECT_TRUE(why == nullptr) << "ending after " << held << " fields: " << why;
                    drelTransfer::FrameBuffer buffer;
                    buffer.append(frame.data(), frame.size());
                    ASSERT_TRUE(msg->readResponseFrame(buffer));
                    Bytes expected;
                    for (size_t i = 0; i < layout.size(); ++i)
                        expected = wire::cat({expected, i < held ? fields[i] : emptyCodingOf(layout[i])});
                    EXPECT_TRUE(responseCoding(*msg) == expected) << "fields read after " << held << " fields";

                    if (held == layout.size())
                        break;
                    // Ended inside the next field: plain only, as the
                    // cipher's zero fill may complete a field that zeros end.
                    const Bytes& next = fields[held];
                    for (size_t cut = 1; !enciphered && cut < next.size(); ++cut) {
                        std::unique_ptr<TR> cutMsg(messageOf(e, false));
                        Bytes payload = wire::cat({prefix, Bytes(next.begin(), next.begin() + cut)});
                        EXPECT_NE(verdict(*cutMsg, framed(e.code, payload)), nullptr)
                            << "cut " << cut << " bytes into field " << held;
                    }
                    prefix = wire::cat({prefix, next});
                }
                // Anything after the last field.
                std::unique_ptr<TR> msg(messageOf(e, enciphered));
                EXPECT_NE(verdict(*msg, wrap(wire::cat({prefix, Bytes{0x01}}))), nullptr) << "a byte after it all";
                if (!enciphered) {
                    EXPECT_NE(verdict(*msg, wrap(wire::cat({prefix, Bytes{0x00}}))), nullptr)
                        << "a zero byte after it all";
                } else {
                    EXPECT_NE(verdict(*msg, wrap(wire::cat({prefix, Bytes(16, 0)}))), nullptr)
                        << "a whole block of zeros after it all";
                    Bytes part = wire::aesEcb(key, prefix, true);
                    part.push_back(0x00);
                    EXPECT_NE(verdict(*msg, framed(e.code, part)), nullptr) << "not whole cipher blocks";
                }
            }
        }
    }
}
