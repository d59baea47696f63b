// The tests of the inventory library: one of each kind the runner offers.
#include <testrun/testrun.hpp>

#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>

#include "inventory/inventory.hpp"

namespace inventory {

// How a stock line shows in a failure; without it the runner would show a placeholder.
std::string testrun_render(const StockLine& line) {
  return "StockLine{" + testrun::render(line.sku) + ", " + testrun::render(line.count) + "}";
}

}  // namespace inventory

namespace inventory_tests {
TESTRUN_MODULE(inventory_tests);  // the tests below are named inventory_tests::...

using inventory::parse_stock_line;
using inventory::Stock;
using inventory::StockLine;

TESTRUN_TEST(a_new_stock_is_empty) {
  const Stock stock;
  TESTRUN_ASSERT_EQ(stock.kinds(), 0);
  TESTRUN_ASSERT_EQ(stock.count("apple"), 0);
}

// The fixture: a fresh shelf with two kinds on it for every TESTRUN_TEST_F(Shelf, ...), which
// reaches `stock` directly. These tests are named inventory_tests::Shelf::...
struct Shelf {
  Stock stock;
  Shelf() {
    stock.add("apple", 3);
    stock.add("pear", 1);
  }
};

TESTRUN_TEST_F(Shelf, adding_counts_up) {
  stock.add("apple", 2);
  TESTRUN_EXPECT_EQ(stock.count("apple"), 5);
  TESTRUN_EXPECT_EQ(stock.kinds(), 2);
}

TESTRUN_TEST_F(Shelf, taking_the_last_one_forgets_the_kind) {
  stock.take("pear", 1);
  TESTRUN_ASSERT_EQ(stock.count("pear"), 0);
  TESTRUN_ASSERT_EQ(stock.kinds(), 1, "only the apples are left");
}

TESTRUN_TEST_F(Shelf, taking_more_than_there_is_throws) {
  TESTRUN_ASSERT_THROWS(stock.take("apple", 4), std::out_of_range);
  TESTRUN_ASSERT_NO_THROW(stock.take("apple", 3));
}

// Must-fail tests: the first passes only if its body throws a std::out_of_range, the second
// only if it fails with a message that holds the text.
TESTRUN_TEST_F(Shelf, an_unknown_kind_cannot_be_taken, testrun::should_throw<std::out_of_range>) {
  stock.take("plum", 1);
}

TESTRUN_TEST_F(Shelf, the_message_names_the_kind, testrun::should_panic("not enough plum")) {
  stock.take("plum", 1);
}

// What a test prints is captured and shown only when it fails (or with --show-output).
TESTRUN_TEST_F(Shelf, reports_what_it_counted) {
  std::cout << "apples: " << stock.count("apple") << "\n";
  TESTRUN_ASSERT_EQ(stock.count("apple"), 3);
}

TESTRUN_TEST(syncs_with_the_warehouse, testrun::ignore("needs the warehouse service")) {
  testrun::raise_failure("the warehouse service is not reachable from here");
}

// A table: one test per row, named inventory_tests::parse_stock_line::<label>, each listed,
// filtered and reported on its own.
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

TESTRUN_TEST_TABLE(parse_stock_line, parse_rows)(const ParseRow& row) {
  TESTRUN_SCOPE("line ", row.line);
  TESTRUN_ASSERT_EQ(parse_stock_line(row.line), row.expected);
}

TESTRUN_BENCH(counting)(testrun::Bencher& b) {
  Stock stock;
  stock.add("apple", 3);
  b.iter([&] { (void)stock.count("apple"); });
}

// Fail on purpose, to show failure reports. The listing that registers the tests with CTest is
// given `--skip on_purpose`; `./inventory_tests on_purpose` shows them.
namespace on_purpose {
TESTRUN_MODULE(inventory_tests::on_purpose);

TESTRUN_TEST(miscounts) {
  Stock stock;
  stock.add("apple", 3);
  std::cout << "this output is shown with the failure\n";
  TESTRUN_EXPECT_EQ(stock.count("apple"), 4, "one was added twice");
  TESTRUN_EXPECT_EQ(parse_stock_line("apple,3"), StockLine{"apple", 4});
}
}  // namespace on_purpose

}  // namespace inventory_tests

TESTRUN_MAIN()
