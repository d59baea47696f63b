// Selection by name: what the filters, skips and shards keep of a list of tests.
//
// Input: a flags byte, then lines. A line starting with '+' is a filter, one starting with '-' a
// skip, any other a test name; a name ending in '!' is ignored, one ending in '?' must panic.
// Flags: bit 0 --exact, bit 1 --exclude-should-panic, bits 2-3 the ignored mode, bits 4-5 the
// shard count less one.
//
// Properties: the selection is a subset of the tests in their order; a selected test matches a
// filter (when there is one) and no skip, so a skip always wins; every test that matches, is not
// skipped and passes the panic and ignored rules is selected; the shards partition the
// selection, each taking every count-th test of it from its own index.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "runner/options/run_options.hpp"
#include "runner/selection/selection.hpp"
#include "testrun/register.hpp"

namespace {

void require(bool holds) {
  if (!holds) std::abort();
}

// A plain scan, independent of the runner's matching.
bool contains(std::string_view name, std::string_view part) {
  for (std::size_t at = 0; at + part.size() <= name.size(); ++at) {
    if (name.compare(at, part.size(), part) == 0) return true;
  }
  return false;
}

bool matches_any(std::string_view name, const std::vector<std::string>& texts, bool exact) {
  for (const std::string& text : texts) {
    if (exact ? name == text : contains(name, text)) return true;
  }
  return false;
}

struct Input {
  testrun::RunOptions options;
  std::vector<testrun::TestCase> tests;  // each test's start_line is its position
  std::size_t shard_count = 1;
};

Input decode(const std::uint8_t* data, std::size_t size) {
  Input in;
  const std::uint8_t flags = data[0];
  in.options.exact = (flags & 1) != 0;
  in.options.exclude_should_panic = (flags & 2) != 0;
  constexpr testrun::IgnoredMode modes[] = {testrun::IgnoredMode::no, testrun::IgnoredMode::only,
                                            testrun::IgnoredMode::also, testrun::IgnoredMode::no};
  in.options.ignored_mode = modes[(flags >> 2) & 3];
  in.shard_count = ((flags >> 4) & 3) + 1u;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.empty() && line[0] == '+') {
      in.options.filters.emplace_back(line.substr(1));
    } else if (!line.empty() && line[0] == '-') {
      in.options.skip.emplace_back(line.substr(1));
    } else {
      testrun::TestCase test;
      test.desc.name = std::string(line);
      test.desc.start_line = in.tests.size();
      test.desc.ignore = !line.empty() && line.back() == '!';
      if (!line.empty() && line.back() == '?') test.desc.panic_expectation = testrun::PanicExpectation::expected();
      in.tests.push_back(std::move(test));
    }
  }
  return in;
}

bool kept(const Input& in, const testrun::TestCase& test) {
  const testrun::RunOptions& o = in.options;
  if (!o.filters.empty() && !matches_any(test.desc.name, o.filters, o.exact)) return false;
  if (matches_any(test.desc.name, o.skip, o.exact)) return false;
  if (o.exclude_should_panic && test.desc.panic_expectation != testrun::PanicExpectation::not_expected()) {
    return false;
  }
  return o.ignored_mode != testrun::IgnoredMode::only || test.desc.ignore;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  Input in = decode(data, size);

  const std::vector<testrun::TestCase> selected = testrun::select_tests(in.options, in.tests);
  std::size_t next = 0;  // the first position a selected test may still come from
  for (const testrun::TestCase& test : selected) {
    require(test.desc.start_line >= next && test.desc.start_line < in.tests.size());
    const testrun::TestCase& original = in.tests[test.desc.start_line];
    require(test.desc.name == original.desc.name);
    require(kept(in, original));
    require(test.desc.ignore == (original.desc.ignore && in.options.ignored_mode == testrun::IgnoredMode::no));
    for (std::size_t skipped = next; skipped < test.desc.start_line; ++skipped) require(!kept(in, in.tests[skipped]));
    next = test.desc.start_line + 1;
  }
  for (std::size_t skipped = next; skipped < in.tests.size(); ++skipped) require(!kept(in, in.tests[skipped]));

  for (std::size_t index = 0; index < in.shard_count; ++index) {
    testrun::RunOptions sharded = in.options;
    sharded.engine.shard = testrun::ShardSpec{index, in.shard_count};
    const std::vector<testrun::TestCase> shard = testrun::select_tests(sharded, in.tests);
    require(shard.size() == (selected.size() + in.shard_count - 1 - index) / in.shard_count);
    for (std::size_t i = 0; i < shard.size(); ++i) {
      require(shard[i].desc.start_line == selected[index + i * in.shard_count].desc.start_line);
    }
  }
  return 0;
}
