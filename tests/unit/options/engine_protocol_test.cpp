/*
 * Checks how the variables a test engine sets end up in the `engine` part of RunOptions, by
 * parsing a bare command line against a made-up environment. The helpers build the expected
 * values, and whole structures are compared, so a field set by mistake fails as well. The second
 * test covers where these variables meet the command line: the joined filters and the order of
 * errors.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "runner/options/engine_protocol.hpp"
#include "runner/options/run_options.hpp"
#include "unit/options/test_environment.hpp"

namespace testrun {
namespace {

using test_support::environment;
using test_support::EnvSettings;

EngineProtocol shard(std::size_t index, std::size_t count) {
  EngineProtocol p;
  p.shard = ShardSpec{index, count};
  return p;
}

// Four strings in a row, so the compiler will not notice a swap; all four fields become set, even
// from an empty argument.
EngineProtocol paths(std::string status, std::string xml, std::string filter, std::string premature) {
  EngineProtocol p;
  p.shard_status_file = std::move(status);
  p.xml_output_file = std::move(xml);
  p.test_filter = std::move(filter);
  p.premature_exit_file = std::move(premature);
  return p;
}

TEST(EngineProtocol, ReadsWhatIsSetAndTakesEmptyPathsForUnset) {
  struct Case {
    EnvSettings env;
    EngineProtocol expected;
  };
  // Shard numbers may have a plus sign or leading zeros: `+7` and `006` give shard 6 of 7.
  const Case cases[] = {
      {{}, {}},
      {{{"TEST_TOTAL_SHARDS", "1"}, {"TEST_SHARD_INDEX", "0"}}, shard(0, 1)},
      {{{"TEST_TOTAL_SHARDS", "+7"}, {"TEST_SHARD_INDEX", "006"}}, shard(6, 7)},
      // The paths are absolute, from the start directory; the filter is no path.
      {{{"TEST_SHARD_STATUS_FILE", "s"}, {"XML_OUTPUT_FILE", "/x"}, {"TESTBRIDGE_TEST_ONLY", "f"},
        {"TEST_PREMATURE_EXIT_FILE", "p"}},
       paths("/start/s", "/x", "f", "/start/p")},
      {{{"TEST_SHARD_STATUS_FILE", ""}, {"XML_OUTPUT_FILE", ""}, {"TESTBRIDGE_TEST_ONLY", ""},
        {"TEST_PREMATURE_EXIT_FILE", ""}},
       {}},
      // Not valid text reads as unset, as for every variable.
      {{{"XML_OUTPUT_FILE", "\xff"}}, {}},
  };
  for (const Case& c : cases) {
    const ParseResult parsed = parse_run_options({"prog"}, environment(c.env));
    ASSERT_TRUE(std::holds_alternative<RunOptions>(parsed));
    EXPECT_EQ(std::get<RunOptions>(parsed).engine, c.expected);
  }
}

TEST(EngineProtocol, EngineFilterJoinsTheNameFiltersAndAMalformedShardIsAnOptionError) {
  {
    const ParseResult parsed =
        parse_run_options({"prog", "mine"}, environment({{"TESTBRIDGE_TEST_ONLY", "engine"}}));
    ASSERT_TRUE(std::holds_alternative<RunOptions>(parsed));
    // The engine's filter is added behind those of the command line and replaces none.
    EXPECT_EQ(std::get<RunOptions>(parsed).filters, (std::vector<std::string>{"mine", "engine"}));
  }
  // The index counts from 0, so 2 is the first one out of range for two shards.
  const Environment bad_shard = environment({{"TEST_TOTAL_SHARDS", "2"}, {"TEST_SHARD_INDEX", "2"}});
  EXPECT_EQ(parse_run_options({"prog"}, bad_shard),
            ParseResult(OptionError{"TEST_SHARD_INDEX is `2`, should be a number below TEST_TOTAL_SHARDS (2)"}));
  // The command line's own errors come first.
  EXPECT_EQ(parse_run_options({"prog", "--color", "x"}, bad_shard),
            ParseResult(OptionError{"argument for --color must be auto, always, or never (was x)"}));
}

}  // namespace
}  // namespace testrun
