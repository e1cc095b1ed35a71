// The data path of open files, through the drive's read, write and release,
// against the simulated appliance: the open/read/write/close sequences with
// their handles, positions and totals, split transfers, the failure rows,
// the session binding and one open file used by many threads. The transfer
// tests run with file data in the clear and enciphered.
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "drive_fixture.h"

namespace drivetest {
namespace {

using Codes = std::vector<std::string>;

// The LL suffix matters: shifting a 32-bit int by 32 is undefined.
constexpr long long kFourGiB = 1LL << 32;

// Zeroed as a whole, so no stack garbage in the flags or the file handle reaches the drive. The
// same struct must then be passed to open, the transfers and release, as it ties them to one open
// file.
struct fuse_file_info openInfo() {
    struct fuse_file_info fi;
    memset(&fi, 0, sizeof(fi));
    return fi;
}

// The bytes of the backing file at offset.
std::string bytesAt(const std::string& file, long long offset, size_t length) {
    // Reads the file on disk directly, past the drive, so a write is not confirmed by the code
    // that made it. A short read trims the result and an offset beyond the end gives an empty
    // string, while "<missing>" marks a file that can't be opened.
    std::string out(length, '\0');
    int fd = ::open(file.c_str(), O_RDONLY);
    if (fd < 0)
        return "<missing>";
    ssize_t n = pread(fd, &out[0], length, offset);
    ::close(fd);
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

// The parameter selects the transfer mode: false sends file data in the clear, true enciphers it.
// The expected requests and contents are the same in both.
class DataPathTest : public DriveTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        DriveTest::SetUp();
        if (GetParam())
            useEncryption(true);
    }

    // The codes of the data path (the space checks left out).
    Codes dataCodes() {
        // The tests compare complete sequences, so space checks between the data requests would
        // break the comparison without saying anything about it.
        Codes out;
        for (const std::string& c : codes())
            if (c != "G102" && c != "MAC5")
                out.push_back(c);
        return out;
    }

    std::pair<int, std::string> readAt(struct fuse_file_info* fi, const char* path, long long offset, size_t size) {
        // The buffer is cut to the bytes the call reported. An error or end of file therefore
        // gives an empty string, and the number tells the two apart.
        std::string buf(size, '\0');
        int n = drive->read(path, &buf[0], size, offset, fi);
        buf.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return {n, buf};
    }

    void expectEncryption(const std::string& code) {
        // With no entry of this code nothing would be checked, so the callers assert the number of
        // entries first.
        for (const Json& e : entries(code)) {
            EXPECT_EQ(e["encrypted"].truth(), GetParam()) << code;
            EXPECT_EQ(e["reply_encrypted"].truth(), GetParam()) << code;
        }
    }
};

TEST_P(DataPathTest, ReadsThenAWriteReopenAndTheCloseCarriesBothTotals) {
    put("/f.txt", "abcdefghij");
    struct fuse_file_info fi = openInfo();
    // Opening sends no O101 that the test needs to see: the appliance is asked for a handle at the
    // first transfer, which is why O101 appears after the journal is cleared.
    ASSERT_EQ(drive->open("/f.txt", &fi), 0);
    sim().clearJournal();

    EXPECT_EQ(readAt(&fi, "/f.txt", 0, 4), std::make_pair(4, std::string("abcd")));
    EXPECT_EQ(readAt(&fi, "/f.txt", 4, 100), std::make_pair(6, std::string("efghij")));
    // The end of the file: 0 bytes, which is not a failure.
    EXPECT_EQ(readAt(&fi, "/f.txt", 10, 10), std::make_pair(0, std::string()));
    // The handle in use was opened read-only, so this write has to close it and open a new one
    // before it can send W101.
    EXPECT_EQ(drive->write("/f.txt", "XY", 2, 2, &fi), 2);
    EXPECT_EQ(drive->release("/f.txt", &fi), 0);

    // The answer to the second read, shorter than asked, is followed by a
    // request for the rest, which the end of the file answers empty.
    EXPECT_EQ(dataCodes(), (Codes{"O101", "R101", "R101", "R101", "R101", "C201", "O101", "W101", "C201"}));
    std::vector<Json> o101 = entries("O101");
    std::vector<Json> r101 = entries("R101");
    std::vector<Json> c201 = entries("C201");
    ASSERT_EQ(o101.size(), 2u);
    ASSERT_EQ(r101.size(), 4u);
    ASSERT_EQ(c201.size(), 2u);

    const Json& first = o101[0]["fields"];
    EXPECT_EQ(first["vPath"].str(), "/f.txt");
    EXPECT_TRUE(first["vReadOnly"].truth());
    EXPECT_TRUE(first["vExistOnly"].truth());
    EXPECT_FALSE(first["vIsDirectory"].truth());
    EXPECT_TRUE(first["vSilenceMode"].truth());
    EXPECT_EQ(first["vProcessHash"].integer(), 5381);  // the empty process name
    EXPECT_EQ(first["vSessionId"].str(), sessionId());
    EXPECT_EQ(first["vClientMountedLetter"].str(), "");
    long long readHandle = o101[0]["reply"]["vHandle"].integer();
    // The appliance's handles lie above 2^32, so a handle squeezed into 32 bits anywhere on the
    // way would no longer match in the later requests.
    EXPECT_GT(readHandle, kFourGiB);

    // The second call asks for 100 bytes at 4 and gets 6, so the follow-up asks for 100 - 6 = 94
    // at 4 + 6 = 10. The fourth entry is the separate read at the end of the file.
    const long long positions[] = {0, 4, 10, 10};
    const long long lengths[] = {4, 100, 94, 10};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(r101[i]["fields"]["vHandle"].integer(), readHandle);
        EXPECT_EQ(r101[i]["fields"]["vPos"].integer(), positions[i]);
        EXPECT_EQ(r101[i]["fields"]["vBytesToRead"].integer(), lengths[i]);
        EXPECT_EQ(r101[i]["fields"]["vSessionId"].str(), sessionId());
    }
    expectEncryption("R101");

