/*
 * Turns command-line arguments that name test executables into test cases the runner can schedule.
 * An argument is split into path and prefix, the executable is run to find which framework it
 * answers as, and run again to list its tests. Loading yields either the executable or a message
 * for the user. The catalogue then owns the loaded executables, and the full name, prefix and test
 * name joined by `::`, leads from a reported test back to its executable and listed entry.
 */
#include "runner/executables/catalogue.hpp"

#include <cstring>
#include <map>
#include <set>

#include "runner/executables/child.hpp"
#include "runner/processes/process_executor.hpp"

namespace testrun {
namespace {

// The order decides the wording: a run that both timed out and ended on a signal is reported as
// out of time.
std::string how_it_ended(const CapturedRun& run) {
  if (!run.started) return std::string("it could not be started: ") + std::strerror(run.start_error);
  if (run.timed_out) return "it did not finish in time";
  if (run.ending.signalled) return ended_without_result(run.ending);
  return "it exited with status " + std::to_string(run.ending.code);
}

}  // namespace

ExecutableSpec executable_spec(std::string_view argument) {
  const std::size_t equals = argument.find('=');
  // A `=` splits off a prefix only if something precedes it and that part holds no slash:
  // `core=out/a_test` gives prefix `core`, while `out/x=1/a_test` is all path, with prefix
  // `a_test`.
  if (equals != std::string_view::npos && equals != 0 && argument.substr(0, equals).find('/') == std::string_view::npos) {
    return {std::string(argument.substr(equals + 1)), std::string(argument.substr(0, equals))};
  }
  const std::size_t slash = argument.rfind('/');
  return {std::string(argument), std::string(slash == std::string_view::npos ? argument : argument.substr(slash + 1))};
}

std::variant<Executable, std::string> load_executable(const ExecutableSpec& spec,
                                                      std::span<const Framework* const> frameworks,
                                                      std::chrono::milliseconds limit) {
  const std::string shown = "`" + spec.path + "`";
  // Output by probe arguments, so frameworks that probe with the same arguments share one run of
  // the executable.
  std::map<std::vector<std::string>, CapturedRun> asked;
  const Framework* found = nullptr;
  for (const Framework* framework : frameworks) {
    const FrameworkCommand probe = framework->probe();
    auto at = asked.find(probe.arguments);
    if (at == asked.end()) at = asked.emplace(probe.arguments, run_to_end(spec.path, probe, limit)).first;
    if (!at->second.started) return shown + " cannot be run: " + std::strerror(at->second.start_error);
    // The first framework to recognise the output wins, so the order of `frameworks` matters. A
    // probe that timed out or failed is still judged by its output.
    if (framework->recognises(at->second.output)) {
      found = framework;
      break;
    }
  }
  if (found == nullptr) {
    std::string names;
    for (const Framework* framework : frameworks) {
      if (!names.empty()) names += ", ";
      names += framework->name();
    }
    return shown + " is not a test executable of a known framework (" + names + ")";
  }
  const CapturedRun listed = run_to_end(spec.path, found->list(), limit);
  if (!listed.started || listed.timed_out || listed.ending.signalled) {
    return shown + " did not list its tests: " + how_it_ended(listed);
  }
  Listing listing = found->parse_listing(listed.output);
  // Some frameworks' listings exit with the number of tests (Catch2 v2): a status fails the
  // listing only when it lists nothing.
  if (listed.ending.code != 0 && listing.tests.empty()) {
    return shown + " did not list its tests: " + how_it_ended(listed);
  }
  if (!listing.error.empty()) return shown + " listed its tests in a way not understood: " + listing.error;
  // A name listed twice (two files may declare it) is one test: running it runs both.
  std::set<std::string> seen;
  // Insertion fails for a name already seen, so the first entry of each name stays, in listing
  // order.
  std::erase_if(listing.tests, [&](const ListedTest& test) { return !seen.insert(test.name).second; });
  return Executable{spec.path, spec.prefix, found, std::move(listing.tests)};
}

std::string full_test_name(const Executable& executable, const ListedTest& test) {
  return executable.prefix + "::" + test.name;
}

Catalogue::Catalogue(std::vector<Executable> executables) : executables_(std::move(executables)) {
  for (std::size_t number = 0; number < executables_.size(); ++number) {
    for (const ListedTest& test : executables_[number].tests) {
      // The entry points into `executables_`, whose test lists must therefore stay unchanged while
      // the map is in use.
      by_name_.emplace(full_test_name(executables_[number], test), Entry{number, &test});
    }
  }
}

std::vector<TestCase> Catalogue::test_cases() const {
  std::vector<TestCase> cases;
  for (const Executable& executable : executables_) {
    for (const ListedTest& test : executable.tests) {
      TestCase c;
      c.desc.name = full_test_name(executable, test);
      c.desc.ignore = test.disabled;
      if (!test.disabled_reason.empty()) c.desc.ignore_message = test.disabled_reason;
      c.desc.source_path = executable.path;
      c.desc.report_class = executable.framework->report_class(test, executable.path);
      c.desc.report_name = test.case_name;
      // Running the case needs an executor that starts the executable; called in this process, the
      // function just reports a failure.
      c.testfn = TestFunction::dynamic_test(
          [] { return TestEntryResult::failure("a test of another executable runs only in its process"); });
      cases.push_back(std::move(c));
    }
  }
  return cases;
}

std::optional<Catalogue::Entry> Catalogue::find(std::string_view full_name) const {
  const auto at = by_name_.find(std::string(full_name));
  if (at == by_name_.end()) return std::nullopt;
  return at->second;
}

}  // namespace testrun
