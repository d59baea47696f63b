#pragma once

// The runner's entries are public, with the records they take.
#include "testrun/register.hpp"