    // The reopen for writing closes with zero totals first.
    EXPECT_EQ(c201[0]["fields"]["vHandle"].integer(), readHandle);
    // Ten bytes have been read by now, yet this close reports none: the counts stay with the open
    // file and are sent at release, so they are not reported twice.
    EXPECT_EQ(c201[0]["fields"]["vReadAmount"].integer(), 0);
    EXPECT_EQ(c201[0]["fields"]["vWriteAmount"].integer(), 0);
    EXPECT_FALSE(o101[1]["fields"]["vReadOnly"].truth());
    long long writeHandle = o101[1]["reply"]["vHandle"].integer();
    EXPECT_NE(writeHandle, readHandle);

    std::vector<Json> w101 = entries("W101");
    ASSERT_EQ(w101.size(), 1u);
    EXPECT_EQ(w101[0]["fields"]["vHandle"].integer(), writeHandle);
    EXPECT_EQ(w101[0]["fields"]["vPos"].integer(), 2);
    EXPECT_EQ(w101[0]["fields"]["vBytesToWrite"].integer(), 2);
    expectEncryption("W101");

    // Release: the totals of both the reads and the write.
    const Json& last = c201[1]["fields"];
    EXPECT_EQ(last["vHandle"].integer(), writeHandle);
    // Counts bytes received, 4 + 6 + 0, and not the bytes asked for.
    EXPECT_EQ(last["vReadAmount"].integer(), 10);
    EXPECT_EQ(last["vWriteAmount"].integer(), 2);
    EXPECT_EQ(last["vApiType"].integer(), 0);
    EXPECT_EQ(last["vSessionId"].str(), sessionId());

    EXPECT_EQ(content("/f.txt"), "abXYefghij");
    // Both handles, the one for reading and the one for writing, have been given back to the
    // appliance.
    EXPECT_EQ(sim().command("handles")["handles"].size(), 0u);
}

TEST_P(DataPathTest, ACreatedFileOpensWithoutAProcessName) {
    struct fuse_file_info fi = openInfo();
    ASSERT_EQ(drive->create("/n.bin", S_IFREG | 0644, &fi), 0);
    sim().clearJournal();
    EXPECT_EQ(drive->write("/n.bin", "12345", 5, 0, &fi), 5);
    // The handle opened for the write serves this read too, so unlike the change from reading to
    // writing there is no close and no second O101.
    EXPECT_EQ(readAt(&fi, "/n.bin", 1, 3), std::make_pair(3, std::string("234")));
    EXPECT_EQ(drive->release("/n.bin", &fi), 0);

    EXPECT_EQ(dataCodes(), (Codes{"O101", "W101", "R101", "C201"}));
    const Json open = entries("O101")[0]["fields"];
    // A created file sends 0 here, while a file opened through open sends the hash of its process
    // name, even when that name is empty.
    EXPECT_EQ(open["vProcessHash"].integer(), 0);
    EXPECT_FALSE(open["vReadOnly"].truth());
    const Json close = entries("C201")[0]["fields"];
    EXPECT_EQ(close["vReadAmount"].integer(), 3);
    EXPECT_EQ(close["vWriteAmount"].integer(), 5);
    EXPECT_EQ(content("/n.bin"), "12345");
}

