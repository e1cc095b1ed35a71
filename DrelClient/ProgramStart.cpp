/*
 * Prepares logging and then passes the command line to the caller's option handler, and prints the
 * version text. The log path is set before the handler runs, so its messages go to the edition's
 * folder.
 */
#include "ProgramStart.h"

#include <cstdio>

#include "Edition.h"
#include "olvo/file.h"
#include "olvo/log.h"

int startProgram(int argc, char** argv, void (*optionProcess)(int argc, char** argv)) {
    const Edition& ed = edition();
    // Only the parents are made: the log folder itself is the user's to create.
    olvo::file::createDirectories(ed.logRoot, true);
    // This test alone decides whether to continue, as the result of the call above is not used.
    // Without the folder, optionProcess is not called.
    if (!olvo::file::exists(ed.logRoot)) {
        std::printf("The log folder '%s' does not exists and can't create either. "
                    "You should create the folder and let the %s can access it.\r\n",
                    ed.logRoot, ed.programName);
        return 0;
    }
    olvo::_log::instance()->setPath(ed.logRoot);
    optionProcess(argc, argv);
    return 0;
}

void printVersion() {
    std::printf("%s\n", edition().banner);
    std::fputs("Command-line client of the kesta storage, protocol client version 1.3\r\n"
               "Run with -help for the commands and their options.\r\n",
               stdout);
}
