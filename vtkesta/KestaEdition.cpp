#include "KestaEdition.h"

#include "Catalogue.h"

using namespace drelTransfer;

const Edition kKestaEdition = {
    /*programName=*/"vtkesta",
    /*logRoot=*/"/var/log/vtkesta",
    /*banner=*/"Veltra Kesta Version 2.0\r",
    /*configPath=*/"/var/log/vtkesta/kesta.conf",
    // The same mode as the WORM edition: the owner keeps its rights.
    /*logFolderMode=*/07777,
    // The user reads every log line on the console as well.
    /*logConsoleEcho=*/true,
    // Only the program name and the mount point: the library's own write size.
    /*fuseOptions=*/nullptr,
    /*fuseMaxWrite=*/0,
    FolderRequests::drive,
    LockAnswerForm::older,
    catalogue::allGroups & ~(catalogue::worm | catalogue::xattr),
};
