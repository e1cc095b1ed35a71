// Start-up and option dispatch of vtworm.
#ifndef VTWORM_DISPATCH_H
#define VTWORM_DISPATCH_H

#include "LocalPath.h"

// The commands the dispatcher can start. The program uses the real entry
// points (defaultCommands()); a caller may hand its own set instead.
struct CommandSet {
    bool (*mount)(const char* serverAddress, unsigned int servicePort, const char* mountpoint);
    void (*setup)(bool enableAutoMelting, int autoMeltingDetectCondition, int autoMeltingInterval,
                  int autoMeltingGoal, const char* totpAccountName, const char* qrcodeFile);
    void (*setupFinish)();
    void (*setPreserveDays)(int preserveDays, int batchHour, int batchMinute, const char* passcode);
    void (*resetWorm)(const char* passcode);
    void (*protectSwitch)(const char* onoff, const char* passcode);
};

// The real command entry points.
const CommandSet& defaultCommands();

// What main does once the edition is installed: makes sure the log folder
// exists, points the log at it and dispatches the command line. Always 0.
int startUp(int argc, char** argv);

// Parses the command line and runs the mount, when asked for, and then at
// most one administration command.
void optionProcess(int argc, char** argv);
void optionProcess(int argc, char** argv, const CommandSet& commands);

// The usage text, with progName as the program name in every command line.
void displayUsage(const char* progName);

// The version lines, the edition's banner first.
void showVersion();


#endif // VTWORM_DISPATCH_H