TEST_P(DataPathTest, PositionsBeyondThirtyTwoBits) {
    struct Row {
        const char* name;
        long long offset;
    } rows[] = {
        {"above 4 GiB", 5000000000LL},
        {"low word's top bit set, above 4 GiB", 0x180000003LL},
        {"low word's top bit set, below 4 GiB", 0x80000001LL},
        {"last position of the low word", 0xFFFFFFFFLL},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Emptied for each row, so the size check below can't be satisfied by a longer file from
        // the row before.
        put("/sparse", "");
        struct fuse_file_info fi = openInfo();
        ASSERT_EQ(drive->open("/sparse", &fi), 0);
        sim().clearJournal();
        EXPECT_EQ(drive->write("/sparse", "PAYLOAD", 7, r.offset, &fi), 7);
        EXPECT_EQ(readAt(&fi, "/sparse", r.offset, 7), std::make_pair(7, std::string("PAYLOAD")));
        EXPECT_EQ(drive->release("/sparse", &fi), 0);

        const Json w = entries("W101")[0]["fields"];
        EXPECT_EQ(w["vPos"].integer(), r.offset);
        // The position also travels as two 32-bit halves. For 5000000000 they are 1 and 705032704.
        // Both sides are cast to unsigned, because a half with its top bit set may come back as a
        // negative number.
        EXPECT_EQ(static_cast<uint32_t>(w["vPosHigh"].integer()), static_cast<uint32_t>(r.offset >> 32));
        EXPECT_EQ(static_cast<uint32_t>(w["vPosLow"].integer()), static_cast<uint32_t>(r.offset));
        EXPECT_EQ(entries("R101")[0]["fields"]["vPos"].integer(), r.offset);
        EXPECT_EQ(bytesAt(local("/sparse"), r.offset, 7), "PAYLOAD");
        struct stat st;
        ASSERT_EQ(stat(local("/sparse").c_str(), &st), 0);
        // Writing far beyond the end leaves a hole that counts towards the size. The last row
        // crosses the 32-bit border: 4294967295 + 7 = 4294967302.
        EXPECT_EQ(st.st_size, r.offset + 7);
    }
}

