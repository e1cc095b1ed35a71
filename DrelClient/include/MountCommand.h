// Steps of the mount and login commands that both programs share: the
// configuration file that links a mount to later administration commands,
// and the calls on Bridge that mount or log in. Each program reports the
// outcome in its own words; the fixed texts both use are here.
//
// The configuration file is an INI profile at edition().configPath with
// section "storage" and the keys "mountpoint", "server_address" and
// "service_port"; other sections and keys in it are kept when it is written.
//
// Console output: lines end with CR LF. Text that did not come from the
// program (an address, a path, an appliance's reply) is only ever an
// argument of "%s".
#pragma once

#include <string>

#include "olvo/string.h"

// The port that the "service_port" key names: the value of a decimal
// number (digits only, white space after it allowed, such as the carriage
// return of a CRLF file) up to 2147483647, and 0 for any other text, the
// empty one included. The value is not narrowed: a port outside 1-65535, 0
// among them, is refused by Bridge::Mount and never connected to.
unsigned int readServicePort(const char* text);

// What the last mount recorded.
struct StorageSettings {
    olvo::string mountpoint;
    olvo::string serverAddress;
    unsigned int servicePort = 0; // readServicePort of "service_port"

    // Mount point and address present and a port other than 0.
    bool usable() const;
};

// Section and keys of the configuration file.
extern const char* const kStorageSection;     // "storage"
extern const char* const kMountpointKey;      // "mountpoint"
extern const char* const kServerAddressKey;   // "server_address"
extern const char* const kServicePortKey;     // "service_port"

// Console and log texts shared by both editions, without their line end.
extern const char* const kNoMountpointText;   // "Can't mount without the valid mountpoint"
extern const char* const kMountFailedText;    // "Can't mount the mountpoint. System error occurred"
extern const char* const kMountFailedLogText; // "Can't mount the drive"
extern const char* const kMountFirstText;     // "Mounting the kesta storage first.\r\nTo setup ..."
extern const char* const kLoginFailedText;    // "Can't login into the kesta storage. ..."

// Writes the three keys into the configuration file at path (loading it
// first, so that everything else in it stays). True when the file was saved.
bool saveStorageSettings(const char* path, const char* mountpoint, const char* serverAddress,
                         unsigned int servicePort);

// Reads the three keys; a missing file, section or key reads as the empty
// text or 0. Never writes the settings back.
StorageSettings loadStorageSettings(const char* path);

// The mount up to the FUSE start, as both editions run it: prints
// "Mounting the kesta storage <address>:<port> to the '<mountpoint>'...",
// flushes standard output (the FUSE start forks, and a buffered line would
// be lost or written twice), initialises Bridge, records the settings in the
// configuration file and calls Bridge::Mount without voidMount. Its result.
// mountpoint must not be null.
bool startMount(const char* serverAddress, unsigned int servicePort, const char* mountpoint);

// True when mountpoint names something other than a folder (a file, a
// device; a link is followed): the file system cannot be mounted there, and
// mounting over a file would only give I/O errors. A path that does not
// exist (the mount creates the folder) or that cannot be examined (a stale
// mount of this program, which the mount clears) is left to the mount.
bool isNotAFolder(const char* mountpoint);

// The console and log text for such a mount point, without its line end:
// "Can't mount the mountpoint. '<mountpoint>' is not a folder."
std::string notAFolderText(const char* mountpoint);

// How connectWithSettings ended.
enum class LoginOutcome {
    loggedIn,   // logged in; the drive is prepared for an administration request
    noSettings, // the configuration file holds no usable settings; nothing was sent
    failed,     // Bridge::Mount failed; Bridge::getInstance()->lastError may hold a text
};

// The login of an administration command without its reporting: reads the
// configuration file and, when it is usable, initialises Bridge and logs in
// with Bridge::Mount(address, port, true).
LoginOutcome connectWithSettings();

// Writes text and a line feed to standard output (text ending in '\r' thus
// ends the line with CR LF).
void printConsoleLine(const char* text);
