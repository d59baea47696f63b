#pragma once

#include "testrun/source_location.hpp"
