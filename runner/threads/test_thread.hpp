#pragma once

// start_thread is public; what its threads inherit is kept in test_thread.cpp.
#include "testrun/thread.hpp"
