// Entry points of the commands that the option dispatcher of vtworm starts.
//
// Text arguments that come from an option may be empty but are never null,
// except the mount point of mount(), which is null when the folder named on
// the command line could not be resolved.
#ifndef VTWORM_COMMANDS_H
#define VTWORM_COMMANDS_H

// Records the appliance and the mount point in the configuration file and
// mounts the appliance's storage there. True when the mount succeeded.
bool mount(const char* serverAddress, unsigned int servicePort, const char* mountpoint);

// Logs in to the appliance that the last mount recorded in the configuration
// file, without mounting: the first step of every administration command.
// False, with the reason printed and logged, when that fails.
bool login();

// Sets the protection mode up, with automatic melting and TOTP registration.
void setup(bool enableAutoMelting, int autoMeltingDetectCondition, int autoMeltingInterval,
           int autoMeltingGoal, const char* totpAccountName, const char* qrcodeFile);

// Settles the setup.
void setupFinish();

// Sets the preserve period of files and the time of the daily removal batch.
void setPreserveDays(int preserveDays, int batchHour, int batchMinute, const char* passcode);

// Factory reset of the appliance.
void resetWorm(const char* passcode);

// Turns the protect switch on or off.
void protectSwitch(const char* onoff, const char* passcode);

#endif // VTWORM_COMMANDS_H
