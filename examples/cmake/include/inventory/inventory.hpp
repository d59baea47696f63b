#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace inventory {

// One line of a stock file: "<sku>,<count>".
struct StockLine {
  std::string sku;
  std::uint32_t count = 0;

  friend bool operator==(const StockLine&, const StockLine&) = default;
};

// The line's fields, or nothing when it is not a stock line.
std::optional<StockLine> parse_stock_line(std::string_view line);

// Counts per SKU. Taking more than is in stock is a caller's error and throws.
class Stock {
 public:
  void add(const std::string& sku, std::uint32_t count);
  void take(const std::string& sku, std::uint32_t count);
  std::uint32_t count(const std::string& sku) const;
  std::size_t kinds() const { return counts_.size(); }

 private:
  std::map<std::string, std::uint32_t, std::less<>> counts_;
};

}  // namespace inventory
