#pragma once

#include <memory>
#include <string>
#include <vector>

#include "runner/records/run_records.hpp"
#include "testrun/listener.hpp"

namespace testrun {

struct RegisteredListener {
  std::string name;
  MakeListener make;
};

// What register_listener was given, in that order.
const std::vector<RegisteredListener>& registered_listeners();

// A project's listener as a reporter of the run.
std::unique_ptr<ReportFormatter> make_listener_report(std::unique_ptr<Listener> listener);

// A finished test as a listener hears it; views into `finished`.
ListenedTest listened_test(const FinishedTest& finished);

}  // namespace testrun
