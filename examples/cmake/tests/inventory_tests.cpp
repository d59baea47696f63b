// The tests of the inventory library: one of each kind the runner offers.
#include <testrun/testrun.hpp>

#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>

#include "inventory/inventory.hpp"

namespace inventory_tests {
TESTRUN_MODULE(inventory_tests);  // the tests below are named inventory_tests::...

using inventory::parse_stock_line;
using inventory::Stock;
using inventory::StockLine;

// A small fixture: a fresh stock with two kinds in it, made anew by every test that wants one.
struct StockedShelf {
  Stock stock;
  StockedShelf() {
    stock.add("apple", 3);
    stock.add("pear", 1);
  }
};

TESTRUN_TEST(adding_counts_up) {
  StockedShelf shelf;
  shelf.stock.add("apple", 2);
  TESTRUN_ASSERT_EQ(shelf.stock.count("apple"), 5u);
  TESTRUN_ASSERT_EQ(shelf.stock.kinds(), 2u);
}

TESTRUN_TEST(taking_the_last_one_forgets_the_kind) {
  StockedShelf shelf;
  shelf.stock.take("pear", 1);
  TESTRUN_ASSERT_EQ(shelf.stock.count("pear"), 0u);
  TESTRUN_ASSERT(shelf.stock.kinds() == 1);
}

// An exception escaping the body fails the test with its message; should_panic wants a
// failure whose message holds the text.
TESTRUN_TEST(taking_more_than_there_is_fails, testrun::should_panic("not enough apple")) {
  StockedShelf shelf;
  shelf.stock.take("apple", 4);
}

// What a test prints is captured and shown only when it fails (or with --nocapture).
TESTRUN_TEST(reports_what_it_counted) {
  StockedShelf shelf;
  std::cout << "apples: " << shelf.stock.count("apple") << "\n";
  TESTRUN_ASSERT_EQ(shelf.stock.count("apple"), 3u);
}

TESTRUN_TEST(syncs_with_the_warehouse, testrun::ignore("needs the warehouse service")) {
  testrun::raise_failure("the warehouse service is not reachable from here");
}

// Fails on purpose, to show a failure report: the tests CTest runs are listed with
// `--skip on_purpose`; `./inventory_tests on_purpose` shows it.
namespace on_purpose {
TESTRUN_MODULE(inventory_tests::on_purpose);

TESTRUN_TEST(miscounts) {
  StockedShelf shelf;
  std::cout << "this output is shown with the failure\n";
  TESTRUN_ASSERT_EQ(shelf.stock.count("apple"), 4u);
}
}  // namespace on_purpose

TESTRUN_BENCH(counting)(testrun::Bencher& b) {
  StockedShelf shelf;
  b.iter([&] { (void)shelf.stock.count("apple"); });
}

// A table: one test per row, named parse_stock_line::<label>, each listed, filtered and
// reported on its own.
struct ParseRow {
  const char* label;
  const char* line;
  std::optional<StockLine> expected;
};

const ParseRow parse_rows[] = {
    {"plain", "apple,3", StockLine{"apple", 3}},
    {"zero", "pear,0", StockLine{"pear", 0}},
    {"no_count", "apple,", std::nullopt},
    {"no_sku", ",3", std::nullopt},
    {"negative", "apple,-1", std::nullopt},
    {"trailing_text", "apple,3 boxes", std::nullopt},
};

template <std::size_t row>
testrun::TestEntryResult check_parse_row() {
  TESTRUN_ASSERT(parse_stock_line(parse_rows[row].line) == parse_rows[row].expected);
  return testrun::TestEntryResult::success();
}

template <std::size_t... rows>
void register_parse_rows(std::index_sequence<rows...>) {
  for (const auto& [label, entry] : {std::pair{parse_rows[rows].label, &check_parse_row<rows>}...}) {
    testrun::TestCase test;
    test.desc.name = std::string("inventory_tests::parse_stock_line::") + label;
    test.desc.source_path = __FILE__;
    test.testfn = testrun::TestFunction::static_test(entry);
    testrun::register_test(std::move(test));
  }
}

[[maybe_unused]] const bool parse_rows_registered = [] {
  register_parse_rows(std::make_index_sequence<std::size(parse_rows)>());
  return true;
}();

}  // namespace inventory_tests

TESTRUN_MAIN()
