#pragma once

#include <string>

#include "runner/text/duration.hpp"

namespace testrun {

// A fixed number of decimals, with a point whatever the locale.
std::string format_fixed(double value, int decimals);

// Seconds with a fixed number of decimals and "s": "0.004s" (a test), "0.01s" (a run).
std::string format_fixed_secs(Duration d, int decimals);

// The shortest plain decimal that reads back as the same double; never an exponent.
std::string format_shortest(double value);

// A duration as seconds in the shortest plain decimal: "0", "2", "0.0004211".
inline std::string format_shortest_secs(Duration d) { return format_shortest(d.as_secs_f64()); }

}  // namespace testrun
