/*
 * Collects the ASINs of products lacking a weight or an Amazon price in one pass, then writes a
 * line for each list that has entries, shortened by ListOf.
 */
#include "price/inputs.h"

#include <ostream>

#include <fmt/format.h>

namespace marbek::price {

namespace {

constexpr size_t kListed = 10;

}  // namespace

std::string ListOf(const std::vector<std::string>& items) {
  std::string text;
  for (size_t i = 0; i < items.size() && i < kListed; ++i) text += (i == 0 ? "" : ", ") + items[i];
  // The size check keeps the unsigned subtraction from wrapping: 12 items end in "and 2 more",
  // exactly 10 add nothing.
  if (items.size() > kListed) text += fmt::format(" and {} more", items.size() - kListed);
  return text;
}

void WarnMissingFigures(const std::vector<model::Product>& products, std::ostream& out) {
  std::vector<std::string> weightless, free;
  for (const auto& p : products) {
    // Two separate tests, not either-or: a product lacking both figures is named in both warnings.
    if (p.WeightG <= 0) weightless.push_back(p.ASIN);
    if (p.AmazonPriceJPY <= 0) free.push_back(p.ASIN);
  }
  if (!weightless.empty()) {
    out << fmt::format(
        "  warning: not priced, no weight in the CSV or on the product page (give weight_g, or run "
        "images to read it): {}\n",
        ListOf(weightless));
  }
  if (!free.empty()) {
    out << fmt::format("  warning: not priced, no Amazon price (0 yen or less): {}\n", ListOf(free));
  }
}

}  // namespace marbek::price
