#include "OptionSteps.h"

#include <cstdio>
#include <cstdlib>

#include <strings.h>

#include "LocalPath.h"
#include "MountCommand.h"

namespace {

const unsigned int kDefaultServicePort = 10080;

} // namespace

const char* optionValue(olvo::properties* props, const char* name) {
    const char* value = props->get(name);
    return value != nullptr ? value : "";
}

bool readMountOptions(olvo::properties* props, MountOptions* options) {
    const char* mountpoint = optionValue(props, "-mount");
    if (*mountpoint == '\0') {
        std::fputs("The mountpoint required.", stdout);
        return false;
    }
    const char* address = optionValue(props, "-addr");
    if (*address == '\0') {
        std::fputs("The server address required.", stdout);
        return false;
    }
    options->address = address;
    options->port = kDefaultServicePort;
    if (props->containsKey("-port"))
        options->port = readServicePort(optionValue(props, "-port"));
    // Kept in a text of our own: the pool may recycle its copy while the
    // mount runs.
    options->mountpoint = absPath(mountpoint);
    return true;
}

void setupStep(olvo::properties* props, setupCommand setup, void (*setupFinish)()) {
    if (props->containsKey("-finish")) {
        std::fflush(stdout);
        setupFinish();
        return;
    }
    const char* autoMelting = optionValue(props, "-a");
    const char* detect = optionValue(props, "-d");
    const char* interval = optionValue(props, "-i");
    const char* goal = optionValue(props, "-g");
    const char* account = optionValue(props, "-t");
    const char* qrcodeFile = optionValue(props, "-q");
    if (*autoMelting == '\0') {
        autoMelting = "off";
        detect = "0";
        interval = "0";
        goal = "0";
    }
    bool enableAutoMelting = strcasecmp(autoMelting, "on") == 0;
    std::fflush(stdout);
    setup(enableAutoMelting, std::atoi(detect), std::atoi(interval), std::atoi(goal), account, qrcodeFile);
}

void switchStep(olvo::properties* props, void (*protectSwitch)(const char* onoff, const char* passcode)) {
    olvo::string onoff(optionValue(props, "-switch"));
    const char* passcode = optionValue(props, "-p");
    if (onoff.isEmpty()) {
        printConsoleLine("-switch with the 'on' or 'off' are required.\r");
    } else if (!onoff.equals("on") && !onoff.equals("off")) {
        printConsoleLine("-switch must be 'on' or 'off'.\r");
    } else if (onoff.equals("off") && *passcode == '\0') {
        printConsoleLine("-p with the passcode required to let the switch off.\r");
    } else {
        std::fflush(stdout);
        protectSwitch(onoff.get(), passcode);
    }
}
