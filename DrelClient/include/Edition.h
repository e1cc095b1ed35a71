#pragma once

// What tells the two programs apart. Each program's main installs its own
// descriptor before anything else runs; shared code reads the values from
// here instead of spelling them out.
struct Edition {
    const char* programName;  // "vtworm"
    const char* logRoot;      // the log folder, "/var/log/vtworm"
    const char* banner;       // first line of the version text, ends with '\r'
    const char* configPath;   // the configuration file inside the log folder
};

// Installs the program's descriptor; the object must live for the whole process.
void installEdition(const Edition* edition);

// The installed descriptor. Before installEdition it is the WORM edition's.
const Edition& edition();

// The WORM edition's descriptor.
extern const Edition kWormEdition;
