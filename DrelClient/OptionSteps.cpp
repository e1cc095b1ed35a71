#include "OptionSteps.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>

#include <strings.h>

#include "LocalPath.h"
#include "MountCommand.h"

namespace {

const unsigned int kDefaultServicePort = 10080;
const int kLowestPort = 1;
const int kHighestPort = 65535;

// The options whose values are numbers.
const char* const kNumericOptions[] = {"-port", "-d", "-i", "-g", "-preserve"};

bool isNegativeNumber(const char* word) {
    int ignored;
    return word != nullptr && word[0] == '-' && readWholeNumber(word, &ignored);
}

// A number of the setup: 0 when the option is absent; false, after its
// line, when its value is no whole number.
bool readSetupNumber(olvo::properties* props, const char* name, int* value) {
    *value = 0;
    if (!props->containsKey(name) || readWholeNumber(optionValue(props, name), value))
        return true;
    std::printf("%s must be a whole number.\r\n", name);
    return false;
}

} // namespace

bool readWholeNumber(const char* text, int* value) {
    if (text == nullptr)
        return false;
    const char* p = text;
    bool negative = *p == '-';
    if (negative)
        ++p;
    if (*p == '\0')
        return false;
    long long n = 0;
    for (; *p != '\0'; ++p) {
        if (!std::isdigit(static_cast<unsigned char>(*p)))
            return false;
        // Saturates: a longer number only has to stay out of every range.
        if (n <= static_cast<long long>(INT_MAX) + 1)
            n = n * 10 + (*p - '0');
    }
    if (negative)
        n = -n;
    *value = n > INT_MAX ? INT_MAX : n < INT_MIN ? INT_MIN : static_cast<int>(n);
    return true;
}

void reattachNegativeNumbers(olvo::cmdline* cmd) {
    olvo::properties* props = cmd->getProperties();
    for (const char* name : kNumericOptions) {
        const char* value = props->get(name);
        if (value == nullptr || *value != '\0')
            continue;
        // The word after the option's last occurrence.
        const char* after = nullptr;
        bool found = false;
        const olvo::vector<char*, true>& tokens = cmd->getTokens();
        olvo::vectPos pos = tokens.getFirstPos();
        while (pos != nullptr) {
            const char* token = tokens.getNext(&pos);
            if (token != nullptr && std::strcmp(token, name) == 0) {
                found = true;
                olvo::vectPos next = pos;
                after = next != nullptr ? tokens.getNext(&next) : nullptr;
            }
        }
        if (found && isNegativeNumber(after))
            props->set(name, after);
    }
}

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
    if (props->containsKey("-port")) {
        int port = 0;
        if (!readWholeNumber(optionValue(props, "-port"), &port)) {
            printConsoleLine("-port must be a whole number.\r");
            return false;
        }
        if (port < kLowestPort || port > kHighestPort) {
            printConsoleLine("-port must be between 1 and 65535.\r");
            return false;
        }
        options->port = static_cast<unsigned int>(port);
    }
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
    bool enableAutoMelting = strcasecmp(optionValue(props, "-a"), "on") == 0;
    int detect = 0;
    int interval = 0;
    int goal = 0;
    // Without automatic melting the numbers are not used.
    if (enableAutoMelting && (!readSetupNumber(props, "-d", &detect) || !readSetupNumber(props, "-g", &goal) ||
                              !readSetupNumber(props, "-i", &interval)))
        return;
    std::fflush(stdout);
    setup(enableAutoMelting, detect, interval, goal, optionValue(props, "-t"), optionValue(props, "-q"));
}

void switchStep(olvo::properties* props, void (*protectSwitch)(const char* onoff, const char* passcode)) {
    olvo::string onoff(optionValue(props, "-switch"));
    const char* passcode = optionValue(props, "-p");
    // These comparisons are exact, unlike the one for -a: "ON" is rejected. Only "off" needs a
    // passcode; "on" goes through with an empty one.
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
