/*
 * Checks which concrete writer the two factory functions return for each report format. One table
 * pairs a format with the type expected for a run and for a listing, and the loop compares those
 * with the dynamic types of the objects returned.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <typeindex>
#include <typeinfo>

#include "runner/report/json_report.hpp"
#include "runner/report/junit_report.hpp"
#include "runner/report/pretty_report.hpp"
#include "runner/report/terse_report.hpp"
#include "runner/report/writers.hpp"

namespace testrun {
namespace {

// Each format's writers, for a run and for a listing.
TEST(CreateFormatter, EachFormatGetsItsWriters) {
  struct Case {
    ReportFormat format;
    std::type_index run;
    std::type_index listing;
  };
  const Case cases[] = {
      {ReportFormat::pretty, typeid(PrettyReport), typeid(PrettyReport)},
      {ReportFormat::terse, typeid(TerseReport), typeid(TerseReport)},
      {ReportFormat::json, typeid(JsonReport), typeid(JsonReport)},
      // A listing has no JUnit form.
      {ReportFormat::junit, typeid(JunitReport), typeid(PrettyReport)},
  };
  // A format added to format_table without a row here fails at this point instead of going
  // untested.
  ASSERT_EQ(std::size(cases), std::size(format_table));
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(null, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(format_info(c.format).name);
    RunOptions options;
    options.format = c.format;
    options.test_threads = 1;
    const std::unique_ptr<ReportFormatter> run = create_report_formatter(options, 0, null);
    const std::unique_ptr<ReportFormatter> listing = create_listing_formatter(c.format);
    // typeid on a reference to a polymorphic object yields its dynamic type; on the unique_ptr it
    // would yield the pointer's type.
    const ReportFormatter& run_writer = *run;
    const ReportFormatter& listing_writer = *listing;
    EXPECT_EQ(std::type_index(typeid(run_writer)), c.run);
    EXPECT_EQ(std::type_index(typeid(listing_writer)), c.listing);
  }
  ::close(null);
}

}  // namespace
}  // namespace testrun
