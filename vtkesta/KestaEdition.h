// The earlier edition's descriptor, installed by vtkesta's main.
#pragma once

#include "Edition.h"

extern const Edition kKestaEdition;
