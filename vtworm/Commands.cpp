#include "Commands.h"

#include <cstdio>
#include <string>

#include "Bridge.h"
#include "MountCommand.h"
#include "MountCommandAdmin.h"
#include "olvo/log.h"

namespace {

// The text of a failed Bridge::Mount, on the console and in the log; the
// fixed text when Bridge has none.
void reportFailure(const char* fixedConsoleLine, const char* fixedLogText) {
    // A reference into the Bridge singleton, not a copy, so it has to be reported before a further
    // Bridge call can change it. It is printed through "%s" because the text may itself contain
    // percent signs.
    const olvo::string& lastError = Bridge::getInstance()->lastError;
    if (lastError.isEmpty()) {
        olvo::_log::instance()->critical("%s", fixedLogText);
        printConsoleLine(fixedConsoleLine);
        return;
    }
    olvo::_log::instance()->critical("%s", lastError.get());
    std::printf("%s\r\n", lastError.get());
}

std::string withCr(const char* text) { return std::string(text) + "\r"; }

} // namespace

bool mount(const char* serverAddress, unsigned int servicePort, const char* mountpoint) {
    if (mountpoint == nullptr) {
        printConsoleLine(withCr(kNoMountpointText).c_str());
        olvo::_log::instance()->critical("%s\r\n", kNoMountpointText);
        return false;
    }
    // Nothing is recorded or sent for a mount point that cannot be one.
    if (isNotAFolder(mountpoint)) {
        const std::string text = notAFolderText(mountpoint);
        std::printf("%s\r\n", text.c_str());
        olvo::_log::instance()->critical("%s", text.c_str());
        return false;
    }
    if (startMount(serverAddress, servicePort, mountpoint))
        return true;
    reportFailure(withCr(kMountFailedText).c_str(), kMountFailedLogText);
    return false;
}

bool login() {
    switch (connectWithSettings()) {
    case LoginOutcome::loggedIn:
        return true;
    case LoginOutcome::noSettings:
        printConsoleLine(withCr(kMountFirstText).c_str());
        olvo::_log::instance()->critical("%s", kMountFirstText);
        return false;
    case LoginOutcome::failed:
        break;
    }
    // Only a failed login gets here. Missing settings have returned above with their own text, so
    // lastError is not consulted for them.
    reportFailure(withCr(kLoginFailedText).c_str(), kLoginFailedText);
    return false;
}

void setup(bool enableAutoMelting, int autoMeltingDetectCondition, int autoMeltingInterval,
           int autoMeltingGoal, const char* totpAccountName, const char* qrcodeFile) {
    // The numbers go in by address, so the request below uses them as the check leaves them. A
    // refusal ends here, before any login.
    if (!checkSetupValues(enableAutoMelting, &autoMeltingDetectCondition, &autoMeltingInterval, &autoMeltingGoal))
        return;
    requestSetup(&login, enableAutoMelting, autoMeltingDetectCondition, autoMeltingInterval, autoMeltingGoal,
                 totpAccountName, qrcodeFile);
}

void setupFinish() { requestSetupFinish(&login); }

void setPreserveDays(int preserveDays, int batchHour, int batchMinute, const char* passcode) {
    if (!checkPreserveDays(preserveDays))
        return;
    requestPreserveDays(&login, preserveDays, batchHour, batchMinute, passcode);
}

void resetWorm(const char* passcode) { requestResetWorm(&login, passcode); }

void protectSwitch(const char* onoff, const char* passcode) { requestProtectSwitch(&login, onoff, passcode); }
