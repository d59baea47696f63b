#pragma once

#include "runner/frameworks/framework.hpp"

namespace testrun {

// Executables of this runner: listed and run with the JSON event stream (a preview format, so
// the process is given the preview setting), one event a line.
class OwnRunnerFramework final : public Framework {
 public:
  std::string_view name() const override { return "testrun"; }
  FrameworkCommand probe() const override;
  bool recognises(std::string_view probe_output) const override;
  FrameworkCommand list() const override;
  Listing parse_listing(std::string_view output) const override;
  FrameworkCommand run(std::span<const ListedTest* const> tests, bool run_disabled,
                       const std::string& report_path) const override;
  std::unique_ptr<ProgressReader> progress() const override;
  bool output_shows_failures() const override { return true; }
};

}  // namespace testrun
