/*
 * Collects warnings in groups by cause: the vector keeps the order of first appearance, and the
 * map finds a cause's group by its index.
 */
#include "steps/repeated.h"

#include <ostream>

#include <fmt/format.h>

#include "util/text.h"

namespace marbek::steps {

namespace {

// Enough to find the products in the CSV; the report lists every one.
constexpr size_t kShownASINs = 3;

}  // namespace

void RepeatedWarnings::Add(const std::string& cause, const std::string& asin, std::string line) {
  // For a known cause emplace changes nothing and yields the stored index; for a new one,
  // groups_.size() is the index that push_back is about to fill.
  auto [it, fresh] = index_.emplace(cause, groups_.size());
  if (fresh) groups_.push_back(Group{cause, std::move(line), {}});
  groups_[it->second].asins.push_back(asin);
}

void RepeatedWarnings::Print(std::ostream& out) const {
  std::string text;
  for (const Group& g : groups_) {
    if (g.asins.size() == 1) {
      text += g.line;
      continue;
    }
    std::string shown;
    for (size_t i = 0; i < g.asins.size() && i < kShownASINs; ++i) shown += (i == 0 ? "" : ", ") + g.asins[i];
    if (g.asins.size() > kShownASINs) shown += ", \u2026";
    text += fmt::format("  warning: {} products: {}: {}\n", util::WithThousands(g.asins.size()), g.cause, shown);
  }
  out << text;
}

}  // namespace marbek::steps