TEST_P(DataPathTest, LargeTransfersAreSplitAboveTheSingleRequestLimit) {
    // Not zero, so a piece sent with its offset in the buffer instead of its position in the file
    // would be noticed.
    const long long pos = 7;
    struct Chunk {
        long long pos;
        long long length;
    };
    struct Row {
        const char* name;
        bool write;
        size_t size;
        size_t fileSize;  // for reads: the bytes the file holds from pos on
        int result;
        // Up to 1050000 bytes go in one request; above that, pieces of 1000000 are cut off, so
        // 1050001 becomes 1000000 and 50001. In the read past the end the second piece brings just
        // 500000 bytes, and the third asks for what is still open, 2500000 - 1500000 = 1000000,
        // and gets nothing.
        std::vector<Chunk> chunks;
    } rows[] = {
        {"read at the limit", false, 1050000, 1050000, 1050000, {{pos, 1050000}}},
        {"read one byte above", false, 1050001, 1050001, 1050001, {{pos, 1000000}, {pos + 1000000, 50001}}},
        {"read past the end", false, 2500000, 1500000, 1500000,
         {{pos, 1000000}, {pos + 1000000, 1000000}, {pos + 1500000, 1000000}}},
        {"write at the limit", true, 1050000, 0, 1050000, {{pos, 1050000}}},
        {"write one byte above", true, 1050001, 0, 1050001, {{pos, 1000000}, {pos + 1000000, 50001}}},
        {"write of three chunks", true, 2000001, 0, 2000001,
         {{pos, 1000000}, {pos + 1000000, 1000000}, {pos + 2000000, 1}}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string data = pattern(r.write ? r.size : r.fileSize, static_cast<unsigned>(r.size));
        // For a read, seven filler bytes stand before the data, so the data begins at pos. A write
        // starts from an empty file.
        put("/large", r.write ? std::string() : std::string(static_cast<size_t>(pos), '-') + data);
        struct fuse_file_info fi = openInfo();
        ASSERT_EQ(drive->open("/large", &fi), 0);
        sim().clearJournal();

        const char* code = r.write ? "W101" : "R101";
        const char* lengthField = r.write ? "vBytesToWrite" : "vBytesToRead";
        if (r.write) {
            EXPECT_EQ(drive->write("/large", data.data(), r.size, pos, &fi), r.result);
            // Compared with == inside EXPECT_TRUE, since EXPECT_EQ would print megabytes of data
            // on a mismatch.
            EXPECT_TRUE(bytesAt(local("/large"), pos, r.size) == data);
        } else {
            std::pair<int, std::string> got = readAt(&fi, "/large", pos, r.size);
            EXPECT_EQ(got.first, r.result);
            EXPECT_TRUE(got.second == data);
        }
        EXPECT_EQ(drive->release("/large", &fi), 0);

        std::vector<Json> sent = entries(code);
        // Must hold before the loop, which indexes the expected pieces by the number of requests
        // sent.
        ASSERT_EQ(sent.size(), r.chunks.size());
        for (size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(sent[i]["fields"]["vPos"].integer(), r.chunks[i].pos) << i;
            EXPECT_EQ(sent[i]["fields"][lengthField].integer(), r.chunks[i].length) << i;
        }
        expectEncryption(code);
        const Json close = entries("C201")[0]["fields"];
        EXPECT_EQ(close[r.write ? "vWriteAmount" : "vReadAmount"].integer(), r.result);
    }
}

TEST_P(DataPathTest, FailedTransfersReportAnErrorAndTheNextCallReopens) {
    struct Row {
        const char* name;
        bool write;
        // Run after the open and after the journal is cleared, so the fault meets the transfer and
        // not the preparation.
        std::function<void()> arm;
        Codes failed;  // the data path's requests of the failed call
    } rows[] = {
        {"read refused", false, [] { sim().fault("R101", "refuse", 1); }, {"O101", "R101"}},
        // A lost connection is tried once more after a new open.
        {"read not answered twice", false, [] { sim().fault("R101", "close_before", 2); },
         {"O101", "R101", "O101", "R101"}},
        {"read reply cut off twice", false, [] { sim().fault("R101", "close_mid", 2); },
         {"O101", "R101", "O101", "R101"}},
        {"open for reading refused", false, [] { sim().fault("O101", "refuse", 1); }, {"O101"}},
        {"open not answered", false, [] { sim().fault("O101", "close_before", 3); }, {"O101", "O101", "O101"}},
        {"write refused", true, [] { sim().fault("W101", "refuse", 1); }, {"O101", "W101"}},
        {"write not answered twice", true, [] { sim().fault("W101", "close_before", 2); },
         {"O101", "W101", "O101", "W101"}},
        {"open for writing refused", true, [] { sim().fault("O101", "refuse", 1); }, {"O101"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        put("/data", "0123456789");
        struct fuse_file_info fi = openInfo();
        ASSERT_EQ(drive->open("/data", &fi), 0);
        sim().clearJournal();
        r.arm();
        // One and the same call is made twice, first against the fault and then without it, on the
        // same open file.
        auto call = [&]() {
            if (r.write)
                return drive->write("/data", "ab", 2, 3, &fi);
            return readAt(&fi, "/data", 3, 4).first;
        };
        EXPECT_EQ(call(), -EIO);
        // A refusal is final: one attempt, then the error. A lost connection costs the handle, so
        // the retry begins with a new O101. An open that gets no answer is sent three times in
        // all.
        EXPECT_EQ(dataCodes(), r.failed);

        // The next call opens the file again and succeeds.
        sim().clearJournal();
        // The failed call has used up the armed faults, so this one meets a working appliance. It
        // needs no new open from the caller: the broken handle was dropped without a C201, and the
        // transfer fetches another.
        EXPECT_EQ(call(), r.write ? 2 : 4);
        EXPECT_EQ(dataCodes(), (Codes{"O101", r.write ? "W101" : "R101"}));
        EXPECT_EQ(drive->release("/data", &fi), 0);
        // "ab" at position 3 replaces "34". The refused or unanswered attempts before it left no
        // trace in the file.
        EXPECT_EQ(content("/data"), r.write ? "012ab56789" : "0123456789");
        sim().clearFaults();
    }
}

INSTANTIATE_TEST_SUITE_P(FileData, DataPathTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             // Gives the two runs readable names in the test output.
                             return info.param ? "Enciphered" : "Clear";
                         });

// ---------------------------------------------------------------- the session binding

class SessionFirstTest : public DriveTest {
protected:
    // Replaces the base set-up, so the drive runs without a reported session until a test reports
    // one.
    void SetUp() override { startDrive(false, kRoomyLimit); }
};

TEST_F(SessionFirstTest, AFileOpenedBeforeTheReportFindsTheSessionAtItsFirstRead) {
    put("/early.txt", "early bird");
    struct fuse_file_info fi = openInfo();
    // Opening succeeds without a session; the lack of one shows at the first transfer.
    ASSERT_EQ(drive->open("/early.txt", &fi), 0);

    // Without a session nothing can be opened, and nothing is sent.
    sim().clearJournal();
    char buf[32];
    EXPECT_EQ(drive->read("/early.txt", buf, sizeof(buf), 0, &fi), -EIO);
    EXPECT_TRUE(entries("O101").empty());

    reportSession();
    ASSERT_FALSE(sessionId().empty());
    sim().clearJournal();
    // Same fi as in the failed read: the session is looked up when the file is opened on the
    // appliance, not fixed at open, so the caller need not open the file again.
    ASSERT_EQ(drive->read("/early.txt", buf, sizeof(buf), 0, &fi), 10);
    EXPECT_EQ(std::string(buf, 10), "early bird");
    std::vector<Json> o101 = entries("O101");
    ASSERT_EQ(o101.size(), 1u);
    EXPECT_EQ(o101[0]["fields"]["vSessionId"].str(), sessionId());
    EXPECT_EQ(drive->release("/early.txt", &fi), 0);
    EXPECT_EQ(entries("C201")[0]["fields"]["vReadAmount"].integer(), 10);
}

TEST_F(SessionFirstTest, RequestsWaitForAnAnnouncedReport) {
    // The limit is set and the report announced before the thread starts. mkdir then meets a
    // report that is due and waits for it, where the read in the test above, with none announced,
    // failed at once.
    LockHandler::instance()->setSessionWait(5000);
    LockHandler::instance()->announceReport('A');
    std::thread reporter([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        LockHandler::instance()->reportMount("127.0.0.1", static_cast<unsigned int>(sim().port()), "/", 'A', kHost,
                                             "", "0", "0", "1.3");
    });
    int made = drive->mkdir("/made", 0755);
    // Joined before the first assertion that can leave the test, because destroying a thread that
    // is still joinable ends the process.
    reporter.join();
    EXPECT_EQ(made, 0);
    std::vector<Json> c101 = entries("C101");
    ASSERT_EQ(c101.size(), 1u);
    ASSERT_FALSE(sessionId().empty());
    // The request must carry the identifier that arrived while it was waiting, not an empty one.
    EXPECT_EQ(c101[0]["fields"]["vSessionId"].str(), sessionId());
    EXPECT_TRUE(exists("/made"));

    // A file created now carries the session from the start.
    struct fuse_file_info fi = openInfo();
    ASSERT_EQ(drive->create("/made/f", S_IFREG | 0644, &fi), 0);
    EXPECT_EQ(drive->write("/made/f", "z", 1, 0, &fi), 1);
    EXPECT_EQ(drive->release("/made/f", &fi), 0);
    EXPECT_EQ(entries("O101")[0]["fields"]["vSessionId"].str(), sessionId());
    EXPECT_EQ(content("/made/f"), "z");
}

TEST_F(DriveTest, ADeferredOpenUsesThePathOfTheRead) {
    put("/before.txt", "renamed content");
    struct fuse_file_info fi = openInfo();
    ASSERT_EQ(drive->open("/before.txt", &fi), 0);
    // Renamed between open and first read, while no handle exists on the appliance yet.
    ASSERT_EQ(drive->rename("/before.txt", "/after.txt"), 0);
    sim().clearJournal();
    char buf[32];
    // The path passed to read decides which file is opened; the one remembered from open no longer
    // exists.
    ASSERT_EQ(drive->read("/after.txt", buf, sizeof(buf), 0, &fi), 15);
    EXPECT_EQ(std::string(buf, 15), "renamed content");
    EXPECT_EQ(entries("O101")[0]["fields"]["vPath"].str(), "/after.txt");
    EXPECT_EQ(drive->release("/after.txt", &fi), 0);
}

// ---------------------------------------------------------------- many threads, one open file

constexpr int kThreads = 16;
constexpr int kCallsPerThread = 4;
// Far below the single-request limit, so one call makes one request. All pieces together are 16 *
// 4 * 4096 = 262144 bytes.
constexpr size_t kPiece = 4096;

// Calls call(offset) kCallsPerThread times on each of kThreads threads, each
// call at a piece of the file of its own, and expects every call to succeed.
template <class Call>
void onEveryThread(Call call) {
    // Each thread writes to its own element, so no lock is needed. GoogleTest checks are left to
    // the main thread.
    std::vector<int> bad(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it; the rest is captured by
        // reference and stays alive until the joins below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kCallsPerThread; ++i) {
                // Threads active in the same round work on neighbouring pieces, and no piece is
                // used twice: round 1 on thread 2 gives (16 + 2) * 4096 = 73728.
                size_t offset = (static_cast<size_t>(i) * kThreads + t) * kPiece;
                if (!call(offset))
                    bad[t]++;
            }
        });
    }
    // Every thread has to finish before its count is read and before the captured variables go
    // away.
    for (std::thread& th : threads)
        th.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(bad[t], 0) << "thread " << t;
}

