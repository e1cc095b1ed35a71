// The drive against an appliance whose answers are out of line: listing
// names that the kernel would refuse, writes that take fewer bytes than they
// were given (or claim more), reads that answer more bytes than were asked.
// The appliance carries each request out and then replaces fields of its
// reply.
#include <errno.h>
#include <fuse.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "SimFixture.h"
#include "drive_fixture.h"

namespace drivetest {
namespace {

using Codes = std::vector<std::string>;
using drelTransfer::byte;
using drelTransfer::DrelFile;

struct fuse_file_info openInfo() {
    struct fuse_file_info fi;
    memset(&fi, 0, sizeof(fi));
    return fi;
}

// Arms one "fields" fault per value, in order: the n-th request of code gets
// the n-th override. An empty text leaves that request's reply alone.
void armReplies(const std::string& code, const std::vector<std::string>& overrides) {
    for (const std::string& o : overrides)
        sim().fault(code, "fields", 1, "{\"fields\": " + (o.empty() ? std::string(R"({"vResult": true})") : o) + "}");
}

// ---------------------------------------------------------------- readdir

// A listing is whole or fails: an entry found without a name (an answer
// that ends before it reads as one) or with '/' fails it, after the
// appliance's listing is closed. "." and ".." of the appliance are left to
// the mount's own; a name longer than the kernel takes is left out, and
// logged with the folder, so that the rest of the folder stays usable.
TEST_F(DriveTest, AListingIsWholeOrFails) {
    put("/d/a", "a");
    put("/d/b", "b");
    put("/d/c", "c");
    simtest::logFolder();
    const std::string longest(255, 'n');
    const std::string tooLong(256, 'x');
    struct Name {
        const char* what;
        std::string fields;   // the replaced answer's fields
        int result;
        const char* listed;   // the name listed in its place, if any
        std::string logged;   // what the log then says
        bool terse;           // the appliance leaves trailing empty fields off
    } names[] = {
        {"empty", R"("vFound": true, "vName": "")", -EIO, nullptr, "/d without a name or with a '/'", false},
        {"ends before the name", R"("vFound": true, "vName": "")", -EIO, nullptr,
         "/d without a name or with a '/'", true},
        {"with a slash", R"("vFound": true, "vName": "a/b")", -EIO, nullptr, "/d without a name or with a '/'",
         false},
        {"dot", R"("vFound": true, "vName": ".")", 0, nullptr, "", false},
        {"dot dot", R"("vFound": true, "vName": "..")", 0, nullptr, "", false},
        {"256 bytes", R"("vFound": true, "vName": )" + simtest::jsonQuote(tooLong), 0, nullptr,
         "/d holds an entry whose name is longer than 255 bytes; it is not listed: " + tooLong, false},
        {"255 bytes", R"("vFound": true, "vName": )" + simtest::jsonQuote(longest), 0, longest.c_str(), "",
         false},
    };
    // The replaced answer: the first entry (F101) or the second (F102).
    for (const char* code : {"F101", "F102"}) {
        const bool first = std::string(code) == "F101";
        for (const Name& n : names) {
            SCOPED_TRACE(std::string(code) + ", " + n.what);
            sim().fault(code, "fields", 1, "{\"fields\": {" + n.fields + "}}");
            sim().set(n.terse ? R"({"terse": true})" : R"({"terse": false})");
            sim().clearJournal();
            const size_t logged = simtest::logText().size();
            Listing listing;
            EXPECT_EQ(drive->readdir("/d", &listing, &recordName, 0, nullptr), n.result);

            // The replaced answer stood for "a" (F101) or "b" (F102).
            std::vector<std::string> expected = {".", ".."};
            if (!first)
                expected.push_back("a");
            if (n.listed != nullptr)
                expected.push_back(n.listed);
            if (n.result == 0) {
                if (first)
                    expected.push_back("b");
                expected.push_back("c");
            }
            EXPECT_EQ(listing.names, expected);

            // A failed listing stops there; the appliance's listing is
            // closed either way.
            Codes sent = n.result == 0 ? Codes{"F101", "F102", "F102", "F102", "F103"}
                                       : first ? Codes{"F101", "F103"} : Codes{"F101", "F102", "F103"};
            EXPECT_EQ(codes(), sent);
            if (n.terse) {
                ASSERT_FALSE(entries(code).empty());
                EXPECT_TRUE(entries(code)[0].has("left_off")) << "the answer ended before the name";
            }
            sim().set(R"({"terse": false})");
            const std::string log = simtest::logText().substr(logged);
            if (!n.logged.empty()) {
                EXPECT_NE(log.find(n.logged), std::string::npos) << log;
            } else {
                EXPECT_EQ(log, "");
            }
            sim().clearFaults();
        }
    }
    EXPECT_EQ(sim().command("handles")["finds"].size(), 0u);
}

// ---------------------------------------------------------------- data answers out of line

class DataFaultTest : public DriveTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        DriveTest::SetUp();
        if (GetParam())
            useEncryption(true);
    }

