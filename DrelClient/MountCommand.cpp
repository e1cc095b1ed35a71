#include "MountCommand.h"

#include <sys/stat.h>

#include <cctype>
#include <climits>
#include <cstdio>

#include "Bridge.h"
#include "Edition.h"
#include "olvo/profile.h"

// Saving and loading share these names; a changed name makes values in existing files unreachable.
const char* const kStorageSection = "storage";
const char* const kMountpointKey = "mountpoint";
const char* const kServerAddressKey = "server_address";
const char* const kServicePortKey = "service_port";

const char* const kNoMountpointText = "Can't mount without the valid mountpoint";
const char* const kMountFailedText = "Can't mount the mountpoint. System error occurred";
const char* const kMountFailedLogText = "Can't mount the drive";
const char* const kMountFirstText =
    "Mounting the kesta storage first.\r\n"
    "To setup the kesta storage you should mounting the kesta storage at least once successfully.";
const char* const kLoginFailedText =
    "Can't login into the kesta storage. "
    "Make sure the kesta storage running at the right place with right service port.";

unsigned int readServicePort(const char* text) {
    if (text == nullptr || !std::isdigit(static_cast<unsigned char>(*text)))
        return 0;
    unsigned long long value = 0;
    const char* p = text;
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
        value = value * 10 + static_cast<unsigned long long>(*p - '0');
        if (value > static_cast<unsigned long long>(INT_MAX))
            return 0;
    }
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    return *p == '\0' ? static_cast<unsigned int>(value) : 0;
}

bool isNotAFolder(const char* mountpoint) {
    struct stat st;
    return mountpoint != nullptr && ::stat(mountpoint, &st) == 0 && !S_ISDIR(st.st_mode);
}

std::string notAFolderText(const char* mountpoint) {
    return std::string("Can't mount the mountpoint. '") + (mountpoint != nullptr ? mountpoint : "") +
           "' is not a folder.";
}

// All three values must be present: a partly filled file counts as no settings.
bool StorageSettings::usable() const {
    return !mountpoint.isEmpty() && !serverAddress.isEmpty() && servicePort != 0;
}

// Returns false without setting anything when the file cannot be loaded.
bool saveStorageSettings(const char* path, const char* mountpoint, const char* serverAddress,
                         unsigned int servicePort) {
    olvo::profile conf(true);
    if (!conf.loadDirect(path))
        return false;
    conf.section(kStorageSection);
    conf[kMountpointKey] = mountpoint;
    conf[kServerAddressKey] = serverAddress;
    conf[kServicePortKey] = servicePort;
    // The destructor saves once more, with the same content.
    return conf.reflush();
}

StorageSettings loadStorageSettings(const char* path) {
    StorageSettings s;
    olvo::profile conf(false);
    conf.loadDirect(path);
    conf.section(kStorageSection);
    // The profile owns the texts it hands out: copy them.
    s.mountpoint = static_cast<const char*>(conf[kMountpointKey]);
    s.serverAddress = static_cast<const char*>(conf[kServerAddressKey]);
    s.servicePort = readServicePort(static_cast<const char*>(conf[kServicePortKey]));
    return s;
}

bool startMount(const char* serverAddress, unsigned int servicePort, const char* mountpoint) {
    std::printf("Mounting the kesta storage %s:%d to the '%s'...\r\n", serverAddress, static_cast<int>(servicePort),
                mountpoint);
    // Pushes the line out before the mount call, which may take a while.
    std::fflush(stdout);

    Bridge* bridge = Bridge::getInstance();
    bridge->Init(mountpoint, 1);
    // Recorded before the mount is tried, whatever its outcome: a later
    // administration command goes to the same appliance.
    saveStorageSettings(edition().configPath, mountpoint, serverAddress, servicePort);
    return bridge->Mount(serverAddress, servicePort, false);
}

LoginOutcome connectWithSettings() {
    StorageSettings s = loadStorageSettings(edition().configPath);
    if (!s.usable())
        return LoginOutcome::noSettings;

    Bridge* bridge = Bridge::getInstance();
    bridge->Init(s.mountpoint.get(), 1);
    if (!bridge->Mount(s.serverAddress.get(), s.servicePort, true))
        return LoginOutcome::failed;
    return LoginOutcome::loggedIn;
}

// Adds the line feed itself. Callers that pass a text ending in a carriage return thus get a CRLF
// line.
void printConsoleLine(const char* text) {
    std::fputs(text, stdout);
    std::fputc('\n', stdout);
}
