/*
 * Keeps the edition in force as one shared pointer, which starts at a bare default, so edition()
 * has something to return before installEdition runs.
 */
#include "Edition.h"

#include "Catalogue.h"
#include "olvo/log.h"

const Edition kBareEdition = {
    /*programName=*/"",
    /*logRoot=*/"",
    /*banner=*/"\r",
    /*configPath=*/"",
    /*logFolderMode=*/07777,
    /*logConsoleEcho=*/false,
    /*fuseOptions=*/nullptr,
    /*fuseMaxWrite=*/0,
    FolderRequests::administrationHandler,
    LockAnswerForm::current,
    drelTransfer::catalogue::defaultGroups,
};

namespace {
const Edition* g_edition = &kBareEdition;
}

void installEdition(const Edition* e) {
    if (e == nullptr)
        return;
    // The pointer alone is kept, so the caller's object must live as long as edition() is used.
    g_edition = e;
    olvo::_log::setFolderMode(e->logFolderMode);
    olvo::_log::setConsoleEcho(e->logConsoleEcho);
    drelTransfer::catalogue::setGroups(e->messageGroups);
}

const Edition& edition() { return *g_edition; }
