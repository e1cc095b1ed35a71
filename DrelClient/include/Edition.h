// What tells the two programs apart, as data. Each program's main installs
// its own descriptor (defined in the program's folder) before anything else
// runs; shared code reads the values from here and never asks which program
// it is part of.
//
// installEdition also hands the log settings to the log and the message
// groups to the catalogue, so everything below takes effect at once.
//
// Before installEdition the descriptor is kBareEdition: logging off, no
// configuration file, the FUSE library's own defaults, folder requests
// through the administration handler, the current lock answers and the
// catalogue's default message groups (all but the mount information).
#pragma once

// Who makes the drive's six folder requests (set and reset anti-freeze,
// freeze, melt, and the two queries).
enum class FolderRequests {
    // The administration handler, with the folder mapped strictly: a folder
    // outside the mount point is answered as outside the storage, unsent.
    administrationHandler,
    // The drive itself, with the folder mapped as the command line maps
    // paths; a folder outside the mount point goes as a path below the
    // drive's root. Its own answers and "not sent" text.
    drive,
};

// The form of the drive's lock query answer.
enum class LockAnswerForm {
    current, // unlockable by lock type and owner, the lock's local path
    older,   // unlockable when a local path is known, three keys when unlocked
};

struct Edition {
    const char* programName;      // "vtworm"; names the program in its texts
    const char* logRoot;          // the log folder, "/var/log/vtworm"; "" keeps logging off
    const char* banner;           // first line of the version text, ends with '\r'
    const char* configPath;       // the configuration file inside the log folder
    unsigned int logFolderMode;   // mkdir mode of a new month folder (the umask applies)
    bool logConsoleEcho;          // every log line that reaches its file also goes to stdout
    const char* fuseOptions;      // the "-o" value of the FUSE start; null: no "-o" at all
    unsigned int fuseMaxWrite;    // the init callback lowers the write size to this; 0: untouched
    FolderRequests folderRequests;
    LockAnswerForm lockAnswerForm;
    unsigned int messageGroups;   // catalogue::Group bits of the messages the program sends
};

// Installs the program's descriptor (null is ignored); the object must live
// for the whole process. Applies the log folder mode, the console echo and
// the message groups. Call before other threads run.
void installEdition(const Edition* edition);

// The installed descriptor.
const Edition& edition();

// The descriptor in force before a program installs its own.
extern const Edition kBareEdition;
