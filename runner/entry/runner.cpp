#include "testrun/register.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <signal.h>
#include <optional>
#include <variant>

#include "runner/capture/capture.hpp"
#include "runner/ending/crash_ending.hpp"
#include "runner/ending/crash_hook.hpp"
#include "runner/ending/engine_files.hpp"
#include "runner/entry/execute.hpp"
#include "runner/entry/outside.hpp"
#include "runner/listing/list_tests.hpp"
#include "runner/notice/failure.hpp"
#include "runner/notice/notice.hpp"
#include "runner/options/arguments.hpp"
#include "runner/options/environment.hpp"
#include "runner/processes/launcher.hpp"
#include "runner/registry/registry.hpp"
#include "runner/report/reporters.hpp"
#include "runner/report/reserved_stdout.hpp"
#include "runner/report/run_report.hpp"
#include "runner/scheduling/repeat.hpp"
#include "runner/selection/durations.hpp"
#include "runner/selection/selection.hpp"
#include "runner/text/markup.hpp"
#include "runner/text/write_all.hpp"
#include "runner/threads/thread_start.hpp"

namespace testrun {
namespace {

constexpr int exit_success = 0;
constexpr int exit_failure = 101;

void write_error_line(std::string_view text) {
  std::string line = "error: ";
  line += text;
  line += '\n';
  write_all(STDERR_FILENO, line);
}

void write_io_error(const std::error_code& error) {
  write_error_line(io_error_text(error));
}

std::string declared_at(const TestDescriptor& desc) {
  return desc.source_path + ":" + std::to_string(desc.start_line) + ":" +
         std::to_string(desc.start_col);
}

// Only benchmarks that are measured are padded in the report.
std::size_t padded_name_width(const RunOptions& options, const std::vector<TestCase>& tests) {
  std::size_t width = 0;
  if (!options.run_benchmarks) return width;
  for (const TestCase& c : tests) {
    if (c.testfn.is_benchmark()) width = std::max(width, c.desc.name.size());
  }
  return width;
}

// The times the durations file holds; none without one, or with a note when it is unusable, so
// that every shard of a run reading the same file takes the same tests. A listing of no shard
// has no use for them.
Durations recorded_durations(const RunOptions& options) {
  if (!options.durations_file || (options.list && !options.engine.shard)) return {};
  std::variant<Durations, DurationsProblem> read = read_durations_file(*options.durations_file);
  if (auto* problem = std::get_if<DurationsProblem>(&read)) {
    static_cast<void>(write_all(STDERR_FILENO, "warning: TESTRUN_DURATIONS: " + problem->text +
                                                   "; shards and order are as without it\n"));
    return {};
  }
  return std::get<Durations>(std::move(read));
}

IoResult<bool> run_tests(const RunOptions& options, std::vector<TestCase> tests,
                         std::string_view program_path, std::optional<LauncherPool> launchers,
                         const Durations& recorded, const OutsideExecution* outside) {
  const ExecutorTraits traits = outside != nullptr ? outside->traits : traits_of(options.executor);
  // Without capture, test output among the report lines is what the user asked for.
  const ReservedStdout reserved(format_info(options.format).owns_stdout && !options.no_capture);
  RunReport report;
  Reporters reporters = standard_reporters();
  reporters.add("crash ending", ReporterRole::following, [](const ReporterSetup& setup) {
    const bool interruption_thread = !setup.executor_makes_interruption_thread;
    return IoResult<std::unique_ptr<ReportFormatter>>(make_crash_ending(setup.whole, interruption_thread));
  });
  const ReporterSetup setup{
      .options = options,
      .program_path = program_path,
      .console_fd = reserved.report_fd(),
      .name_width = padded_name_width(options, tests),
      // Only the opt-in ways of running gather a result line into one write.
      .gather_result_lines = traits.gathers_result_lines,
      .whole = report,
      // A process per test makes its interruption thread itself, once it has forked.
      .executor_makes_interruption_thread = traits.forks_from_one_thread,
      .junit_for_dashboards = outside != nullptr,
  };
  if (const std::error_code error = reporters.make_into(report, setup)) return error;
  RunTally tally = create_tally(options);
  const EventSink emit = [&](RunEvent&& e) { return handle_event(std::move(e), tally, report); };

  const auto started = std::chrono::steady_clock::now();
  // A repeated selection is one run of all its rounds.
  const EventSink emit_selection = [&](RunEvent&& e) {
    if (auto* begins = std::get_if<event::RunBegins>(&e)) begins->count *= options.repeat;
    return emit(std::move(e));
  };
  IoResult<PreparedRun> prepared = prepare_run(options, std::move(tests), emit_selection, recorded);
  if (!prepared.has_value()) return prepared.error();
  if (options.repeat > 1) {
    repeat_rounds(prepared.value().run_list, prepared.value().benchmark_list, options.repeat);
  }

  const ExecutorKind kind = options.executor;
  const ScheduleSettings settings{thread_count(options), options.fail_fast, options.retries};
  SteadyRunClock clock;
  WorkerConfig config;
  config.capture = !options.no_capture;
  config.time_settings = options.time_settings;
  config.force_ignore = !options.run_tests;
  config.rerun_failures = options.retries > 0;
  // A test in a process of its own could never give a block back to this one.
  if (!traits.shares_memory) tally.spare_output = nullptr;
  config.spare_output = tally.spare_output;
  if (outside != nullptr) {
    const std::vector<ScheduledTest> scheduled =
        scheduled_tests(prepared.value().run_list, {config.force_ignore, options.time_limit, false});
    const auto results = std::make_shared<ResultChannel>();
    const std::unique_ptr<Executor> executor =
        outside->make(std::move(prepared.value().run_list), scheduled, settings, config, results);
    if (auto error = run_scheduled(scheduled, settings, *executor, *results, clock, emit)) return error;
  } else if (auto error = execute_tests(std::move(prepared.value().run_list), settings, config, kind,
                                        clock, emit, options.time_limit, std::move(launchers))) {
    return error;
  }

  // Executables of other processes hold no benchmarks this process could measure.
  if (options.run_benchmarks && outside == nullptr) {
    config.force_ignore = false;
    config.measure_benchmarks = true;
    const ScheduleSettings one_at_a_time{};
    if (auto error = execute_tests(std::move(prepared.value().benchmark_list), one_at_a_time,
                                   config, kind, clock, emit, options.time_limit)) {
      return error;
    }
  }

  tally.run_time = Duration::from_chrono(std::chrono::steady_clock::now() - started);
  const std::size_t counted = tally.passed + tally.failed + tally.ignored + tally.measured;
  if (!options.fail_fast && counted != tally.total) {
    raise_failure("the run counted " + std::to_string(counted) + " results for " +
                  std::to_string(tally.total) + " tests");
  }
  return report.run_finish(tally);
}

// The empty handler lets a write to a closed pipe fail with EPIPE, as an I/O error to report;
// unlike an ignored signal, a handler does not outlive exec, so commands a test runs still end
// on SIGPIPE as they expect.
void on_broken_pipe(int) {}

// The settings the whole process lives by, before anything can fail.
void start_process(const char* entry, const ProcessSettings& settings) {
  // A run inside a test: its hooks and reports would take over the outer run's, which could then
  // never end.
  CrashHook::refuse_nested_run(entry);
  set_backtrace_mode(settings.backtrace);
  set_break_on_failure(settings.break_on_failure);
  set_worker_stack_size(settings.worker_stack_size);
  struct sigaction action {};
  action.sa_handler = &on_broken_pipe;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGPIPE, &action, nullptr);
}

int run_program(const std::vector<std::string>& arguments, const ParseResult& parsed,
                std::vector<TestCase> tests, std::optional<LauncherPool> launchers,
                const OutsideExecution* outside = nullptr) {
  install_output_capture();

  if (const auto* help = std::get_if<HelpShown>(&parsed)) {
    // A closed standard output loses the help, not the exit status.
    static_cast<void>(write_all(STDOUT_FILENO, help->text));
    return exit_success;
  }
  if (const auto* error = std::get_if<OptionError>(&parsed)) {
    write_error_line(error->text);
    return exit_failure;
  }
  const RunOptions& options = std::get<RunOptions>(parsed);
  for (const std::string& warning : options.warnings) {
    // A closed standard error loses the warning, not the run.
    static_cast<void>(write_all(STDERR_FILENO, warning));
  }
  // Two tests under one name could not be told apart in any report.
  if (const std::optional<DuplicateName> twice = find_duplicate_name(tests)) {
    write_error_line("the test name `" + one_line(twice->first->name) + "` is declared twice: at " +
                     declared_at(*twice->first) + " and at " + declared_at(*twice->second));
    return exit_failure;
  }
  const auto engine_files = EngineFiles::create(options.engine);
  if (const auto* error = std::get_if<std::error_code>(&engine_files)) {
    write_io_error(*error);
    return exit_failure;
  }
  if (const auto* refusal = std::get_if<MarkerRefused>(&engine_files)) {
    write_error_line(refusal->text);
    return exit_failure;
  }

  const Durations recorded = recorded_durations(options);
  if (options.list) {
    if (const std::error_code error = list_tests(options, std::move(tests), recorded)) {
      write_io_error(error);
      return exit_failure;
    }
    return exit_success;
  }

  check_run_settings(options);
  const IoResult<bool> outcome =
      run_tests(options, std::move(tests),
                arguments.empty() ? std::string_view() : std::string_view(arguments.front()),
                std::move(launchers), recorded, outside);
  if (!outcome.has_value()) {
    write_io_error(outcome.error());
    return exit_failure;
  }
  return outcome.value() ? exit_success : exit_failure;
}

// How many launchers a run with a process per test forks as it starts, before the runner copies
// the test list: each fork a launcher makes copies all the launcher holds. None for a run that
// starts no test, nor where an option or a setting is wrong: the run reports that later, as it
// always does.
std::size_t early_launcher_count(const ParseResult& parsed, std::size_t tests) {
  const auto* options = std::get_if<RunOptions>(&parsed);
  if (tests == 0 || options == nullptr) return 0;
  if (!traits_of(options->executor).forks_from_one_thread) return 0;
  if (options->list || !options->run_tests || options->malformed_run_setting) return 0;
  return std::min(valid_thread_count(*options).value_or(0), tests);
}

std::optional<LauncherPool> early_launchers(std::size_t count, TestList tests) {
  if (count == 0) return std::nullopt;
  install_output_capture();
  return LauncherPool(count, tests);
}

// The entries for a build-time list: the environment first, so that a failure among the
// arguments already has its backtrace mode; then owned copies of the cases.
int run_list(const char* entry, int argc, char** argv, TestList tests, bool static_only) {
  const Environment environment = Environment::read();
  start_process(entry, read_process_settings(environment));
  const std::vector<std::string> arguments = collect_process_arguments(argc, argv);
  if (static_only) {
    for (const TestCase* c : tests) {
      const auto kind = c->testfn.kind;
      if (kind != TestFunction::Kind::static_test && kind != TestFunction::Kind::static_benchmark) {
        raise_failure("non-static tests passed to the static test entry");
      }
    }
  }
  const ParseResult parsed = parse_run_options(arguments, environment);
  std::optional<LauncherPool> launchers =
      early_launchers(early_launcher_count(parsed, tests.size()), tests);
  std::vector<TestCase> owned;
  owned.reserve(tests.size());
  for (const TestCase* c : tests) owned.push_back(*c);
  return run_program(arguments, parsed, std::move(owned), std::move(launchers));
}

}  // namespace

