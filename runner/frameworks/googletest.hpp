#pragma once

#include "runner/frameworks/framework.hpp"

namespace testrun {

// Executables built with GoogleTest: listed with --gtest_list_tests, run with --gtest_filter,
// read from the console's [ RUN ] ... [ OK ] lines as they stream and from --gtest_output=xml,
// which has the failure and skip messages exactly.
class GoogleTestFramework final : public Framework {
 public:
  std::string_view name() const override { return "GoogleTest"; }
  FrameworkCommand probe() const override;
  bool recognises(std::string_view probe_output) const override;
  FrameworkCommand list() const override;
  Listing parse_listing(std::string_view output) const override;
  FrameworkCommand run(std::span<const ListedTest* const> tests, bool run_disabled,
                       const std::string& report_path) const override;
  std::unique_ptr<ProgressReader> progress() const override;
  bool writes_report() const override { return true; }
  bool output_shows_failures() const override { return true; }
  void read_report(std::string_view report, std::vector<ReportedTest>& results) const override;
};

}  // namespace testrun