TEST_F(DriveTest, SixteenThreadsReadingOneOpenFile) {
    const size_t total = kThreads * kCallsPerThread * kPiece;
    std::string data = pattern(total, 3);
    put("/shared.bin", data);
    struct fuse_file_info fi = openInfo();
    ASSERT_EQ(drive->open("/shared.bin", &fi), 0);
    sim().clearJournal();

    onEveryThread([&](size_t offset) {
        // Each call has a buffer of its own; comparing the content shows whether an answer went to
        // the wrong thread, which the length alone would hide.
        std::string buf(kPiece, '\0');
        int n = drive->read("/shared.bin", &buf[0], kPiece, static_cast<off_t>(offset), &fi);
        return n == static_cast<int>(kPiece) && buf == data.substr(offset, kPiece);
    });

    EXPECT_EQ(drive->release("/shared.bin", &fi), 0);
    // The threads may all reach the first read together, yet the file is opened once and they
    // share the handle.
    EXPECT_EQ(entries("O101").size(), 1u);
    // Full pieces inside the file need no follow-up request, so there is exactly one request per
    // call, 64 in all.
    EXPECT_EQ(entries("R101").size(), static_cast<size_t>(kThreads * kCallsPerThread));
    std::vector<Json> c201 = entries("C201");
    ASSERT_EQ(c201.size(), 1u);
    // The total is kept across threads; an update lost between two of them would make it smaller
    // than 262144.
    EXPECT_EQ(c201[0]["fields"]["vReadAmount"].integer(), static_cast<long long>(total));
}

