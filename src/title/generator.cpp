#include <fmt/format.h>

#include <ostream>

#include "title/title.h"
#include "title/unicode_case.h"
#include "util/text.h"

namespace marbek::title {

std::string generateRuleBased(std::string_view name, std::string_view prefix) {
  std::string cleaned = CleanTitle(util::TrimSpace(name));
  if (prefix.empty()) return cleaned;
  // A plain prefix test without a word boundary: "Kyotofu" already carries "Kyoto".
  if (util::StartsWith(LowerCase(cleaned), LowerCase(prefix))) return cleaned;
  return fmt::format("{} {}", prefix, cleaned);
}

std::vector<model::TitleResult> Generate(const std::vector<model::Product>& products,
                                         const config::Config& cfg, std::ostream& out) {
  std::vector<model::TitleResult> results;
  results.reserve(products.size());
  for (size_t i = 0; i < products.size(); ++i) {
    const model::Product& p = products[i];
    out << fmt::format("  [{}/{}] Generating title for {}...\n", i + 1, products.size(), p.ASIN);
    results.push_back({p.ASIN, generateRuleBased(p.ShopeeProductName, cfg.TitlePrefix)});
  }
  return results;
}

}  // namespace marbek::title
