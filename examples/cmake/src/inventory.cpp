/*
 * Parses "sku,count" lines strictly and keeps a per-SKU tally in one map, where taking the last
 * unit removes the entry.
 */
#include "inventory/inventory.hpp"

#include <charconv>
#include <stdexcept>

namespace inventory {

std::optional<StockLine> parse_stock_line(std::string_view line) {
  const std::size_t comma = line.find(',');
  if (comma == std::string_view::npos || comma == 0) return std::nullopt;
  const std::string_view digits = line.substr(comma + 1);
  StockLine parsed{std::string(line.substr(0, comma)), 0};
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), parsed.count);
  // For "apple,3 boxes" the parse stops at the space, so the end check rejects it; a count too big
  // for 32 bits sets the error.
  if (error != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
  return parsed;
}

void Stock::add(const std::string& sku, std::uint32_t count) { counts_[sku] += count; }

void Stock::take(const std::string& sku, std::uint32_t count) {
  const auto found = counts_.find(sku);
  // Checked before subtracting, so the unsigned count cannot wrap and a throw leaves the stock
  // unchanged.
  if (found == counts_.end() || found->second < count) {
    throw std::out_of_range("not enough " + sku + " in stock");
  }
  found->second -= count;
  // Keeps kinds() from counting a SKU that has just run out.
  if (found->second == 0) counts_.erase(found);
}

std::uint32_t Stock::count(const std::string& sku) const {
  const auto found = counts_.find(sku);
  return found == counts_.end() ? 0 : found->second;
}

}  // namespace inventory