void start_outside_run(const char* entry, const Environment& environment) {
  start_process(entry, read_process_settings(environment));
}

int run_outside_tests(const std::vector<std::string>& arguments, const ParseResult& parsed,
                      std::vector<TestCase> tests, const OutsideExecution& outside) {
  return run_program(arguments, parsed, std::move(tests), std::nullopt, &outside);
}

int run_static_tests(int argc, char** argv, TestList tests) {
  return run_list("run_static_tests", argc, argv, tests, true);
}

int run_tests_main(int argc, char** argv, TestList tests) {
  return run_list("run_tests_main", argc, argv, tests, false);
}

int runner_main(const std::vector<std::string>& arguments, std::vector<TestCase> tests) {
  const Environment environment = Environment::read();
  start_process("runner_main", read_process_settings(environment));
  const ParseResult parsed = parse_run_options(arguments, environment);
  std::optional<LauncherPool> launchers;
  if (const std::size_t count = early_launcher_count(parsed, tests.size())) {
    std::vector<const TestCase*> listed;
    listed.reserve(tests.size());
    for (const TestCase& test : tests) listed.push_back(&test);
    launchers = early_launchers(count, listed);
  }
  return run_program(arguments, parsed, std::move(tests), std::move(launchers));
}

}  // namespace testrun
