// The administration commands shared by both programs, after each program's
// own checks and announcements: log in with the program's login command,
// ask Bridge for the operation, read the JSON answer ("result", "message"
// and the operation's own keys) and print the outcome.
//
// Nothing here logs: the answers carry the TOTP key, and the requests a
// passcode. Appliance texts reach the console only as "%s" arguments.
#pragma once

// A program's login command: true when logged in; it has printed its own
// message when it returns false.
typedef bool (*loginCommand)();

// The range checks of the setup values. With automatic melting on, a detect
// condition or goal outside 0..100, or an interval (hours) outside 0..32767,
// the most its 16-bit field carries, prints its line and gives false. With
// automatic melting off the three values become 0. Sends nothing.
bool checkSetupValues(bool enableAutoMelting, int* detectCondition, int* interval, int* goal);

// The TOTP account name of the setup: prints its line and gives false when
// it is too long for its field. Sends nothing; requestSetup checks it too.
bool checkAccountName(const char* totpAccountName);

// The range check of the preserve period: the days travel as a 16-bit
// field, so only 1..32767 are accepted; anything else prints its line and
// gives false. Sends nothing.
bool checkPreserveDays(int preserveDays);

// Login, then the request, then the outcome on the console. A TOTP account
// name or passcode longer than its text field carries (32767 bytes) is
// refused first with its own line ("-t must not be longer than 32767
// bytes.", "-p must not be longer than 32767 bytes."); nothing is sent.
void requestSetup(loginCommand login, bool enableAutoMelting, int detectCondition, int interval, int goal,
                  const char* totpAccountName, const char* qrcodeFile);
void requestSetupFinish(loginCommand login);
void requestPreserveDays(loginCommand login, int preserveDays, int batchHour, int batchMinute,
                         const char* passcode);
void requestResetWorm(loginCommand login, const char* passcode);
void requestProtectSwitch(loginCommand login, const char* onoff, const char* passcode);
