// The WORM edition's descriptor, installed by vtworm's main.
#pragma once

#include "Edition.h"

extern const Edition kWormEdition;
