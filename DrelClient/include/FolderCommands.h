// The folder commands shared by both programs' command lines: mark a folder
// anti-freeze or take the mark away, list the anti-freeze folders, freeze
// and melt a folder, and list a local folder of the mount with every entry
// marked anti-freeze ("AF", bold green name) or frozen ("F", bold blue).
//
// Each logs in with the program's login command (a false return ends it
// quietly: the login has printed its own line), asks Bridge for one
// operation, reads the JSON answer ("result", "message" and the operation's
// own keys) and prints the outcome; console lines end with CR LF. A path
// that is null or empty (not given, or not resolvable) is refused with
// kNoFolderText before anything is sent: the appliance would take it for
// the storage root.
//
// Paths are passed on as they are given (the program decides whether it
// makes them absolute). Text that did not come from the program (a path, an
// appliance's message) is only ever an argument of "%s".
#pragma once

#include <sys/types.h>

#include "MountCommandAdmin.h"

// The line printed for a missing or unresolvable folder path.
extern const char* const kNoFolderText;

void requestSetAntiFreezeFolder(loginCommand login, const char* path);
void requestResetAntiFreezeFolder(loginCommand login, const char* path);
void requestShowAntiFreezeFolders(loginCommand login);
void requestFreezeFolder(loginCommand login, const char* path);
void requestMeltFolder(loginCommand login, const char* path);

// The two lines about the listed folder itself: the text that follows the
// folder, before the CR LF; static texts.
struct ListingTexts {
    const char* frozen;
    const char* notFrozen;
};

// " is the frozen folder." and " is not the frozen folder.".
extern const ListingTexts kListingTexts;

// The owner or group column of a listing line: the name, or the number
// when the id has no name here. Pool string.
char* listingOwnerName(uid_t uid);
char* listingGroupName(gid_t gid);

// Lists folder (the current working folder when it is null or empty), in
// the manner of a long directory listing: a line about the folder itself,
// then one line per entry, "." and ".." included, in the order the folder
// gives them, with its mark and colour. Each entry path is normalised
// and asked about as the folder commands ask about a folder (one outside
// the mount point as a path below the appliance's root), except the ".."
// of the mount root, which is listed unmarked without a request. An
// anti-freeze folder is not listed. The listing stops at the first entry
// whose freeze check fails.
void requestShowDir(loginCommand login, const char* folder, const ListingTexts& texts);
