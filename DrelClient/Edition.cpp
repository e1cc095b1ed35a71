#include "Edition.h"

const Edition kWormEdition = {
    "vtworm",
    "/var/log/vtworm",
    "Veltra Kesta WORM Version 2.2\r",
    "/var/log/vtworm/worm.conf",
};

namespace {
const Edition* g_edition = &kWormEdition;
}

void installEdition(const Edition* e) {
    if (e != nullptr) g_edition = e;
}

const Edition& edition() { return *g_edition; }
