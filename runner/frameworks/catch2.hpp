#pragma once

#include "runner/frameworks/framework.hpp"

namespace testrun {

// Executables built with Catch2 v2: recognised from their help, listed with
// --list-test-names-only, run by filters with every character its filter reads as syntax
// escaped, and read from the xml reporter as it streams (its messages, the output it captured
// and its durations). Hidden tests ([.]) are not listed, as a plain run leaves them out. Its JUnit
// classname is "<executable>.global": a test of a fixture class (TEST_CASE_METHOD) is filed there
// too, since no listing names the class.
class Catch2Framework final : public Framework {
 public:
  std::string_view name() const override { return "Catch2"; }
  FrameworkCommand probe() const override;
  bool recognises(std::string_view probe_output) const override;
  FrameworkCommand list() const override;
  Listing parse_listing(std::string_view output) const override;
  std::string report_class(const ListedTest& test, std::string_view path) const override;
  FrameworkCommand run(std::span<const ListedTest* const> tests, bool run_disabled,
                       const std::string& report_path) const override;
  std::unique_ptr<ProgressReader> progress() const override;
  bool output_shows_failures() const override { return true; }
};

// `name` as a Catch2 filter that matches it by its whole name (still without regard to case,
// as Catch2 matches names).
std::string catch2_filter(std::string_view name);

}  // namespace testrun
