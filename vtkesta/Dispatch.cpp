#include "Dispatch.h"

#include <cstdio>

#include "Commands.h"
#include "Edition.h"
#include "MountCommandArgs.h"
#include "OptionSteps.h"
#include "ProgramStart.h"
#include "olvo/cmdline.h"
#include "olvo/string.h"

namespace {

// Used by both the tokenizer and hideOptionValue, which must agree on what an option is. The keys
// looked up below keep their dash.
const char kOptionChar = '-';

// The text followed by a line feed.
void printLine(const char* text) {
    std::fputs(text, stdout);
    std::fputc('\n', stdout);
}

// The absolute form of a path option's value, in a text that lives until
// the command returns; empty (null) when it does not resolve.
olvo::string resolvedValue(olvo::properties* props, const char* name) {
    return olvo::string(absPath(optionValue(props, name)));
}

// Entries are matched to the members of CommandSet by position. Several share one type, such as
// freezeFolder and meltFolder, so two swapped entries would compile and run the wrong command.
const CommandSet kRealCommands = {
    &mount,      &setup,      &setupFinish, &protectSwitch, &setAntiFreezeFolder, &resetAntiFreezeFolder,
    &showAntiFreezeFolders, &freezeFolder, &meltFolder, &showDir,
};

void dispatchReal(int argc, char** argv) { optionProcess(argc, argv, kRealCommands); }

} // namespace

const CommandSet& defaultCommands() { return kRealCommands; }

int startUp(int argc, char** argv) { return startProgram(argc, argv, &dispatchReal); }

void optionProcess(int argc, char** argv) { optionProcess(argc, argv, kRealCommands); }

void optionProcess(int argc, char** argv, const CommandSet& commands) {
    olvo::cmdline cmd(argc, argv, kOptionChar);
    reattachNegativeNumbers(&cmd);
    olvo::properties* props = cmd.getProperties();
    // The tokenizer holds its own copy now; the passcode would otherwise stay
    // readable in the process list.
    hideOptionValue(argc, argv, kOptionChar, "-p");

    if (props->containsKey("-help") || props->containsKey("--help")) {
        showVersion();
        printLine("\r");
        displayUsage(argc > 0 && argv != nullptr && argv[0] != nullptr ? argv[0] : edition().programName);
    } else if (props->containsKey("-version")) {
        showVersion();
    } else if (props->containsKey("-mount")) {
        MountOptions options;
        if (readMountOptions(props, &options)) {
            std::fflush(stdout);
            commands.mount(options.address.get(), options.port, options.mountpoint.get());
        }
    } else if (props->containsKey("-setup")) {
        setupStep(props, commands.setup, commands.setupFinish);
    } else if (props->containsKey("-anti")) {
        std::fflush(stdout);
        if (props->containsKey("-reset"))
            commands.resetAntiFreezeFolder(resolvedValue(props, "-reset").get());
        else if (props->containsKey("-show"))
            commands.showAntiFreezeFolders();
        else
            // As typed: a relative folder is not made absolute.
            commands.setAntiFreezeFolder(optionValue(props, "-anti"));
    } else if (props->containsKey("-f")) {
        std::fflush(stdout);
        commands.freezeFolder(resolvedValue(props, "-f").get());
    } else if (props->containsKey("-m")) {
        std::fflush(stdout);
        commands.meltFolder(resolvedValue(props, "-m").get());
    } else if (props->containsKey("-l")) {
        olvo::string folder(resolvedValue(props, "-l"));
        std::fflush(stdout);
        commands.showDir(folder.get() != nullptr ? folder.get() : "");
    } else if (props->containsKey("-switch")) {
        switchStep(props, commands.protectSwitch);
    }
    std::fflush(stdout);
}

// Texts for printLine end in CR because it adds only the LF; line breaks inside them spell out CR
// LF, as do the printf lines with the program name.
void displayUsage(const char* progName) {
    if (progName == nullptr)
        progName = edition().programName;
    printLine("Usage:\r");
    std::printf("%s -mount [mount point] -addr [kesta address] -port [kesta port]\r\n", progName);
    printLine("\tMount the kesta storage where the kesta address\r\n"
              "\twith service by the kesta port that to the mount point.\r");
    std::printf("%s -f [path]\r\n", progName);
    printLine("\tFreezing the path.\r");
    std::printf("%s -m [path]\r\n", progName);
    printLine("\tMelting the path.\r");
    std::printf("%s -l <path>\r\n", progName);
    printLine("\tShow a directory's information.\r");
    printLine("\tIf the path omitted, show the current directory's information.\r");
    std::printf("%s -setup -t <account name> [-q] [QR-code image file]\r\n", progName);
    printLine("\tSetup Veltra Kesta.\r");
    printLine("\t-t : Register TOTP by the account name.\r\n"
              "\t\tThe TOTP secret key will be displayed\r\n"
              "\t\twhen the setup succeed\r");
    printLine("\t-q : The file name of QR-code image that will be created when the setup succeed\r");
    std::printf("%s -setup -finish\r\n", progName);
    printLine("\tSettle the setup Veltra Kesta. Once the setup settled,\r\n"
              "\tyou can't setup again unless turn off the protect switch\r\n"
              "\tsurface on the kesta storage device.\r");
    std::printf("%s -switch <'on' or 'off'> [-p] [passcode]\r\n", progName);
    printLine("\tTurn on or off to the protect switch logically.\r\n"
              "\tIt working only if the TOTP has been registered.\r");
    printLine("\t-p : Passcode of TOTP. Only required when 'off' the switch.\r");
    std::printf("%s -anti <path>\r\n", progName);
    printLine("\tSet the path as the anti freeze folder.\r");
    std::printf("%s -anti -reset <path>\r\n", progName);
    // The one line that ends without CR.
    printLine("\tReset the path as normal folder from the anti freeze folder.");
    std::printf("%s -anti -show\r\n", progName);
    printLine("\tShow the anti-freeze folders up.\r");
    std::printf("%s -version\r\n", progName);
    printLine("\tShow the version information.\r");
}

void showVersion() { printVersion(); }
