#pragma once

#include "testrun/bencher.hpp"
