#include "MountCommandAdmin.h"

#include <cstdio>
#include <cstring>

#include "Bridge.h"
#include "MountCommand.h"
#include "PacketData.h"
#include "olvo/json.h"

namespace {

const int kPercentMin = 0;
const int kPercentMax = 100;
// The values travel as signed 16-bit fields.
const int kShortMax = 32767;

// An answer of the administration handler. A null or unreadable text reads
// as a failure without a message.
class AdminAnswer {
public:
    explicit AdminAnswer(const char* text) : doc(text) {}

    // An answer without the result member counts as failed.
    bool succeeded() { return doc.getBool("result", false); }
    // A text member, the empty text when it is absent.
    const char* text(const char* key) {
        const char* value = doc.get(key, nullptr);
        return value != nullptr ? value : "";
    }

private:
    olvo::json doc;
};

// Null and the empty text both mean that the option was not given.
bool empty(const char* text) { return text == nullptr || *text == '\0'; }

// Texts travel in fields of at most PacketData::maxTextLength bytes; a
// longer one would go out empty or cut.
bool fitsTextField(const char* text) {
    // Counts bytes, not characters, so a text in a multi-byte encoding reaches the limit with
    // fewer characters. Exactly maxTextLength bytes still pass, and null has nothing to send.
    return text == nullptr || std::strlen(text) <= drelTransfer::PacketData::maxTextLength;
}

// The same for a TOTP passcode.
bool checkPasscode(const char* passcode) {
    if (fitsTextField(passcode))
        return true;
    // The number is written out in the text, so it has to follow a change of maxTextLength.
    printConsoleLine("-p must not be longer than 32767 bytes.\r");
    return false;
}

} // namespace

// Can be called on its own before any connection is made; requestSetup runs it again.
bool checkAccountName(const char* totpAccountName) {
    if (fitsTextField(totpAccountName))
        return true;
    printConsoleLine("-t must not be longer than 32767 bytes.\r");
    return false;
}

bool checkSetupValues(bool enableAutoMelting, int* detectCondition, int* interval, int* goal) {
    if (!enableAutoMelting) {
        *detectCondition = 0;
        *interval = 0;
        *goal = 0;
        return true;
    }
    if (*detectCondition < kPercentMin || *detectCondition > kPercentMax) {
        printConsoleLine("The auto melting detect condition should be number range between 0 to 100.\r");
        return false;
    }
    if (*goal < kPercentMin || *goal > kPercentMax) {
        printConsoleLine("The auto melting goal should be number range between 0 to 100.\r");
        return false;
    }
    if (*interval < 0 || *interval > kShortMax) {
        printConsoleLine("The auto melting interval should be number range between 0 to 32767.\r");
        return false;
    }
    return true;
}

// Accepts 1 to 32767. The upper end is the largest value a signed 16-bit field can carry.
bool checkPreserveDays(int preserveDays) {
    if (preserveDays <= 0) {
        printConsoleLine("-preserve must be greater than 0.\r");
        return false;
    }
    if (preserveDays > kShortMax) {
        printConsoleLine("-preserve must not be greater than 32767.\r");
        return false;
    }
    return true;
}

void requestSetup(loginCommand login, bool enableAutoMelting, int detectCondition, int interval, int goal,
                  const char* totpAccountName, const char* qrcodeFile) {
    // The order matters: a text that is too long is reported without logging in.
    if (!checkAccountName(totpAccountName) || !login())
        return;
    AdminAnswer answer(Bridge::getInstance()->SetupKestaMode(enableAutoMelting, detectCondition, interval, goal,
                                                             totpAccountName, qrcodeFile));
    if (!answer.succeeded()) {
        std::printf("Set the Veltra Kesta up has failed. %s\r\n", answer.text("message"));
        return;
    }
    printConsoleLine("Set the Veltra Kesta up has been succeed.\r");
    // Without an account name no TOTP key was asked for, so there is none to print.
    if (empty(totpAccountName))
        return;
    std::printf("The TOTP secret key is '%s'.\r\n", answer.text("totp_key"));
    // The handler names the file only when it wrote it.
    if (*answer.text("totp_qrcode") != '\0')
        std::printf("The QR-code file '%s' has been generated.\r\n", answer.text("totp_qrcode"));
}

void requestSetupFinish(loginCommand login) {
    if (!login())
        return;
    AdminAnswer answer(Bridge::getInstance()->SettleSetupKestaMode());
    if (answer.succeeded())
        printConsoleLine("Setting the Veltra Kesta up has settled.\r");
    else
        std::printf("Settles the set Veltra Kesta up has failed. %s\r\n", answer.text("message"));
}

// The time is printed with two digits each, so hour 3 and minute 5 show as 03:05.
void requestPreserveDays(loginCommand login, int preserveDays, int batchHour, int batchMinute,
                         const char* passcode) {
    if (!checkPasscode(passcode) || !login())
        return;
    AdminAnswer answer(Bridge::getInstance()->SetPreserveDays(preserveDays, batchHour, batchMinute, passcode));
    if (answer.succeeded())
        std::printf("Set the preserve days has been succeeded. All files that passed %d days will be removed "
                    "automatically by the daily batch start at %02d:%02d.\r\n",
                    preserveDays, batchHour, batchMinute);
    else
        std::printf("Set the preserve days has failed. %s\r\n", answer.text("message"));
}

void requestResetWorm(loginCommand login, const char* passcode) {
    if (!checkPasscode(passcode) || !login())
        return;
    std::fputs("Factory resetting...", stdout);
    // The progress text shows while the appliance works.
    std::fflush(stdout);
    AdminAnswer answer(Bridge::getInstance()->ResetWorm(passcode));
    // Ends the progress line, so the outcome starts on a line of its own.
    printConsoleLine("\r");
    if (answer.succeeded())
        printConsoleLine("The factory resetting has been succeeded.\r");
    else
        std::printf("The factory resetting has been failed. %s\r\n", answer.text("message"));
}

void requestProtectSwitch(loginCommand login, const char* onoff, const char* passcode) {
    if (!checkPasscode(passcode) || !login())
        return;
    AdminAnswer answer(Bridge::getInstance()->ProtectSwitch(onoff, passcode));
    // A refusal ends here, so the state below is read from a successful answer only.
    if (!answer.succeeded()) {
        std::printf("Protect switch on/off has been failed. %s\r\n", answer.text("message"));
        return;
    }
    // The state the appliance reports, not the one asked for.
    if (std::strcmp(answer.text("result_onoff"), "on") == 0)
        printConsoleLine("The protect switch has been on.\r");
    else
        printConsoleLine("The protect switch has been off.\r");
}
