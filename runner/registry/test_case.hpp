#pragma once

#include "testrun/register.hpp"
