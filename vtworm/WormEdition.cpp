#include "WormEdition.h"

#include "Catalogue.h"

using namespace drelTransfer;

const Edition kWormEdition = {
    /*programName=*/"vtworm",
    /*logRoot=*/"/var/log/vtworm",
    /*banner=*/"Veltra Kesta WORM Version 2.2\r",
    /*configPath=*/"/var/log/vtworm/worm.conf",
    /*logFolderMode=*/07777,
    /*logConsoleEcho=*/false,
    // The 1 MiB write size, and writes of more than one page (without
    // big_writes the kernel writes 4 KiB at a time).
    /*fuseOptions=*/"max_write=1048576,big_writes",
    /*fuseMaxWrite=*/1048576,
    FolderRequests::administrationHandler,
    LockAnswerForm::current,
    catalogue::allGroups & ~catalogue::mountInfo,
};
