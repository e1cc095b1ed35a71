// The administration commands of vtworm against the simulated appliance:
// each command line, run through the dispatcher in a fresh process, gives
// exact console bytes and an exact sequence of requests on the wire; no
// passcode, TOTP key or JSON answer ever reaches the log.

#include <sys/stat.h>

#include <cctype>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Dispatch.h"
#include "SimHarness.h"
#include "commands_child.h"

namespace {

using ProgramFolder = cmdtest::WormFolder;
using cmdtest::readAll;
using cmdtest::runInChild;
using cmdtest::writeAll;
using simtest::Json;
using simtest::SimHarness;

// The setup rows spell this key out again in their expected console text, and the log check
// searches for this constant. Change them together: with a stale value here the log check would
// look for a text that cannot turn up and would pass without testing anything.
const char* const kSecret = "JBFHX9CSUMMI2IFV"; // the appliance's TOTP secret
// ConsoleAndWire and the reset test hand this to the simulator as test_passcode. The expected
// fields in the rows repeat it as a literal inside their JSON, so a new value has to go in there
// too.
const char* const kTestPasscode = "135790";     // a passcode the appliance accepts besides the TOTP one
// A QR-code image with a zero byte, a '%' and a CR LF in it.
const char* const kQrHex = "89504e470d0a1a0a0000ff25730d0a";
// The length is given because the constructor without it stops at the first zero byte and would
// keep only the 8 bytes before it. The 15 must match the number of bytes in kQrHex, which is 30
// hex digits.
const std::string kQrBytes("\x89PNG\r\n\x1a\n\x00\x00\xff%s\r\n", 15);

// What the login of every administration command puts on the wire: the key
// exchange and the first login, the connection's own login before the
// storage size, then the session registration.
const std::vector<std::string> kLogin = {"GSK1", "L100", "L100", "KGSS", "L901"};

// Expected codes of a command that logs in and then sends a single request: loginThen("KSMM") is
// GSK1, L100, L100, KGSS, L901, KSMM. It works on a copy, so kLogin stays unchanged. kRows calls
// it while the constants are being initialized, so kLogin has to be defined above kRows.
std::vector<std::string> loginThen(const std::string& code) {
    std::vector<std::string> v = kLogin;
    v.push_back(code);
    return v;
}

// Expected both without a configuration file and with one that has no service_port. In both cases
// the list of codes is empty, so the command has to stop before it connects.
const char* const kMountFirst =
    "Mounting the kesta storage first.\r\n"
    "To setup the kesta storage you should mounting the kesta storage at least once successfully.\r\n";
// Expected when no one answers at the configured port. An appliance that answers but refuses the
// login has its own text printed instead, as the refused login row shows.
const char* const kCantLogin =
    "Can't login into the kesta storage. "
    "Make sure the kesta storage running at the right place with right service port.\r\n";

// Which configuration file the command finds. For portZero the file has a mount point and an
// address but no service_port line; for none no file is written at all.
enum class Config { atSimulator, none, portZero, nothingListening };

// One command line with everything it must cause. The rows are filled in by position, so a new
// member in the middle shifts the values of each row. An empty codes list is a real expectation,
// that no request was sent, while an empty fields text switches that check off.
struct Row {
    const char* what;
    std::vector<std::string> args;     // after the program name; {QR} and {TOTP} are filled in
    Config config;
    std::function<void(SimHarness&)> arrange;
    std::string console;               // {QR} is filled in
    std::vector<std::string> codes;    // the journal's request codes, all connections
    std::string fields;                // the last request's fields as JSON; empty: not checked
};

// Replaces each occurrence of key. The search goes on behind the inserted value, so a value that
// contains the key itself is not expanded again and the loop ends. The key must not be empty: an
// empty key is found at any position and the loop would never finish.
std::string fill(std::string text, const std::string& key, const std::string& value) {
    for (size_t p = text.find(key); p != std::string::npos; p = text.find(key, p + value.size()))
        text.replace(p, key.size(), value);
    return text;
}

// Takes the words by value: argv needs writable characters, and this copy owns them until
// optionProcess has returned.
void runCommandLine(std::vector<std::string> words) {
    std::vector<char*> argv;
    // By reference, because argv must point into the strings of words; pointers into a loop copy
    // would dangle after each round. An empty argument works too, since its first character is
    // then the terminator.
    for (std::string& w : words)
        argv.push_back(&w[0]);
    // The null pointer that ends an argv array. It is not counted in the argc passed below, which
    // is the number of words.
    argv.push_back(nullptr);
    optionProcess(static_cast<int>(words.size()), argv.data());
}

// Fills the arrange member of rows that need no preparation. The test calls arrange without
// checking it, and calling an empty std::function throws.
void noArrangement(SimHarness&) {}

// Texts at and beyond what a text field carries (32767 bytes).
const std::string kLongest(32767, '7');
// One byte past the limit, the smallest length that must be refused; as a signed 16-bit number it
// would turn negative.
const std::string kTooLong(32768, '7');
// Cut down to 16 bits this length would be 70000 - 65536 = 4464, which looks acceptable. The row
// therefore only passes if the full length is checked.
const std::string kFarTooLong(70000, '7');

// Limits are tested from both sides: "-d 100 -g 101" must complain about the goal, which shows
// that 100 is still a valid detect condition. With melting off, "-d 500 -i 99999" is no error and
// zeros are sent. In the reset row with the fault, the connection is closed three times, so KSRW
// appears three times, the second and third after a new key exchange and login. The table uses
// kLogin, kLongest and the other strings during initialization, so it must stay below them in this
// file.
const std::vector<Row> kRows = {
        // ---- setup and settle
        {"setup registering TOTP with a QR-code file",
         {"-setup", "-t", "ops@site", "-q", "{QR}"}, Config::atSimulator, noArrangement,
         "Set the Veltra Kesta up has been succeed.\r\n"
         "The TOTP secret key is 'JBFHX9CSUMMI2IFV'.\r\n"
         "The QR-code file '{QR}' has been generated.\r\n",
         loginThen("KSMM"),
         R"({"vAutoMeltingDetectCondition":0,"vAutoMeltingGoal":0,"vAutoMeltingInterval":0,)"
         R"("vEnableAutoMelting":false,"vTOTPAccountName":"ops@site","vTOTPRegistration":true})"},
        {"setup registering TOTP without a file", {"-setup", "-t", "ops"}, Config::atSimulator, noArrangement,
         "Set the Veltra Kesta up has been succeed.\r\nThe TOTP secret key is 'JBFHX9CSUMMI2IFV'.\r\n",
         loginThen("KSMM"), ""},
        {"setup with automatic melting, no account: no key line",
         {"-setup", "-a", "On", "-d", "50", "-i", "2", "-g", "20", "-q", "{QR}"}, Config::atSimulator,
         noArrangement, "Set the Veltra Kesta up has been succeed.\r\n", loginThen("KSMM"),
         R"({"vAutoMeltingDetectCondition":50,"vAutoMeltingGoal":20,"vAutoMeltingInterval":2,)"
         R"("vEnableAutoMelting":true,"vTOTPAccountName":"","vTOTPRegistration":false})"},
        {"setup refused", {"-setup", "-t", "ops"}, Config::atSimulator,
         [](SimHarness& s) { s.set(R"({"admin": {"settled": true}})"); },
         "Set the Veltra Kesta up has failed. The setup has been settled\r\n", loginThen("KSMM"), ""},
        {"setup with automatic melting off sends zeros", {"-setup", "-a", "off", "-d", "500", "-i", "99999"},
         Config::atSimulator, noArrangement, "Set the Veltra Kesta up has been succeed.\r\n", loginThen("KSMM"),
         R"({"vAutoMeltingDetectCondition":0,"vAutoMeltingGoal":0,"vAutoMeltingInterval":0,)"
         R"("vEnableAutoMelting":false,"vTOTPAccountName":"","vTOTPRegistration":false})"},
        {"detect condition out of range: nothing sent", {"-setup", "-a", "on", "-d", "101"}, Config::atSimulator,
         noArrangement, "The auto melting detect condition should be number range between 0 to 100.\r\n", {}, ""},
        {"goal out of range: nothing sent", {"-setup", "-a", "on", "-d", "100", "-g", "101"}, Config::atSimulator,
         noArrangement, "The auto melting goal should be number range between 0 to 100.\r\n", {}, ""},
        {"interval beyond the 16-bit field: nothing sent", {"-setup", "-a", "on", "-i", "32768"},
         Config::atSimulator, noArrangement,
         "The auto melting interval should be number range between 0 to 32767.\r\n", {}, ""},
        {"negative interval: nothing sent", {"-setup", "-a", "on", "-i", "-5"}, Config::atSimulator, noArrangement,
         "The auto melting interval should be number range between 0 to 32767.\r\n", {}, ""},
        {"negative goal read as an option: nothing sent", {"-setup", "-a", "on", "-g", "-1"}, Config::atSimulator,
         noArrangement, "The auto melting goal should be number range between 0 to 100.\r\n", {}, ""},
        {"detect condition no number: nothing sent", {"-setup", "-a", "on", "-d", "abc"}, Config::atSimulator,
         noArrangement, "-d must be a whole number.\r\n", {}, ""},
        {"detect condition with a fraction: nothing sent", {"-setup", "-a", "on", "-d", "10.5"}, Config::atSimulator,
         noArrangement, "-d must be a whole number.\r\n", {}, ""},
        {"interval with letters: nothing sent", {"-setup", "-a", "on", "-i", "2x"}, Config::atSimulator,
         noArrangement, "-i must be a whole number.\r\n", {}, ""},
        {"goal empty: nothing sent", {"-setup", "-a", "on", "-g"}, Config::atSimulator, noArrangement,
         "-g must be a whole number.\r\n", {}, ""},
        {"preserve days with a unit: nothing sent", {"-preserve", "10days", "-b", "02:00", "-p", kTestPasscode},
         Config::atSimulator, noArrangement, "-preserve must be a whole number.\r\n", {}, ""},
        {"preserve days negative: nothing sent", {"-preserve", "-3", "-b", "02:00", "-p", kTestPasscode},
         Config::atSimulator, noArrangement, "-preserve must be greater than 0.\r\n", {}, ""},
        {"mount port no number: nothing recorded, mounted or sent",
         {"-mount", "/", "-addr", "127.0.0.1", "-port", "2x", "-switch", "on"}, Config::atSimulator, noArrangement,
         "-port must be a whole number.\r\n", {}, ""},
        {"batch time of letters: nothing sent", {"-preserve", "30", "-b", "xx:yy", "-p", kTestPasscode},
         Config::atSimulator, noArrangement, "-b with the batch time is invalid.\r\n", {}, ""},
        {"settle", {"-setup", "-finish"}, Config::atSimulator,
         [](SimHarness& s) { s.set(R"({"admin": {"setup_done": true}})"); },
         "Setting the Veltra Kesta up has settled.\r\n", loginThen("KSSM"), "{}"},
        {"settle refused", {"-setup", "-finish"}, Config::atSimulator, noArrangement,
         "Settles the set Veltra Kesta up has failed. The setup has not been done\r\n", loginThen("KSSM"), ""},

        // ---- preserve period
        {"preserve", {"-preserve", "30", "-b", "7:5", "-p", kTestPasscode}, Config::atSimulator, noArrangement,
         "Set the preserve days has been succeeded. All files that passed 30 days will be removed "
         "automatically by the daily batch start at 07:05.\r\n",
         loginThen("KSNW"),
         R"({"vAutoRemoveBatchHour":7,"vAutoRemoveBatchMinute":5,"vPasscode":"135790","vPreserveDays":30})"},
        {"preserve at the top of the 16-bit field", {"-preserve", "32767", "-b", "23:59", "-p", kTestPasscode},
         Config::atSimulator, noArrangement,
         "Set the preserve days has been succeeded. All files that passed 32767 days will be removed "
         "automatically by the daily batch start at 23:59.\r\n",
         loginThen("KSNW"),
         R"({"vAutoRemoveBatchHour":23,"vAutoRemoveBatchMinute":59,"vPasscode":"135790","vPreserveDays":32767})"},
        {"preserve beyond the 16-bit field: nothing sent", {"-preserve", "32768", "-b", "02:00", "-p", "1"},
         Config::atSimulator, noArrangement, "-preserve must not be greater than 32767.\r\n", {}, ""},
        {"preserve with a bad passcode", {"-preserve", "30", "-b", "02:00", "-p", "000000"}, Config::atSimulator,
         noArrangement, "Set the preserve days has failed. Invalid passcode\r\n", loginThen("KSNW"), ""},

        // ---- factory reset
        {"reset", {"-reset", "-p", kTestPasscode}, Config::atSimulator, noArrangement,
         "Factory resetting...\r\nThe factory resetting has been succeeded.\r\n", loginThen("KSRW"),
         R"({"vPasscode":"135790"})"},
        {"reset with a bad passcode", {"-reset", "-p", "000000"}, Config::atSimulator, noArrangement,
         "Factory resetting...\r\nThe factory resetting has been failed. Invalid passcode\r\n", loginThen("KSRW"),
         ""},
        {"reset that never reaches the appliance", {"-reset", "-p", kTestPasscode}, Config::atSimulator,
         [](SimHarness& s) { s.fault("KSRW", "close_before", 3); },
         "Factory resetting...\r\nThe factory resetting has been failed. Can't communicate with the server\r\n",
         // every new attempt keys and logs in again, and reports the client identity after the reset
         {"GSK1", "L100", "L100", "KGSS", "L901", "KSRW", "GSK1", "L100", "RCID", "KSRW", "GSK1", "L100", "RCID",
          "KSRW"},
         ""},

        // ---- protect switch
        {"switch on", {"-switch", "on"}, Config::atSimulator, noArrangement, "The protect switch has been on.\r\n",
         loginThen("PTSW"), R"({"vOnoff":"on","vPasscode":""})"},
        {"switch off with the TOTP passcode", {"-switch", "off", "-p", "{TOTP}"}, Config::atSimulator,
         [](SimHarness& s) { s.set(R"({"admin": {"protect": "on", "test_passcode": null}})"); },
         "The protect switch has been off.\r\n", loginThen("PTSW"), ""},
        {"switch off with a bad passcode", {"-switch", "off", "-p", "000000"}, Config::atSimulator,
         [](SimHarness& s) { s.set(R"({"admin": {"protect": "on"}})"); },
         "Protect switch on/off has been failed. Invalid passcode\r\n", loginThen("PTSW"),
         R"({"vOnoff":"off","vPasscode":"000000"})"},
        {"an appliance text with percent signs", {"-switch", "on"}, Config::atSimulator,
         [](SimHarness& s) { s.fault("PTSW", "refuse", 1, R"({"text": "100% busy %s%n%d"})"); },
         "Protect switch on/off has been failed. 100% busy %s%n%d\r\n", loginThen("PTSW"), ""},

        // ---- login
        {"no configuration yet", {"-switch", "on"}, Config::none, noArrangement, kMountFirst, {}, ""},
        {"configuration without a port", {"-reset", "-p", kTestPasscode}, Config::portZero, noArrangement,
         kMountFirst, {}, ""},
        {"nothing listening", {"-setup", "-finish"}, Config::nothingListening, noArrangement, kCantLogin, {}, ""},
        {"login refused, a text with percent signs", {"-reset", "-p", kTestPasscode}, Config::atSimulator,
         [](SimHarness& s) { s.set(R"({"login": {"accept": false, "refuse_text": "Who are you? 0% %s"}})"); },
         "Who are you? 0% %s\r\n", {"GSK1", "L100"}, ""},

        // ---- texts longer than a text field carries: refused before the login
        {"setup with the longest account name a field carries",
         {"-setup", "-t", kLongest}, Config::atSimulator, noArrangement,
         "Set the Veltra Kesta up has been succeed.\r\nThe TOTP secret key is 'JBFHX9CSUMMI2IFV'.\r\n",
         loginThen("KSMM"),
         R"({"vAutoMeltingDetectCondition":0,"vAutoMeltingGoal":0,"vAutoMeltingInterval":0,)"
         R"("vEnableAutoMelting":false,"vTOTPAccountName":")" + kLongest + R"(","vTOTPRegistration":true})"},
        {"setup with an account name one byte too long: nothing sent", {"-setup", "-t", kTooLong},
         Config::atSimulator, noArrangement, "-t must not be longer than 32767 bytes.\r\n", {}, ""},
        {"setup with an account name far too long: nothing sent", {"-setup", "-t", kFarTooLong},
         Config::atSimulator, noArrangement, "-t must not be longer than 32767 bytes.\r\n", {}, ""},
        {"reset with the longest passcode a field carries", {"-reset", "-p", kLongest}, Config::atSimulator,
         noArrangement, "Factory resetting...\r\nThe factory resetting has been failed. Invalid passcode\r\n",
         loginThen("KSRW"), ""},
        {"reset with a passcode one byte too long: nothing sent", {"-reset", "-p", kTooLong}, Config::atSimulator,
         noArrangement, "-p must not be longer than 32767 bytes.\r\n", {}, ""},
        {"preserve with a passcode far too long: nothing sent", {"-preserve", "30", "-b", "02:00", "-p", kFarTooLong},
         Config::atSimulator, noArrangement, "-p must not be longer than 32767 bytes.\r\n", {}, ""},
        {"switch off with a passcode one byte too long: nothing sent", {"-switch", "off", "-p", kTooLong},
         Config::atSimulator, noArrangement, "-p must not be longer than 32767 bytes.\r\n", {}, ""},
};

// A row shows as its text in test reports.
void PrintTo(const Row& row, std::ostream* os) { *os << row.what; }

// The row's text as a test name: letters and digits, words joined by '_'.
std::string rowName(const ::testing::TestParamInfo<Row>& info) {
    // GoogleTest accepts only letters, digits and underscores here and stops on duplicate names.
    // Two rows whose texts differ only in punctuation would therefore collide.
    std::string name;
    // Set while skipping other characters, so that a run of them counts as one separator.
    bool gap = false;
    for (const char* p = info.param.what; *p != '\0'; ++p) {
        // The cast is needed because isalnum is undefined for negative values, which a plain char
        // can have.
        if (std::isalnum(static_cast<unsigned char>(*p))) {
            // The underscore is written only when another letter or digit follows, so none leads,
            // trails or doubles: "goal empty: nothing sent" becomes goal_empty_nothing_sent.
            if (gap && !name.empty())
                name += '_';
            name += *p;
            gap = false;
        } else {
            gap = true;
        }
    }
    return name;
}

// One ctest case per row: they run in parallel.
class AdministrationCommands : public ::testing::TestWithParam<Row> {};

// Each row gets its own program folder and simulator, so the journal, the log and the image file
// hold only what this command caused. The order matters: common settings, the row's arrangement,
// the configuration file, then the child process, and the checks after it has ended. Apart from
// the ASSERT on the folder the checks are EXPECTs, so one failing row reports all its differences
// at once.
TEST_P(AdministrationCommands, ConsoleAndWire) {
    const Row& row = GetParam();
    {
        ProgramFolder folder;
        ASSERT_TRUE(folder.ok());
        SimHarness sim;
        // The settings shared by all rows. The expected fields contain passcodes in clear, and the
        // expected image bytes are those of kQrHex set here.
        sim.set(std::string(R"({"journal_secrets": true, "admin": {"qr_code_hex": ")") + kQrHex +
                R"(", "test_passcode": ")" + kTestPasscode + R"("}})");
        // Must come after the common settings, because a row may override them: the {TOTP} row
        // sets test_passcode to null, which the call above would otherwise undo.
        row.arrange(sim);

