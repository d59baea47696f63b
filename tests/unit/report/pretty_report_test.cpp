/*
 * Drives a PrettyReport through whole or partial runs and compares its console text exactly: the
 * header, a line for each shown result, the sections of failures or successes, and the summary.
 * Whether the run has several threads decides when a test's label goes out: at its start, or
 * together with its result. Colours appear in the expected text as marks such as `{color:2}` and
 * `{reset}`. Two tests go past the driver: one records separate writes to see which pieces went
 * out together, the other makes the listing calls itself.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runner/report/pretty_report.hpp"
#include "support/run_driver.hpp"

namespace testrun {
namespace {

using namespace test_support;

// The plain starting point: no colour, no padding and no time settings, hence no time after a
// result. Tests copy it and change the field they are about.
ConsoleReportConfig threads(bool multithreaded) {
  return {.use_color = false, .name_width = 0, .multithreaded = multithreaded, .time_settings = {}};
}

// `color_terminal` describes the output and `config.use_color` the wish for colour; a report needs
// both to colour anything. The callback refers to the local `config`, so the report has to be
// built before this function returns.
RunDriver pretty(ConsoleReportConfig config, bool color_terminal = false) {
  return RunDriver([&](auto out) { return std::make_unique<PrettyReport>(std::move(out), config); },
                   color_terminal);
}

TEST(PrettyReport, PassingRunOnSeveralThreads) {
  RunDriver run = pretty(threads(true));
  run.begin(2);
  run.start(OPT);
  run.start(DASH);
  EXPECT_EQ(run.text(), "\nrunning 2 tests\n");  // labels wait for their results
  run.finish(OPT, TestOutcome::ok());
  run.finish(DASH, TestOutcome::ok());
  EXPECT_TRUE(run.end());
  EXPECT_EQ(run.text(), "\nrunning 2 tests\ntest " + OPT.name + " ... ok\ntest " + DASH.name +
                            " ... ok\n" + PASS_SUMMARY);
}

TEST(PrettyReport, OneThreadWritesTheLabelWhenTheTestStarts) {
  RunDriver run = pretty(threads(false));
  run.begin(2);
  run.start(OPT);
  // The line stays open behind the dots until the result completes it. The final text is the same
  // as on several threads; only the moment of writing differs.
  EXPECT_EQ(run.text(), "\nrunning 2 tests\ntest " + OPT.name + " ... ");
  run.finish(OPT, TestOutcome::ok());
  run.start(DASH);
  run.finish(DASH, TestOutcome::ok());
  EXPECT_TRUE(run.end());
  EXPECT_EQ(run.text(), "\nrunning 2 tests\ntest " + OPT.name + " ... ok\ntest " + DASH.name +
                            " ... ok\n" + PASS_SUMMARY);
}

TEST(PrettyReport, FailingRunShowsTheCapturedNotice) {
  RunDriver run = pretty(threads(true));
  run.begin(2);
  run.finish(OPT, TestOutcome::ok());
  run.finish(DASH, TestOutcome::failed(), NOTICE);
  EXPECT_FALSE(run.end());
  // The notice already ends in a newline. One more is added after the output, and the next heading
  // starts with another, which leaves two empty lines between them.
  EXPECT_EQ(run.text(), "\nrunning 2 tests\ntest " + OPT.name + " ... ok\ntest " + DASH.name +
                            " ... FAILED\n\nfailures:\n\n---- " + DASH.name + " stdout ----\n" +
                            NOTICE + "\n\nfailures:\n    " + DASH.name + "\n" + FAIL_SUMMARY);
}

// Failures only: a test that passed or was ignored has no line, on one thread or several; the
// sections and the summary are as always.
TEST(PrettyReport, FailuresOnlyLeaveOutTheOthersLines) {
  for (const bool multithreaded : {false, true}) {
    ConsoleReportConfig config = threads(multithreaded);
    config.failures_only = true;
    RunDriver run = pretty(config);
    run.begin(3);
    run.start(OPT);
    run.finish(OPT, TestOutcome::ok());
    // On one thread a label would normally go out here. It has to wait, since nobody knows yet
    // whether this test will fail, and it then appears along with the result.
    run.start(DASH);
    EXPECT_EQ(run.text(), "\nrunning 3 tests\n");
    run.finish(DASH, TestOutcome::failed(), NOTICE);
    run.finish(unit_descriptor("tests::ignored"), TestOutcome::ignored());
    EXPECT_FALSE(run.end());
    // Leaving out lines does not change the counts: the summary still has the passed and the
    // ignored test.
    EXPECT_EQ(run.text(), "\nrunning 3 tests\ntest " + DASH.name + " ... FAILED\n\nfailures:\n\n---- " + DASH.name +
                              " stdout ----\n" + NOTICE + "\n\nfailures:\n    " + DASH.name + "\n" +
                              "\ntest result: FAILED. 1 passed; 1 failed; 1 ignored; 0 measured; 0 filtered out; "
                              "finished in 0.00s\n\n")
        << multithreaded;
  }
}

// The singular is used for exactly one test, so zero takes the plural. A seed of 0 is still shown:
// what matters is that there is a seed, not its value.
TEST(PrettyReport, RunHeaders) {
  struct Case {
    std::size_t count;
    std::optional<std::uint64_t> seed;
    std::string header;
  };
  const std::vector<Case> cases = {
      {0, std::nullopt, "\nrunning 0 tests\n"},
      {1, std::nullopt, "\nrunning 1 test\n"},
      {2, 42, "\nrunning 2 tests (shuffle seed: 42)\n"},
      {2, 0, "\nrunning 2 tests (shuffle seed: 0)\n"},
  };
  for (const Case& c : cases) {
    RunDriver run = pretty(threads(true));
    run.begin(c.count, c.seed);
    EXPECT_EQ(run.text(), c.header);
  }
}

TEST(PrettyReport, EmptySelectionSucceeds) {
  RunDriver run = pretty(threads(true));
  run.begin(0, std::nullopt, 2);
  // Seconds are printed with two decimals, so 12 ms reads 0.01s. A run without any test counts as
  // a success.
  EXPECT_TRUE(run.end(Duration::from_millis(12)));
  EXPECT_EQ(run.text(),
            "\nrunning 0 tests\n\ntest result: ok. 0 passed; 0 failed; 0 ignored; 0 measured; "
            "2 filtered out; finished in 0.01s\n\n");
}

TEST(PrettyReport, ShowOutputListsSuccessesSortedWithTheirOutput) {
  RunDriver run = pretty(threads(true));
  run.tally.show_output = true;
  run.begin(2);
  // Finished in the opposite of name order. The result lines keep the order of finishing while the
  // list of successes is sorted. The heading appears twice, once for the outputs and once for the
  // names, even when there are no outputs.
  run.finish(DASH, TestOutcome::ok());
  run.finish(OPT, TestOutcome::ok());
  EXPECT_TRUE(run.end());
  EXPECT_EQ(run.text(), "\nrunning 2 tests\ntest " + DASH.name + " ... ok\ntest " + OPT.name +
                            " ... ok\n\nsuccesses:\n\nsuccesses:\n    " + OPT.name + "\n    " +
                            DASH.name + "\n" + PASS_SUMMARY);

  // Output without a final newline gets the added one directly; empty outputs get no block.
  RunDriver shown = pretty(threads(true));
  shown.tally.show_output = true;
  shown.begin(2);
  shown.finish(DASH, TestOutcome::ok(), "hello");
  shown.finish(OPT, TestOutcome::ok());
  EXPECT_TRUE(shown.end());
  EXPECT_NE(shown.text().find("\nsuccesses:\n\n---- " + DASH.name +
                              " stdout ----\nhello\n\nsuccesses:\n    " + OPT.name + "\n    " +
                              DASH.name + "\n"),
            std::string::npos)
      << shown.text();
}

// Timeouts have sections of their own, and with no other failure the ordinary "failures:" sections
// are left out entirely. The summary still counts the timeout among the failed.
TEST(PrettyReport, OnlyTimeLimitFailures) {
  RunDriver run = pretty(threads(true));
  run.begin(2);
  run.finish(OPT, TestOutcome::ok());
  run.finish(DASH, TestOutcome::timed_out(), "slow\n");
  EXPECT_FALSE(run.end());
  EXPECT_EQ(run.text(), "\nrunning 2 tests\ntest " + OPT.name + " ... ok\ntest " + DASH.name +
                            " ... FAILED (time limit exceeded)\n\nfailures (time limit exceeded):"
                            "\n\n---- " + DASH.name + " stdout ----\nslow\n\n\nfailures (time "
                            "limit exceeded):\n    " + DASH.name + "\n" + FAIL_SUMMARY);
}

// The timeout finishes first, yet its section must come after the ordinary failures. Neither test
// wrote anything, so the second heading and the name follow the first heading directly.
TEST(PrettyReport, BothFailureSectionsInOrder) {
  RunDriver run = pretty(threads(true));
  run.begin(2);
  run.finish(OPT, TestOutcome::timed_out());
  run.finish(DASH, TestOutcome::failed());
  EXPECT_FALSE(run.end());
  const std::size_t failures = run.text().find("\nfailures:\n\nfailures:\n    " + DASH.name);
  const std::size_t timed = run.text().find("\nfailures (time limit exceeded):\n\nfailures (time "
                                            "limit exceeded):\n    " + OPT.name);
  EXPECT_NE(failures, std::string::npos) << run.text();
  EXPECT_NE(timed, std::string::npos) << run.text();
  EXPECT_LT(failures, timed);
}

// A message opens a block even though the test wrote nothing; a plain failure without output has
// none. The note ends its own line and, unlike captured output, gets no extra newline.
TEST(PrettyReport, FailedWithMessageShowsTheNoteInTheSection) {
  RunDriver run = pretty(threads(true));
  run.begin(1);
  run.finish(DASH, TestOutcome::failed_with_message("panicked after reporting success"));
  EXPECT_FALSE(run.end());
  EXPECT_EQ(run.text(), "\nrunning 1 test\ntest " + DASH.name + " ... FAILED\n\nfailures:\n\n---- " +
                            DASH.name + " stdout ----\nnote: panicked after reporting success\n"
                            "\nfailures:\n    " + DASH.name +
                            "\n\ntest result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; "
                            "0 filtered out; finished in 0.00s\n\n");
}

TEST(PrettyReport, InvalidUtf8OutputIsReplaced) {
  RunDriver run = pretty(threads(true));
  run.begin(1);
  // The byte FF and the cut-off sequence E2 82 become one U+FFFD each, not one for each byte. The
  // literal is split before "b" because b is a hex digit and would otherwise be read as part of
  // the `\xFF` escape.
  run.finish(DASH, TestOutcome::failed(), "a\xFF" "b\xE2\x82");
  EXPECT_FALSE(run.end());
  EXPECT_NE(run.text().find(" stdout ----\na\xEF\xBF\xBD" "b\xEF\xBF\xBD\n\n"), std::string::npos)
      << run.text();
}

TEST(PrettyReport, ColouredWordsOnAColourTerminal) {
  ConsoleReportConfig config = threads(true);
  config.use_color = true;
  RunDriver run = pretty(config, true);
  run.begin(2);
  run.finish(OPT, TestOutcome::ok());
  run.finish(DASH, TestOutcome::failed());
  EXPECT_FALSE(run.end());
  // Colour covers the result words and the verdict in the summary. Names, headings and counts stay
  // plain.
  EXPECT_EQ(run.text(), "\nrunning 2 tests\ntest " + OPT.name + " ... {color:2}ok{reset}\ntest " +
                            DASH.name + " ... {color:1}FAILED{reset}\n\nfailures:\n\nfailures:\n    " +
                            DASH.name + "\n\ntest result: {color:1}FAILED{reset}. 1 passed; 1 failed; "
                            "0 ignored; 0 measured; 0 filtered out; finished in 0.00s\n\n");

  // Colour off, or no colour terminal: plain words.
  for (const auto& [use_color, terminal] : {std::pair{false, true}, std::pair{true, false}}) {
    ConsoleReportConfig c = threads(true);
    c.use_color = use_color;
    RunDriver plain = pretty(c, terminal);
    plain.begin(1);
    plain.finish(TestDescriptor(OPT), TestOutcome::ignored());
    EXPECT_EQ(plain.text(), "\nrunning 1 test\ntest " + OPT.name + " ... ignored\n");
  }
}

// No `begin` is called, so the text is the single result line without a header. A failure with a
// message has the same word as one without; its message belongs to the section at the end.
TEST(PrettyReport, OutcomeWords) {
  ConsoleReportConfig config = threads(true);
  config.use_color = true;
  const std::vector<std::pair<TestOutcome, std::string>> cases = {
      {TestOutcome::ok(), "{color:2}ok{reset}"},
      {TestOutcome::failed(), "{color:1}FAILED{reset}"},
      {TestOutcome::failed_with_message("m"), "{color:1}FAILED{reset}"},
      {TestOutcome::timed_out(), "{color:1}FAILED (time limit exceeded){reset}"},
      {TestOutcome::ignored(), "{color:3}ignored{reset}"},
  };
  for (const auto& [outcome, word] : cases) {
    RunDriver run = pretty(config, true);
    run.finish(DASH, outcome);
    EXPECT_EQ(run.text(), "test " + DASH.name + " ... " + word + "\n");
  }
}

// Limits depend on the test's kind, and a time equal to a limit has already reached it. A unit
// test is marked from 50 ms and marked more strongly from 100 ms, so 99 ms is still in the middle
// class. The same 100 ms is unremarkable for an integration test. The colour mark encloses the
// space before the time, and the result word keeps its own colour.
TEST(PrettyReport, TimeSuffixColouredByTimeClass) {
  struct Case {
    TestKind kind;
    Duration time;
    std::string suffix;
  };
  const std::vector<Case> cases = {
      {TestKind::unit, Duration::from_nanos(4'211'000), " <0.004s>"},
      {TestKind::unit, Duration::from_millis(50), "{color:3} <0.050s>{reset}"},
      {TestKind::unit, Duration::from_millis(99), "{color:3} <0.099s>{reset}"},
      {TestKind::unit, Duration::from_millis(100), "{color:1} <0.100s>{reset}"},
      {TestKind::integration, Duration::from_millis(100), " <0.100s>"},
      {TestKind::unknown, Duration{60, 0}, "{color:3} <60.000s>{reset}"},
      {TestKind::unknown, Duration{120, 0}, "{color:1} <120.000s>{reset}"},
  };
  ConsoleReportConfig config = threads(true);
  config.use_color = true;
  // Having time settings at all is what turns the time on; the default ones supply the limits the
  // table is built on.
  config.time_settings = ExecTimeSettings{};
  for (const Case& c : cases) {
    TestDescriptor desc = DASH;
    desc.kind = c.kind;
    RunDriver run = pretty(config, true);
    run.finish(desc, TestOutcome::ok(), {}, c.time);
    EXPECT_EQ(run.text(), "test " + DASH.name + " ... {color:2}ok{reset}" + c.suffix + "\n");
  }

  // Without colour the suffix is plain; without time settings or a time there is none.
  ConsoleReportConfig plain = config;
  plain.use_color = false;
  RunDriver uncoloured = pretty(plain, true);
  uncoloured.finish(DASH, TestOutcome::failed(), {}, Duration::from_millis(150));
  EXPECT_EQ(uncoloured.text(), "test " + DASH.name + " ... FAILED <0.150s>\n");

  // One run has a time but no settings, the other settings but no time. Both must print the bare
  // line.
  RunDriver untimed = pretty(threads(true));
  untimed.finish(DASH, TestOutcome::ok(), {}, Duration::from_millis(150));
  RunDriver unmeasured = pretty(config);
  unmeasured.finish(DASH, TestOutcome::ok());
  for (const RunDriver* run : {&untimed, &unmeasured}) {
    EXPECT_EQ(run->text(), "test " + DASH.name + " ... ok\n");
  }
}

// Keeps each write apart, to see which pieces went out together.
class WritesApart final : public ReportOutput {
 public:
  // Keeps a reference, so the vector has to outlive the report that owns this output. That is also
  // how the test can read the writes afterwards.
  explicit WritesApart(std::vector<std::string>& writes) : writes_(writes) {}
  std::error_code write_all(std::string_view bytes) override {
    // Stores a copy, because the view's bytes may be gone or overwritten after the call. The empty
    // error code returned below means success.
    writes_.emplace_back(bytes);
    return {};
  }
  std::error_code flush() override { return {}; }

 private:
  std::vector<std::string>& writes_;
};

// Every piece of a result line is a write of its own, unless the run gathers result lines:
// then the line is one call, however many pieces it has. On one thread the label goes out when
// its test starts, before the rest of the line.
TEST(PrettyReport, AResultLineIsWrittenPieceByPieceUnlessGathered) {
  // Time settings are on so that a line has its full four pieces: label, word, time and newline.
  const auto config = [](bool multithreaded, bool gathered) {
    ConsoleReportConfig c = threads(multithreaded);
    c.time_settings = ExecTimeSettings{};
    c.gather_result_lines = gathered;
    return c;
  };
  const std::string label = "test " + DASH.name + " ... ";
  struct Case {
    ConsoleReportConfig config;
    std::vector<std::string> writes;
  };
  // Gathering cannot join a label that was written when the test started, so on one thread two
  // writes remain, where several threads need just one.
  const std::vector<Case> cases = {
      {config(true, false), {label, "FAILED", " <0.150s>", "\n"}},
      {config(false, false), {label, "FAILED", " <0.150s>", "\n"}},
      {config(true, true), {label + "FAILED <0.150s>\n"}},
      {config(false, true), {label, "FAILED <0.150s>\n"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> writes;
    PrettyReport report(std::make_unique<WritesApart>(writes), c.config);
    // An error code is false when nothing went wrong. The assertions stop the test at a failed
    // call, after which the list of writes would mean nothing.
    ASSERT_FALSE(report.test_start(DASH));
    ASSERT_FALSE(report.finished(FinishedTest{0, DASH, TestOutcome::failed(), Duration::from_millis(150), ""}, RunTally{}));
    EXPECT_EQ(writes, c.writes) << c.config.multithreaded << c.config.gather_result_lines;
  }
}

TEST(PrettyReport, TimeoutWarningAndBenchmarkPadding) {
  RunDriver run = pretty(threads(true));
  run.slow(DASH);
  EXPECT_EQ(run.text(), "test " + DASH.name + " has been running for over 60 seconds\n");

  // Only names marked for padding are filled out to the width.
  ConsoleReportConfig wide = threads(false);
  // "b::fast" has 7 characters, so 5 spaces fill it to 12, and one more belongs to the dots.
  // "t::x" is shorter still but not marked for padding, so it stays as it is. Neither test
  // finishes, which is why both labels share a line.
  wide.name_width = 12;
  TestDescriptor bench = unit_descriptor("b::fast");
  bench.padding = NamePadding::pad_on_right;
  RunDriver padded = pretty(wide);
  padded.start(bench);
  padded.start(unit_descriptor("t::x"));
  EXPECT_EQ(padded.text(), "test b::fast      ... test t::x ... ");
}

TEST(PrettyReport, Listing) {
  struct Case {
    std::vector<TestDescriptor> tests;
    std::size_t benchmarks;
    std::string text;
  };
  // Tests and benchmarks take their singular separately. An empty line parts the names from the
  // totals, and without any names it is left out.
  const std::vector<Case> cases = {
      {{OPT, DASH}, 0, OPT.name + ": test\n" + DASH.name + ": test\n\n2 tests, 0 benchmarks\n"},
      {{DASH}, 0, DASH.name + ": test\n\n1 test, 0 benchmarks\n"},
      {{}, 0, "0 tests, 0 benchmarks\n"},
      {{DASH}, 1, DASH.name + ": test\n\n1 test, 1 benchmark\n"},
  };
  for (const Case& c : cases) {
    // Shared between the output and this test, so the text can be read while the writer still
    // holds its end.
    auto sink = std::make_shared<std::string>();
    const auto writer = std::make_unique<PrettyReport>(string_output(sink, true), threads(false));
    ListingTally tally;
    EXPECT_FALSE(writer->discovery_start());
    for (const TestDescriptor& d : c.tests) {
      EXPECT_FALSE(writer->test_discovered(d, "test"));
      ++tally.test_count;
    }
    // The totals come from this tally, not from the lines printed before. One case therefore
    // reports a benchmark although no line shows one.
    tally.benchmark_count = c.benchmarks;
    EXPECT_FALSE(writer->discovery_finish(tally));
    EXPECT_EQ(*sink, c.text);
  }
}

}  // namespace
}  // namespace testrun
