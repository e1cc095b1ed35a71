#include "Dispatch.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <strings.h>

#include "Commands.h"
#include "Edition.h"
#include "MountCommandAdmin.h"
#include "MountCommandArgs.h"
#include "OptionSteps.h"
#include "ProgramStart.h"
#include "olvo/cmdline.h"
#include "olvo/file.h"
#include "olvo/log.h"
#include "olvo/strfunc.h"
#include "olvo/string.h"

namespace {

const char kOptionChar = '-';

// The text followed by a line feed.
void printLine(const char* text) {
    std::fputs(text, stdout);
    std::fputc('\n', stdout);
}

// Runs the mount command when "-mount" is given. False when the command line
// lacks what the mount needs; the dispatcher stops then.
bool mountStep(olvo::properties* props, const CommandSet& commands) {
    // A missing -mount is no error: true lets an administration command run on its own, against
    // the appliance an earlier mount recorded.
    if (!props->containsKey("-mount"))
        return true;
    MountOptions options;
    if (!readMountOptions(props, &options))
        return false;
    std::fflush(stdout);
    // Whatever the mount did, the administration step follows.
    commands.mount(options.address.get(), options.port, options.mountpoint.get());
    return true;
}

void preserveStep(olvo::properties* props, const CommandSet& commands) {
    int days = 0;
    if (!readWholeNumber(optionValue(props, "-preserve"), &days)) {
        printLine("-preserve must be a whole number.\r");
        return;
    }
    if (!checkPreserveDays(days))
        return;
    olvo::string batch(optionValue(props, "-b"));
    if (batch.indexOf(':') < 0) {
        printLine("-b must be the batch time like 'HH:MM'.\r");
        return;
    }
    std::unique_ptr<olvo::strArr> pieces(batch.split(":"));
    if (!pieces || pieces->length != 2) {
        printLine("-b with the batch time is invalid.\r");
        return;
    }
    const char* hourText = (*pieces)[0];
    const char* minuteText = (*pieces)[1];
    // An empty piece reads as 0; any other must be a whole number.
    int hour = 0;
    int minute = 0;
    bool numbers = (hourText == nullptr || *hourText == '\0' || readWholeNumber(hourText, &hour)) &&
                   (minuteText == nullptr || *minuteText == '\0' || readWholeNumber(minuteText, &minute));
    if (!numbers || hour < 0 || hour > 23 || minute < 0 || minute > 59) {
        printLine("-b with the batch time is invalid.\r");
        return;
    }
    const char* passcode = optionValue(props, "-p");
    if (*passcode == '\0') {
        printLine("-p must be provided as the TOTP passcode.\r");
        return;
    }
    std::fflush(stdout);
    commands.setPreserveDays(days, hour, minute, passcode);
}

void resetStep(olvo::properties* props, const CommandSet& commands) {
    // Taken from the parsed options, since optionProcess has already hidden the value in argv.
    const char* passcode = optionValue(props, "-p");
    if (*passcode == '\0') {
        printLine("-p must be provided as the TOTP passcode.\r");
        return;
    }
    std::fflush(stdout);
    commands.resetWorm(passcode);
}

// Filled by position. The six members all have different function types, so a misplaced entry does
// not compile, but one left off at the end would become a null pointer.
const CommandSet kRealCommands = {
    &mount, &setup, &setupFinish, &setPreserveDays, &resetWorm, &protectSwitch,
};

} // namespace

const CommandSet& defaultCommands() { return kRealCommands; }

namespace {

void dispatchReal(int argc, char** argv) { optionProcess(argc, argv, defaultCommands()); }

} // namespace

int startUp(int argc, char** argv) { return startProgram(argc, argv, &dispatchReal); }

void optionProcess(int argc, char** argv) { optionProcess(argc, argv, defaultCommands()); }

void optionProcess(int argc, char** argv, const CommandSet& commands) {
    olvo::cmdline cmd(argc, argv, kOptionChar);
    reattachNegativeNumbers(&cmd);
    olvo::properties* props = cmd.getProperties();
    // The tokenizer holds its own copy now; the passcode would otherwise stay
    // readable in the process list for as long as the process (or its mount) lives.
    hideOptionValue(argc, argv, kOptionChar, "-p");

    if (props->containsKey("-help") || props->containsKey("--help")) {
        showVersion();
        printLine("\r");
        displayUsage(argc > 0 && argv != nullptr && argv[0] != nullptr ? argv[0] : edition().programName);
        return;
    }
    if (props->containsKey("-version")) {
        showVersion();
        return;
    }

    if (!mountStep(props, commands))
        return;

    // Of the administration options only the first of these is acted on.
    if (props->containsKey("-setup"))
        setupStep(props, commands.setup, commands.setupFinish);
    else if (props->containsKey("-preserve"))
        preserveStep(props, commands);
    else if (props->containsKey("-reset"))
        resetStep(props, commands);
    else if (props->containsKey("-switch"))
        switchStep(props, commands.protectSwitch);
    std::fflush(stdout);
}

// The output has to stay equal to kUsageTemplate in usage_text.h, line ends included: printLine
// completes a final CR with the LF, while the printf lines carry both.
void displayUsage(const char* progName) {
    if (progName == nullptr)
        progName = edition().programName;
    printLine("Usage:\r");
    std::printf("%s -mount <mount point> -addr <kesta address> [-port] [kesta port]\r\n", progName);
    printLine("\tMount the kesta storage where the kesta address\r\n"
              "\twith service by the kesta port that to the mount point.\r");
    std::printf("%s -setup -t <account name> [-q] [QR-code image file]\r\n", progName);
    printLine("\tSetup the Kesta WORM.\r");
    printLine("\t-t : Register TOTP by the account name.\r\n"
              "\t\tThe TOTP secret key will be displayed\r\n"
              "\t\twhen the setup succeeds.\r");
    printLine("\t-q : The file name of the QR-code image will be created when the setup succeeds.\r");
    std::printf("%s -setup -finish\r\n", progName);
    printLine("\tSettle the setup of the Kesta WORM. Once the setup settled,\r\n"
              "\tyou can't set up again unless turn off the protect switch\r\n"
              "\tplaced at the surface on the kesta storage device.\r");
    std::printf("%s -switch <'on' or 'off'> [-p] [passcode]\r\n", progName);
    printLine("\tTurn on or off to the protect switch logically.\r\n"
              "\tIt working only if the TOTP has been registered.\r");
    printLine("\t-p : Passcode of TOTP. Only required when 'off' the switch.\r");
    std::printf("%s -preserve <preserve days for files> -b <batch-time 'HH:MM' 24-hours based> -p <passcode>\r\n",
                progName);
    printLine("\tSetup the preserve days for files to keep in the storage.\r\n"
              "\tAll files that passed the preserved day will be removed\r\n"
              "\tby the daily batch that starts every day in the batch time.\r");
    printLine("\tYou should provide the TOTP passcode.\r");
    std::printf("%s -reset [-p] [passcode]\r\n", progName);
    printLine("\tFactory resetting the kesta WORM.\r\n"
              "\tIt will remove all folders and files in the storage.\r");
    printLine("\tYou should provide the TOTP passcode.\r");
}

void showVersion() { printVersion(); }