    struct Chunk {
        long long pos;
        long long length;
    };

    // The positions and lengths of the transfers that went out.
    void expectChunks(const char* code, const char* lengthField, const std::vector<Chunk>& chunks) {
        std::vector<Json> sent = entries(code);
        ASSERT_EQ(sent.size(), chunks.size());
        for (size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(sent[i]["fields"]["vPos"].integer(), chunks[i].pos) << i;
            EXPECT_EQ(sent[i]["fields"][lengthField].integer(), chunks[i].length) << i;
            EXPECT_EQ(sent[i]["reply_encrypted"].truth(), GetParam()) << i;
        }
    }
};

TEST_P(DataFaultTest, AWriteReportsOnlyWhatTheApplianceTook) {
    const long long pos = 7;
    struct Row {
        const char* name;
        size_t size;
        std::vector<std::string> replies;  // vBytesWrite overrides, one per W101 in order
        int result;
        std::vector<Chunk> chunks;
    } rows[] = {
        {"single, short", 10, {R"({"vBytesWrite": 4})"}, 4, {{pos, 10}}},
        {"single, claims more than it was given", 10, {R"({"vBytesWrite": 11})"}, 10, {{pos, 10}}},
        {"single, count with its top bit set", 10, {R"({"vBytesWrite": 4294967295})"}, 10, {{pos, 10}}},
        {"single, takes nothing", 10, {R"({"vBytesWrite": 0})"}, -EIO, {{pos, 10}}},
        {"split, first chunk short", 2500000, {R"({"vBytesWrite": 250000})"}, 250000, {{pos, 1000000}}},
        {"split, second chunk short",
         2500000,
         {"", R"({"vBytesWrite": 400000})"},
         1400000,
         {{pos, 1000000}, {pos + 1000000, 1000000}}},
        {"split, last chunk short",
         2500000,
         {"", "", R"({"vBytesWrite": 100})"},
         2000100,
         {{pos, 1000000}, {pos + 1000000, 1000000}, {pos + 2000000, 500000}}},
        {"split, second chunk takes nothing",
         2500000,
         {"", R"({"vBytesWrite": 0})"},
         1000000,
         {{pos, 1000000}, {pos + 1000000, 1000000}}},
        {"split, every chunk claims more",
         2500000,
         {R"({"vBytesWrite": 2000000})", R"({"vBytesWrite": 1000001})", R"({"vBytesWrite": 4294967295})"},
         2500000,
         {{pos, 1000000}, {pos + 1000000, 1000000}, {pos + 2000000, 500000}}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        put("/w", "");
        std::string data = pattern(r.size, static_cast<unsigned>(r.chunks.size()));
        struct fuse_file_info fi = openInfo();
        ASSERT_EQ(drive->open("/w", &fi), 0);
        armReplies("W101", r.replies);
        sim().clearJournal();

        EXPECT_EQ(drive->write("/w", data.data(), r.size, pos, &fi), r.result);
        expectChunks("W101", "vBytesToWrite", r.chunks);
        EXPECT_EQ(drive->release("/w", &fi), 0);
        // The close reports the bytes the write reported.
        std::vector<Json> close = entries("C201");
        ASSERT_EQ(close.size(), 1u);
        EXPECT_EQ(close[0]["fields"]["vWriteAmount"].integer(), r.result > 0 ? r.result : 0);
        sim().clearFaults();
    }
}

TEST_P(DataFaultTest, AReadNeverCopiesMoreThanWasAsked) {
    const long long pos = 7;
    const size_t guard = 4096;
    struct Row {
        const char* name;
        size_t size;
        size_t fileSize;                   // bytes the file holds from pos on
        std::vector<std::string> replies;  // vBuffer overrides, one per R101 in order
        int result;
        std::vector<Chunk> chunks;
    } rows[] = {
        {"single, ten times the bytes", 4, 100, {R"({"vBuffer": {"size": 40}})"}, 4, {{pos, 4}}},
        {"single, past the end of the file", 4, 2, {R"({"vBuffer": {"size": 9000}})"}, 4, {{pos, 4}}},
        {"single at the limit, a megabyte more",
         1050000,
         1050000,
         {R"({"vBuffer": {"size": 2098576}})"},
         1050000,
         {{pos, 1050000}}},
        {"split, first chunk answers more",
         2500000,
         2500000,
         {R"({"vBuffer": {"size": 1000500}})"},
         2500000,
         {{pos, 1000000}, {pos + 1000000, 1000000}, {pos + 2000000, 500000}}},
        {"split, last chunk answers more",
         2500000,
         2500000,
         {"", "", R"({"vBuffer": {"size": 1200000}})"},
         2500000,
         {{pos, 1000000}, {pos + 1000000, 1000000}, {pos + 2000000, 500000}}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string data = pattern(r.fileSize, static_cast<unsigned>(r.size));
        put("/r", std::string(static_cast<size_t>(pos), '-') + data);
        struct fuse_file_info fi = openInfo();
        ASSERT_EQ(drive->open("/r", &fi), 0);
        armReplies("R101", r.replies);
        sim().clearJournal();

        std::string buf(r.size + guard, '\x5a');
        int n = drive->read("/r", &buf[0], r.size, pos, &fi);
        EXPECT_EQ(n, r.result);
        // What the appliance answered for the asked range, padding where
        // the file ended; nothing after the asked size touched.
        std::string want = data.substr(0, r.size);
        want.resize(static_cast<size_t>(r.result > 0 ? r.result : 0), '\xee');
        EXPECT_TRUE(buf.compare(0, want.size(), want) == 0);
        EXPECT_EQ(buf.find_first_not_of('\x5a', r.size), std::string::npos);
        expectChunks("R101", "vBytesToRead", r.chunks);

        EXPECT_EQ(drive->release("/r", &fi), 0);
        std::vector<Json> close = entries("C201");
        ASSERT_EQ(close.size(), 1u);
        EXPECT_EQ(close[0]["fields"]["vReadAmount"].integer(), r.result);
        sim().clearFaults();
    }
}

// The kernel takes a short read for the end of the file, so the drive asks
// for the rest of the range until it has come or the appliance answers no
// bytes.
TEST_P(DataFaultTest, AShortAnswerIsFollowedByARequestForTheRest) {
    const long long pos = 7;
    struct Row {
        const char* name;
        size_t size;
        size_t fileSize;                   // bytes the file holds from pos on
        std::vector<std::string> replies;  // vBuffer overrides, one per R101 in order
        int result;
        std::vector<Chunk> chunks;
    } rows[] = {
        {"one short answer", 131072, 200000, {R"({"vBuffer": {"size": 1000}})"}, 131072,
         {{pos, 131072}, {pos + 1000, 130072}}},
        {"two short answers in a row", 131072, 200000,
         {R"({"vBuffer": {"size": 1000}})", R"({"vBuffer": {"size": 500}})"}, 131072,
         {{pos, 131072}, {pos + 1000, 130072}, {pos + 1500, 129572}}},
        {"the file ends inside the range", 131072, 5000, {}, 5000, {{pos, 131072}, {pos + 5000, 126072}}},
        {"a short answer, then the end of the file", 131072, 5000, {R"({"vBuffer": {"size": 1000}})"}, 5000,
         {{pos, 131072}, {pos + 1000, 130072}, {pos + 5000, 126072}}},
        {"split, a chunk answered short", 2500000, 2500000, {"", R"({"vBuffer": {"size": 300000}})"}, 2500000,
         {{pos, 1000000}, {pos + 1000000, 1000000}, {pos + 1300000, 1000000}, {pos + 2300000, 200000}}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string data = pattern(r.fileSize, static_cast<unsigned>(r.size + r.replies.size()));
        put("/r", std::string(static_cast<size_t>(pos), '-') + data);
        struct fuse_file_info fi = openInfo();
        ASSERT_EQ(drive->open("/r", &fi), 0);
        armReplies("R101", r.replies);
        sim().clearJournal();

        std::string buf(r.size, '\x5a');
        ASSERT_EQ(drive->read("/r", &buf[0], r.size, pos, &fi), r.result);
        EXPECT_TRUE(buf.compare(0, static_cast<size_t>(r.result), data, 0, static_cast<size_t>(r.result)) == 0);
        expectChunks("R101", "vBytesToRead", r.chunks);
        EXPECT_EQ(entries("O101").size(), 1u);
        EXPECT_EQ(drive->release("/r", &fi), 0);
        sim().clearFaults();
    }
}

// The kernel reads ahead: several reads of one open file arrive at once.
// Each gets its own range, whole, from one open.
TEST_P(DataFaultTest, ReadsOfOneFileAtOnceEachGetTheirOwnBytes) {
    constexpr int kThreads = 4;
    constexpr int kReads = 6;
    constexpr size_t kSize = 131072;
    const std::string data = pattern(kThreads * kReads * kSize, 11);
    put("/many", data);
    struct fuse_file_info fi = openInfo();
    ASSERT_EQ(drive->open("/many", &fi), 0);
    sim().clearJournal();

    std::vector<std::string> got(kThreads * kReads);
    std::vector<int> results(kThreads * kReads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kReads; ++i) {
                size_t slot = static_cast<size_t>(i * kThreads + t);
                got[slot].assign(kSize, '\0');
                results[slot] =
                    drive->read("/many", &got[slot][0], kSize, static_cast<off_t>(slot * kSize), &fi);
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    for (size_t slot = 0; slot < got.size(); ++slot) {
        SCOPED_TRACE("read " + std::to_string(slot));
        EXPECT_EQ(results[slot], static_cast<int>(kSize));
        EXPECT_TRUE(got[slot] == data.substr(slot * kSize, kSize));
    }
    EXPECT_EQ(entries("R101").size(), got.size());
    EXPECT_EQ(entries("O101").size(), 1u);  // the first read opens it, once
    EXPECT_EQ(drive->release("/many", &fi), 0);
}

struct HeldOpenCase {
    const char* name;
    std::function<void(drelTransfer::DrelFile&)> giveUp;   // what another thread does with the open
    Codes codes;                                           // the requests after the open, in order
};

// A read that is about to go out without the file's lock holds its open in
// use: a close or reset that another thread decides meanwhile waits for
// it, so the read's request never names a handle that is closed already.
// (A write that reopens a file while its reads are out is this case; a run
// through the mount rarely hits the moment, so it is caught here.)
TEST_F(DriveTest, AReadHoldingItsOpenIsWaitedForBeforeTheHandleGoes) {
    const std::vector<HeldOpenCase> cases = {
        {"close (C201)", [](drelTransfer::DrelFile& f) { f.close(0, 0, 0); }, {"R101", "C201"}},
        {"reset of the connection", [](drelTransfer::DrelFile& f) { f.reset(f.getNetwork()); }, {"R101"}},
    };
    put("/held", "0123456789");
    for (const HeldOpenCase& c : cases) {
        SCOPED_TRACE(c.name);
        drelTransfer::DrelFile file("A", LockHandler::instance()->findServerInfo('A'), "/held", false, false);
        file.setNetwork(drive->drelFile.getNetworkPackage());
        ASSERT_TRUE(file.openFile("reader", true));
        sim().clearJournal();

        drelTransfer::DrelFile::Opening from = file.beginUse();
        std::atomic<bool> gone{false};
        std::thread other([&] {
            c.giveUp(file);
            gone = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_FALSE(gone.load()) << "the handle went while a read held it";
        char buf[10] = {};
        drelTransfer::DrelFile::Transfer done;
        EXPECT_EQ(file.readFile(from, 0, reinterpret_cast<byte*>(buf), sizeof(buf), &done), 10);
        EXPECT_EQ(std::string(buf, sizeof(buf)), "0123456789");
        file.endUse();
        other.join();
        EXPECT_EQ(codes(), c.codes);
        EXPECT_EQ(sim().command("handles")["closed_handle_requests"].size(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(FileData, DataFaultTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Enciphered" : "Clear";
                         });

// ---------------------------------------------------------------- lost connections

// A read runs without the file's lock, so the file may have been opened
// again (a write reopens a file opened for reading) while its request was
// out. A refusal of the old handle may then go out once more, and leaves
// the new open and its connection alone; a refusal of the current open on
// its own connection is final and drops it.
TEST_F(DriveTest, AReadRefusedOnAnEarlierOpenLeavesTheNewOneAlone) {
    put("/o", pattern(1000, 5));
    DrelFile file("", LockHandler::instance()->findServerInfo('A'), "/o", false, true);
    ASSERT_TRUE(file.openFile(nullptr, true));
    const DrelFile::Opening first = file.opening();
    byte buf[10];

    sim().fault("R101", "refuse", 1);
    DrelFile::Transfer stale;
    EXPECT_EQ(file.readFile(first, 0, buf, sizeof buf, &stale), 0);
    EXPECT_TRUE(stale.refused);
    EXPECT_TRUE(file.isOpened());  // nothing is reset by the read itself

    ASSERT_TRUE(file.close(0, 0, 0));
    ASSERT_TRUE(file.openFile(nullptr, false));
    const DrelFile::Opening second = file.opening();
    ASSERT_NE(second.handle, first.handle);
    const unsigned long connects = file.getNetwork()->connectCount();

    EXPECT_TRUE(file.maySendAgain(first, stale));
    file.dropOpening(first, stale);
    EXPECT_TRUE(file.isOpened());
    EXPECT_EQ(file.getNetwork()->connectCount(), connects);
    EXPECT_EQ(file.readFile(second, 0, buf, sizeof buf, &stale), static_cast<long long>(sizeof buf));

    sim().fault("R101", "refuse", 1);
    DrelFile::Transfer refused;
    EXPECT_EQ(file.readFile(second, 0, buf, sizeof buf, &refused), 0);
    EXPECT_FALSE(file.maySendAgain(second, refused));
    file.dropOpening(second, refused);
    EXPECT_FALSE(file.isOpened());
}

// A read or write whose connection was lost, or whose handle the appliance
// refused on a connection made after the file was opened, is sent once more
// after a new open; a second failure, a refusal on the file's own
// connection and a reply later than the exchange limit give EIO, the last
// without anything sent again.
TEST_F(DriveTest, ATransferOnALostConnectionIsSentOnceMoreAfterANewOpen) {
    struct Row {
        const char* name;
        std::function<void(const char* code)> arm;
        bool succeeds;
        size_t transfers;  // R101 or W101 sent
        size_t opens;      // O101 sent
    } rows[] = {
        {"connection closed once", [](const char* code) { sim().fault(code, "close_before", 1); }, true, 2, 1},
        {"connection closed mid-reply", [](const char* code) { sim().fault(code, "close_mid", 1); }, true, 2, 1},
        {"connection closed twice", [](const char* code) { sim().fault(code, "close_before", 2); }, false, 2, 1},
        {"handle refused on a new connection",
         [this](const char* code) {
             drive->getNetwork()->setIdleMode();
             struct stat st;
             ASSERT_EQ(drive->getattr("/", &st), 0);  // connects anew
             sim().fault(code, "refuse", 1);
         },
         true, 2, 1},
        {"refused on the file's own connection", [](const char* code) { sim().fault(code, "refuse", 1); }, false,
         1, 0},
        {"reply later than the exchange limit",
         [this](const char* code) {
             drelTransfer::NetworkTimings t = testTimings();
             t.exchangeLimitMs = 1500;
             drive->drelFile.getNetworkPackage()->setTimings(t);
             sim().fault(code, "delay", 1, R"({"seconds": 5})");
         },
         false, 1, 0},
    };
    for (const char* code : {"R101", "W101"}) {
        const bool reading = std::string(code) == "R101";
        for (Row& r : rows) {
            SCOPED_TRACE(std::string(code) + ": " + r.name);
            const std::string data = pattern(300000, 3);
            put("/f", data);
            struct fuse_file_info fi = openInfo();
            ASSERT_EQ(drive->open("/f", &fi), 0);
            // The file is open at the appliance before the fault.
            char first[1];
            if (reading)
                ASSERT_EQ(drive->read("/f", first, 1, 0, &fi), 1);
            else
                ASSERT_EQ(drive->write("/f", "x", 1, 0, &fi), 1);
            r.arm(code);
            sim().clearJournal();

            std::string buf(100000, '\0');
            const std::string piece = pattern(100000, 9);
            int n = reading ? drive->read("/f", &buf[0], buf.size(), 1000, &fi)
                            : drive->write("/f", piece.data(), piece.size(), 1000, &fi);
            EXPECT_EQ(n, r.succeeds ? 100000 : -EIO);
            EXPECT_EQ(entries(code).size(), r.transfers);
            EXPECT_EQ(entries("O101").size(), r.opens);
            for (const Json& e : entries(code))
                EXPECT_EQ(e["fields"]["vPos"].integer(), 1000);
            if (r.succeeds && reading) {
                EXPECT_TRUE(buf == data.substr(1000, 100000));
            }
            if (r.succeeds && !reading) {
                EXPECT_EQ(content("/f").substr(1000, 100000), piece);
            }
            drive->drelFile.getNetworkPackage()->setTimings(testTimings());
            sim().clearFaults();
            EXPECT_EQ(drive->release("/f", &fi), 0);
        }
    }
}

// An answer without data at a position below the size the mount knows for
// the file is checked against the appliance's size (MAC5) before it is
// taken for the end: not larger, it is the end; larger, the read is asked
// once more, and fails when the size is still larger. A well-formed answer
// never resets the connection or opens the file anew, and a real end of the
// file costs nothing more.
TEST_F(DriveTest, AnEmptyReadInsideTheFileIsCheckedAgainstTheFilesSize) {
    const std::string data = pattern(300000, 4);
    const std::string empty = R"({"fields": {"vBuffer": {"hex": ""}, "vBytesRead": 0}})";
    struct Row {
        const char* name;
        std::function<void()> arm;
        off_t at;
        int result;    // bytes, or -EIO
        size_t reads;  // R101 sent
        size_t sizes;  // MAC5 sent
    } rows[] = {
        {"one empty answer inside the file", [&] { sim().fault("R101", "fields", 1, empty); }, 1000, 100000, 2, 1},
        {"every answer empty inside the file", [&] { sim().fault("R101", "fields", 100, empty); }, 1000, -EIO, 2,
         2},
        {"a cut answer, then every answer empty",
         [&] {
             sim().fault("R101", "fields", 1, R"({"fields": {"vBuffer": {"size": 10}, "vBytesRead": 10}})");
             sim().fault("R101", "fields", 100, empty);
         },
         1000, -EIO, 3, 2},
        {"the file shrunk meanwhile: the end it now has", [&] { put("/f", data.substr(0, 500)); }, 1000, 0, 1, 1},
        {"the file shrunk meanwhile, inside the read", [&] { put("/f", data.substr(0, 1500)); }, 1000, 500, 2, 1},
        {"the appliance no longer finds the file",
         [&] {
             sim().fault("R101", "fields", 1, empty);
             sim().fault("MAC5", "refuse", 1);
         },
         1000, 0, 1, 1},
        {"the end of the file", [] {}, 299000, 1000, 2, 0},
        {"past the end of the file", [] {}, 300000, 0, 1, 0},
    };
    for (Row& r : rows) {
        SCOPED_TRACE(r.name);
        put("/f", data);
        struct fuse_file_info fi = openInfo();
        ASSERT_EQ(drive->open("/f", &fi), 0);
        char first[1];
        ASSERT_EQ(drive->read("/f", first, 1, 0, &fi), 1);
        r.arm();
        sim().clearJournal();
        drelTransfer::Network* net = drive->drelFile.getServerInfo()->getNetwork();
        const unsigned long connects = net->connectCount();

        std::string buf(100000, '\0');
        int n = drive->read("/f", &buf[0], buf.size(), r.at, &fi);
        EXPECT_EQ(n, r.result);
        EXPECT_EQ(entries("R101").size(), r.reads);
        EXPECT_EQ(entries("MAC5").size(), r.sizes);
        EXPECT_EQ(entries("O101").size(), 0u);
        EXPECT_EQ(entries("GSK1").size(), 0u);
        EXPECT_EQ(net->connectCount(), connects);
        if (n > 0) {
            EXPECT_TRUE(buf.substr(0, static_cast<size_t>(n)) == data.substr(static_cast<size_t>(r.at), n));
        }
        // The size is asked on the connection of the read, after it.
        for (const Json& e : entries("MAC5"))
            EXPECT_EQ(e["conn"].integer(), entries("R101").back()["conn"].integer());
        sim().clearFaults();
        EXPECT_EQ(drive->release("/f", &fi), 0);
        EXPECT_EQ(sim().command("handles")["handles"].size(), 0u);
    }
}

// The size an open knows follows what the mount itself does to the file:
// a truncate by path (ftruncate and an O_TRUNC open come as one), a write
// through another open, a rename. Reads up to the new end then cost
// nothing more than the reads themselves.
TEST_F(DriveTest, TheSizeAnOpenKnowsFollowsTheMountsOwnChanges) {
    struct Row {
        const char* name;
        // Changes the file, opened through a and b, to what the content holds.
        std::function<void(struct fuse_file_info* a, struct fuse_file_info* b)> change;
        std::string content;
        const char* readAs;  // the path the reads name
    } rows[] = {
        {"truncate by path to 10 bytes",
         [this](struct fuse_file_info*, struct fuse_file_info*) { ASSERT_EQ(drive->truncate("/t", 10), 0); },
         pattern(10, 6), "/t"},
        {"truncate to nothing, then a write through the other open",
         [this](struct fuse_file_info*, struct fuse_file_info* b) {
             ASSERT_EQ(drive->truncate("/t", 0), 0);
             ASSERT_EQ(drive->write("/t", "0123456789", 10, 0, b), 10);
         },
         "0123456789", "/t"},
        {"a write through the other open beyond the end",
         [this](struct fuse_file_info*, struct fuse_file_info* b) {
             ASSERT_EQ(drive->write("/t", "tail", 4, 100000, b), 4);
         },
         pattern(100000, 6) + "tail", "/t"},
        {"a read past the end first",
         [this](struct fuse_file_info* a, struct fuse_file_info*) {
             char buf[10];
             ASSERT_EQ(drive->read("/t", buf, sizeof buf, 500000, a), 0);
         },
         pattern(100000, 6), "/t"},
        {"renamed, then truncated under its new name",
         [this](struct fuse_file_info*, struct fuse_file_info*) {
             ASSERT_EQ(drive->rename("/t", "/u"), 0);
             ASSERT_EQ(drive->truncate("/u", 10), 0);
         },
         pattern(10, 6), "/u"},
    };
    for (Row& r : rows) {
        SCOPED_TRACE(r.name);
        put("/t", pattern(100000, 6));
        struct fuse_file_info a = openInfo();
        struct fuse_file_info b = openInfo();
        ASSERT_EQ(drive->open("/t", &a), 0);
        ASSERT_EQ(drive->open("/t", &b), 0);
        char one[1];
        ASSERT_EQ(drive->read("/t", one, 1, 0, &a), 1);
        r.change(&a, &b);
        sim().clearJournal();

        // Reads of 4 KiB from the start to past the end, as cat does.
        std::string got;
        char buf[4096];
        for (int n; (n = drive->read(r.readAs, buf, sizeof buf, static_cast<off_t>(got.size()), &a)) > 0;)
            got.append(buf, static_cast<size_t>(n));
        EXPECT_TRUE(got == r.content) << got.size();
        EXPECT_EQ(entries("MAC5").size(), 0u);
        EXPECT_EQ(entries("GSK1").size(), 0u);
        EXPECT_EQ(entries("O101").size(), 0u);
        EXPECT_EQ(drive->release(r.readAs, &a), 0);
        EXPECT_EQ(drive->release(r.readAs, &b), 0);
        EXPECT_EQ(sim().command("handles")["handles"].size(), 0u);
        ::unlink(local("/u").c_str());
    }
}

// A read that races a truncate through the same mount (the file cut to
// 1,000 bytes, then extended to 2,000,000 while 4 KiB at 0 are read, as an
// O_DIRECT reader sees it) gets what one order of the two gives: the old
// bytes, the 1,000 bytes left, or those followed by the zeros of the
// extension; never EIO.
TEST_F(DriveTest, AReadRacingATruncateGetsWhatOneOrderGives) {
    const std::string data = pattern(2000000, 12);
    const std::string before = data.substr(0, 4096);
    const std::string cut = data.substr(0, 1000);
    const std::string extended = cut + std::string(3096, '\0');
    int errors = 0;
    std::vector<std::string> odd;
    for (int round = 0; round < 30; ++round) {
        put("/x", data);
        struct fuse_file_info fi = openInfo();
        ASSERT_EQ(drive->open("/x", &fi), 0);
        char one[1];
        ASSERT_EQ(drive->read("/x", one, 1, 0, &fi), 1);
        std::atomic<bool> changed{false};
        std::thread changer([&] {
            EXPECT_EQ(drive->truncate("/x", 1000), 0);
            EXPECT_EQ(drive->truncate("/x", 2000000), 0);
            changed = true;
        });
        // Reads until the change is over, and one more after it.
        for (bool last = false; !last;) {
            last = changed.load();
            char buf[4096];
            int n = drive->read("/x", buf, sizeof buf, 0, &fi);
            if (n < 0) {
                ++errors;
                continue;
            }
            std::string got(buf, static_cast<size_t>(n));
            if (got != before && got != cut && got != extended)
                odd.push_back(std::to_string(n) + " bytes");
        }
        changer.join();
        EXPECT_EQ(drive->release("/x", &fi), 0);
    }
    EXPECT_EQ(errors, 0);
    EXPECT_TRUE(odd.empty()) << odd.size() << " reads gave no order's bytes, the first " << odd[0];
    EXPECT_EQ(sim().command("handles")["handles"].size(), 0u);
}

// What a program does that rewrites a file again and again (an editor's
// save, a log cut down): write 100,000 bytes, open again with O_TRUNC
// (FUSE truncates by path after the open), write 10 bytes and read them
// back. Every round stays on the one connection and leaves no handle open.
TEST_F(DriveTest, RewritingAFileWithOTruncCostsNoNewConnection) {
    put("/r", "");
    const std::string big = pattern(100000, 8);
    drelTransfer::Network* net = drive->drelFile.getServerInfo()->getNetwork();
    struct fuse_file_info warm = openInfo();
    ASSERT_EQ(drive->open("/r", &warm), 0);
    ASSERT_EQ(drive->write("/r", "w", 1, 0, &warm), 1);
    ASSERT_EQ(drive->release("/r", &warm), 0);
    sim().clearJournal();
    const unsigned long connects = net->connectCount();
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        struct fuse_file_info fi = openInfo();
        ASSERT_EQ(drive->open("/r", &fi), 0);
        ASSERT_EQ(drive->write("/r", big.data(), big.size(), 0, &fi), static_cast<int>(big.size()));
        ASSERT_EQ(drive->release("/r", &fi), 0);

        struct fuse_file_info again = openInfo();
        ASSERT_EQ(drive->open("/r", &again), 0);
        ASSERT_EQ(drive->truncate("/r", 0), 0);
        ASSERT_EQ(drive->write("/r", "0123456789", 10, 0, &again), 10);
        char buf[4096];
        ASSERT_EQ(drive->read("/r", buf, sizeof buf, 0, &again), 10);
        EXPECT_EQ(std::string(buf, 10), "0123456789");
        ASSERT_EQ(drive->release("/r", &again), 0);
    }
    EXPECT_EQ(net->connectCount(), connects);
    EXPECT_EQ(entries("GSK1").size(), 0u);
    EXPECT_EQ(entries("MAC5").size(), 40u);  // the opens' own: none after a read
    EXPECT_EQ(entries("O101").size(), 40u);
    EXPECT_EQ(entries("C201").size(), 40u);
    EXPECT_EQ(sim().command("handles")["handles"].size(), 0u);
}

// A C201 that went out whole gives the handle up whatever became of its
// answer: the file is no longer open and its destructor sends no second
// C201 on a handle the appliance may have closed.
TEST_F(DriveTest, ACloseThatWentOutGivesTheHandleUpWhateverItsAnswer) {
    struct Row {
        const char* name;
        std::function<void()> arm;
        bool closed;   // close's result
    } rows[] = {
        {"accepted", [] {}, true},
        {"refused", [] { sim().fault("C201", "refuse", 1); }, false},
        {"a malformed answer", [] { sim().fault("C201", "bad_length", 1, R"({"value": 10})"); }, false},
        {"an answer after the exchange limit",
         [this] {
             drelTransfer::NetworkTimings t = testTimings();
             t.exchangeLimitMs = 1500;
             drive->drelFile.getServerInfo()->getNetwork()->setTimings(t);
             sim().fault("C201", "delay", 1, R"({"seconds": 4})");
         },
         false},
    };
    put("/c", "0123456789");
    for (Row& r : rows) {
        SCOPED_TRACE(r.name);
        {
            DrelFile file("", LockHandler::instance()->findServerInfo('A'), "/c", false, true);
            ASSERT_TRUE(file.openFile(nullptr, true));
            r.arm();
            sim().clearJournal();
            EXPECT_EQ(file.close(0, 0, 0), r.closed);
            EXPECT_FALSE(file.isOpened());
        }
        EXPECT_EQ(entries("C201").size(), 1u);
        drive->drelFile.getServerInfo()->getNetwork()->setTimings(testTimings());
        sim().clearFaults();
    }
}

} // namespace
} // namespace drivetest
