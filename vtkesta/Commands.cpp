#include "Commands.h"

#include <cstdio>
#include <string>

#include "FolderCommands.h"
#include "MountCommand.h"
#include "MountCommandAdmin.h"
#include "olvo/log.h"

const ListingTexts kKestaListingTexts = {
    " is frozen folder.",
    " is not frozen folder.",
};

namespace {

// The returned string is a temporary that lives until the end of the full expression, so
// withCr(...).c_str() may be passed straight to a call but not kept in a pointer.
std::string withCr(const char* text) { return std::string(text) + "\r"; }

} // namespace

void mount(const char* serverAddress, unsigned int servicePort, const char* mountpoint) {
    // The user reads the echo of the log line.
    if (mountpoint == nullptr) {
        olvo::_log::instance()->critical("%s", kNoMountpointText);
        return;
    }
    // Nothing is recorded or sent for a mount point that cannot be one.
    if (isNotAFolder(mountpoint)) {
        olvo::_log::instance()->critical("%s", notAFolderText(mountpoint).c_str());
        return;
    }
    if (!startMount(serverAddress, servicePort, mountpoint))
        olvo::_log::instance()->critical("%s", kMountFailedLogText);
}

bool login() {
    // Missing settings get their own text because a mount has to come first; a failed login leaves
    // the switch for the general line below.
    switch (connectWithSettings()) {
    case LoginOutcome::loggedIn:
        return true;
    case LoginOutcome::noSettings:
        printConsoleLine(withCr(kMountFirstText).c_str());
        return false;
    case LoginOutcome::failed:
        break;
    }
    // Whatever the appliance said.
    printConsoleLine(withCr(kLoginFailedText).c_str());
    return false;
}

void setup(bool enableAutoMelting, int autoMeltingDetectCondition, int autoMeltingInterval,
           int autoMeltingGoal, const char* totpAccountName, const char* qrcodeFile) {
    // Every check before the announcement: nothing is announced that is not sent.
    if (!checkSetupValues(enableAutoMelting, &autoMeltingDetectCondition, &autoMeltingInterval, &autoMeltingGoal) ||
        !checkAccountName(totpAccountName))
        return;
    // Null and empty both mean "no TOTP registration" in the announcement; the request below still
    // gets the pointer as it came.
    const char* account = totpAccountName != nullptr ? totpAccountName : "";
    std::fputs("Setting the Veltra Kesta up as ", stdout);
    // Two yes-or-no choices give four endings for the line begun above. With the values 10, 2 and
    // 20 and no account, the first prints "below 10%, interval 2 hour(s), the goal is to obtain
    // 20% extra space."; each %% prints one percent sign.
    if (enableAutoMelting && *account == '\0')
        std::printf("enables the auto melting, detects the condition is the storage space below %d%%, "
                    "interval %d hour(s), the goal is to obtain %d%% extra space.\r\n",
                    autoMeltingDetectCondition, autoMeltingInterval, autoMeltingGoal);
    else if (enableAutoMelting)
        std::printf("enables the auto melting, detects the condition is the storage space below %d%%, "
                    "interval %d hour(s), the goal is to obtain %d%% extra space, "
                    "TOTP will be registered by the acount name '%s'.\r\n",
                    autoMeltingDetectCondition, autoMeltingInterval, autoMeltingGoal, account);
    else if (*account == '\0')
        printConsoleLine("disables the auto melting.\r");
    else
        std::printf("disables the auto melting and the TOTP will be registered by the account name '%s'.\r\n",
                    account);
    std::fflush(stdout);
    requestSetup(&login, enableAutoMelting, autoMeltingDetectCondition, autoMeltingInterval, autoMeltingGoal,
                 totpAccountName, qrcodeFile);
}

void setupFinish() { requestSetupFinish(&login); }

void protectSwitch(const char* onoff, const char* passcode) { requestProtectSwitch(&login, onoff, passcode); }

void setAntiFreezeFolder(const char* path) { requestSetAntiFreezeFolder(&login, path); }

void resetAntiFreezeFolder(const char* path) { requestResetAntiFreezeFolder(&login, path); }

void showAntiFreezeFolders() { requestShowAntiFreezeFolders(&login); }

void freezeFolder(const char* path) { requestFreezeFolder(&login, path); }

void meltFolder(const char* path) { requestMeltFolder(&login, path); }

void showDir(const char* folder) { requestShowDir(&login, folder, kKestaListingTexts); }
