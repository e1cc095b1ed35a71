#include "Commands.h"

#include <cstdio>

namespace {

void notAvailable(const char* command) {
    std::printf("The %s command is not available in this build.\r\n", command);
}

} // namespace

bool mount(const char* serverAddress, unsigned int servicePort, const char* mountpoint) {
    (void)serverAddress;
    (void)servicePort;
    (void)mountpoint;
    notAvailable("mount");
    return false;
}

void setup(bool enableAutoMelting, int autoMeltingDetectCondition, int autoMeltingInterval,
           int autoMeltingGoal, const char* totpAccountName, const char* qrcodeFile) {
    (void)enableAutoMelting;
    (void)autoMeltingDetectCondition;
    (void)autoMeltingInterval;
    (void)autoMeltingGoal;
    (void)totpAccountName;
    (void)qrcodeFile;
    notAvailable("setup");
}

void setupFinish() { notAvailable("setup finish"); }

void setPreserveDays(int preserveDays, int batchHour, int batchMinute, const char* passcode) {
    (void)preserveDays;
    (void)batchHour;
    (void)batchMinute;
    (void)passcode;
    notAvailable("preserve");
}

void resetWorm(const char* passcode) {
    (void)passcode;
    notAvailable("reset");
}

void protectSwitch(const char* onoff, const char* passcode) {
    (void)onoff;
    (void)passcode;
    notAvailable("switch");
}