        // Has to be finished before the child starts, since the command takes the appliance's
        // address and port from this file.
        switch (row.config) {
        case Config::atSimulator:
            // The port is known only once the simulator exists, so this text cannot be part of the
            // table.
            writeAll(folder.configPath(), "[storage]\nmountpoint=/mnt/k\nserver_address=127.0.0.1\nservice_port=" +
                                              std::to_string(sim.port()) + "\n");
            break;
        case Config::portZero:
            writeAll(folder.configPath(), "[storage]\nmountpoint=/mnt/k\nserver_address=127.0.0.1\n");
            break;
        case Config::nothingListening:
            // A port without a listener makes the connection itself fail, which is why the row
            // expects kCantLogin and no codes.
            writeAll(folder.configPath(), "[storage]\nmountpoint=/mnt/k\nserver_address=127.0.0.1\nservice_port=" +
                                              std::to_string(cmdtest::closedPort()) + "\n");
            break;
        case Config::none:
            break;
        }

        // The same path goes into the arguments and into the expected console text, which is why
        // the table holds only the {QR} mark.
        const std::string qrPath = folder.dir() + "/qr.png";
        // Stays empty unless the row uses {TOTP}; the log check has to skip it then, because an
        // empty text is found in any string.
        std::string totp;
        std::vector<std::string> words = {"vtworm"};
        for (const std::string& a : row.args) {
            // A TOTP passcode changes with time, so it is fetched just before the run. The
            // argument must be exactly {TOTP}, whereas {QR} may also be part of a longer argument.
            if (a == "{TOTP}") {
                totp = sim.command("passcode")["passcode"].str();
                words.push_back(totp);
            } else {
                words.push_back(fill(a, "{QR}", qrPath));
            }
        }