TEST_F(DriveTest, SixteenThreadsWritingOneOpenFile) {
    const size_t total = kThreads * kCallsPerThread * kPiece;
    std::string data = pattern(total, 5);
    struct fuse_file_info fi = openInfo();
    ASSERT_EQ(drive->create("/written.bin", S_IFREG | 0644, &fi), 0);
    sim().clearJournal();

    onEveryThread([&](size_t offset) {
        // The source string is just read, so the threads can share it while each sends its own
        // part.
        int n = drive->write("/written.bin", data.data() + offset, kPiece, static_cast<off_t>(offset), &fi);
        return n == static_cast<int>(kPiece);
    });

    EXPECT_EQ(drive->release("/written.bin", &fi), 0);
    // As with reading, sixteen first writes at once must end in a single open.
    EXPECT_EQ(entries("O101").size(), 1u);
    std::vector<Json> c201 = entries("C201");
    ASSERT_EQ(c201.size(), 1u);
    EXPECT_EQ(c201[0]["fields"]["vWriteAmount"].integer(), static_cast<long long>(total));
    // The pieces arrive in no fixed order, and those beyond the current end extend the file, so
    // the complete content shows that each landed at its own position.
    EXPECT_TRUE(content("/written.bin") == data);
}

} // namespace
} // namespace drivetest
