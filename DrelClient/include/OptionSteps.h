// Steps of the option dispatch that both programs share: reading an
// option's value, the options of a mount, and the setup and protect-switch
// commands with their checks. Each program's dispatcher decides which step
// runs; the steps print their own messages (CR LF line ends, except the two
// mount messages, which have none) and flush standard output before they
// start a command.
#pragma once

#include "olvo/cmdline.h"
#include "olvo/string.h"

// The value of an option as text: empty when the option is absent. Borrowed
// from props.
const char* optionValue(olvo::properties* props, const char* name);

// What "-mount", "-addr" and "-port" ask for.
struct MountOptions {
    olvo::string address;
    unsigned int port = 0;
    // The mount point made absolute; empty (get() null) when it does not
    // resolve.
    olvo::string mountpoint;
};

// Reads the mount's options when "-mount" is present. False, after printing
// "The mountpoint required." or "The server address required." (no line
// end), when a value is missing; the port is 10080 unless "-port" is given,
// and then readServicePort of its value (0 for a text that is no number).
bool readMountOptions(olvo::properties* props, MountOptions* options);

typedef void (*setupCommand)(bool enableAutoMelting, int autoMeltingDetectCondition, int autoMeltingInterval,
                             int autoMeltingGoal, const char* totpAccountName, const char* qrcodeFile);

// "-setup": with "-finish" setupFinish, otherwise setup with the values of
// "-a" ("on" in any case switches automatic melting on; absent: off and
// the three numbers 0), "-d", "-i", "-g", "-t" and "-q".
void setupStep(olvo::properties* props, setupCommand setup, void (*setupFinish)());

// "-switch": checks "on"/"off" and, for "off", the passcode of "-p", then
// protectSwitch.
void switchStep(olvo::properties* props, void (*protectSwitch)(const char* onoff, const char* passcode));