        std::string out = runInChild(folder, [&] { runCommandLine(words); });
        EXPECT_EQ(out, fill(row.console, "{QR}", qrPath));

        std::vector<Json> journal = sim.journal();
        std::vector<std::string> codes;
        // Entries whose code is not a string are left out of the sequence.
        for (const Json& e : journal)
            if (e["code"].isString())
                codes.push_back(e["code"].str());
        EXPECT_EQ(codes, row.codes);
        // Guards back(), which is undefined on an empty vector. Nothing is hidden by it: each row
        // with expected fields also expects codes, so an empty journal has already failed above.
        // The comparison is on the dumped text, so key order and spacing count.
        if (!row.fields.empty() && !journal.empty()) {
            EXPECT_EQ(journal.back()["fields"].dump(), row.fields);
        }

        // The image file: exactly the appliance's bytes, readable by the owner only.
        bool wantsFile = row.console.find("{QR}") != std::string::npos;
        // lstat does not follow a symbolic link, so the mode checked below is that of the path
        // itself.
        struct stat st;
        bool haveFile = ::lstat(qrPath.c_str(), &st) == 0;
        // The file is expected exactly when the console text names it. The melting row passes -q
        // without an account and its console has no {QR}, so there a file would be an error.
        EXPECT_EQ(haveFile, wantsFile);
        if (wantsFile && haveFile) {
            EXPECT_EQ(readAll(qrPath), kQrBytes);
            // The mask drops the file type but keeps the set-id and sticky bits, which must be
            // clear as well.
            EXPECT_EQ(st.st_mode & 07777, 0600u);
        }

