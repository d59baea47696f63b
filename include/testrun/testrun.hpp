#pragma once

// The header projects include, the same in the source tree and installed.
#include "runner/testrun.hpp"
