#pragma once

// The header projects include lives in include/testrun.
#include "testrun/testrun.hpp"
