// Steps of the option dispatch that both programs share: reading an
// option's value and a number, the options of a mount, and the setup and
// protect-switch commands with their checks. Each program's dispatcher
// decides which step runs; the steps print their own messages (CR LF line
// ends, except the two mount messages, which have none) and flush standard
// output before they start a command.
#pragma once

#include "olvo/cmdline.h"
#include "olvo/string.h"

// The value of an option as text: empty when the option is absent. Borrowed
// from props.
const char* optionValue(olvo::properties* props, const char* name);

// A whole number as the numeric options take it: an optional '-' and one
// or more decimal digits, nothing else (no blank, '+', point or letter). A
// number beyond the range of int reads as INT_MIN or INT_MAX, so that every
// range check still refuses it. False, *value untouched, for any other
// text, the empty one and null included.
bool readWholeNumber(const char* text, int* value);

// The tokenizer takes a negative number such as -1 for an option of its
// own and leaves the option before it without a value. For each numeric
// option ("-port", "-d", "-i", "-g", "-preserve") that is present with the
// empty value and whose last occurrence is followed by such a word, the
// word becomes its value again, so that "-g -1" is checked as the number -1
// instead of passing as a missing value. Call it before the steps below.
void reattachNegativeNumbers(olvo::cmdline* cmd);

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
// end) when a value is missing, or "-port must be a whole number.\r" or
// "-port must be between 1 and 65535.\r" (CR LF) for a port it cannot use;
// nothing is then recorded or sent. The port is 10080 unless "-port" is
// given.
bool readMountOptions(olvo::properties* props, MountOptions* options);

typedef void (*setupCommand)(bool enableAutoMelting, int autoMeltingDetectCondition, int autoMeltingInterval,
                             int autoMeltingGoal, const char* totpAccountName, const char* qrcodeFile);

// "-setup": with "-finish" setupFinish, otherwise setup with the values of
// "-a" ("on" in any case switches automatic melting on), "-d", "-i", "-g",
// "-t" and "-q". With automatic melting on, each of "-d", "-g" and "-i" that
// is given must be a whole number (an absent one reads as 0); otherwise
// "<option> must be a whole number.\r" is printed and nothing runs (setup
// checks the ranges). With it off the three numbers are not read: setup
// gets 0 for each.
void setupStep(olvo::properties* props, setupCommand setup, void (*setupFinish)());

// "-switch": checks "on"/"off" and, for "off", the passcode of "-p", then
// protectSwitch.
void switchStep(olvo::properties* props, void (*protectSwitch)(const char* onoff, const char* passcode));
