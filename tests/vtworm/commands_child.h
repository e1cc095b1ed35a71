// Runs a command of vtworm in a child process of the test (see
// ProgramChild.h), with the WORM edition's descriptor.
#pragma once

#include "ProgramChild.h"
#include "WormEdition.h"

namespace cmdtest {

class WormFolder : public ProgramFolder {
public:
    WormFolder() : ProgramFolder(kWormEdition, "worm.conf") {}
};

} // namespace cmdtest
