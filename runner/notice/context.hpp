#pragma once

#include <string>

// FailureContext is public: TESTRUN_SCOPE makes one.
#include "testrun/failure.hpp"
