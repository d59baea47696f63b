#pragma once

#include "runner/frameworks/framework.hpp"

namespace testrun {

// Executables built with doctest: recognised from their help, listed by the xml reporter (which
// names each test's file, the classname of doctest's own JUnit, and its skip decorator), run by
// --test-case filters matched with regard to case, and read from the xml reporter as it streams.
class DoctestFramework final : public Framework {
 public:
  std::string_view name() const override { return "doctest"; }
  FrameworkCommand probe() const override;
  bool recognises(std::string_view probe_output) const override;
  FrameworkCommand list() const override;
  Listing parse_listing(std::string_view output) const override;
  FrameworkCommand run(std::span<const ListedTest* const> tests, bool run_disabled,
                       const std::string& report_path) const override;
  std::unique_ptr<ProgressReader> progress() const override;
  bool output_shows_failures() const override { return true; }
};

// `name` as one of the comma-separated patterns of a --test-case filter. doctest has no escape
// for its wildcards, so each '*' and '?' becomes '?', which matches itself and any one other
// character: the pattern may match a longer list of names, never miss this one.
std::string doctest_pattern(std::string_view name);

}  // namespace testrun
