#pragma once
// The MD5 digest; its sources are in olvo/gnu.
#include "../../gnu/md5.h"