        // Secrets and answers stay out of the log.
        std::string log = folder.logText();
        // The passcode the appliance rejects is searched for as well as the accepted ones, since a
        // failed command must not log it either. The quoted word "result" stands for a logged JSON
        // answer.
        for (const std::string& secret : {std::string(kTestPasscode), std::string("000000"), std::string(kSecret),
                                          std::string("\"result\""), totp})
            if (!secret.empty()) {
                EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in the log:\n" << log;
            }
    }
}

// The row's name ends the test's name, so a single row can be selected with a filter such as
// Rows/AdministrationCommands.ConsoleAndWire/settle_refused.
INSTANTIATE_TEST_SUITE_P(Rows, AdministrationCommands, ::testing::ValuesIn(kRows), rowName);

// After a reset the appliance's folder is empty; the reset's passcode
// checked on the appliance's side (a bad one keeps the files).
TEST(AdministrationReset, ClearsTheStorageOnlyWithAGoodPasscode) {
    // Each passcode gets a new folder and simulator, so the outcome of one reset cannot influence
    // the other.
    for (const char* passcode : {"000000", kTestPasscode}) {
        SCOPED_TRACE(passcode);
        ProgramFolder folder;
        ASSERT_TRUE(folder.ok());
        SimHarness sim;
        sim.set(std::string(R"({"admin": {"test_passcode": ")") + kTestPasscode + R"("}})");
        // Must exist before the reset; without it the good passcode would seem to have cleared the
        // storage even if nothing happened.
        sim.writeFile("keep/me.txt", "data");
        writeAll(folder.configPath(), "[storage]\nmountpoint=/mnt/k\nserver_address=127.0.0.1\nservice_port=" +
                                          std::to_string(sim.port()) + "\n");
        // The console output is dropped here, because the reset rows above already compare it;
        // this test looks only at the files.
        runInChild(folder, [&] { runCommandLine({"vtworm", "-reset", "-p", passcode}); });
        // Compared as a std::string, because == between two char pointers would compare addresses.
        bool good = std::string(passcode) == kTestPasscode;
        // With 000000 the file must still exist, with the accepted passcode it must be gone.
        EXPECT_EQ(std::filesystem::exists(sim.root() + "/keep/me.txt"), !good);
    }
}

} // namespace
