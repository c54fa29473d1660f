#include <fmt/format.h>

#include <iterator>
#include <ostream>

#include "title/title.h"
#include "title/unicode_case.h"
#include "util/text.h"

namespace marbek::title {

namespace {

// The prefix rule: `cleaned` as it is when it already begins with the prefix (compared in
// lower case: `lower_prefix`), else the prefix, one space and `cleaned`.
void ApplyPrefix(std::string_view prefix, std::string_view lower_prefix, std::string* cleaned) {
  if (prefix.empty()) return;
  // A plain prefix test without a word boundary: "Kyotofu" already carries "Kyoto".
  if (util::StartsWith(LowerCase(*cleaned), lower_prefix)) return;
  cleaned->insert(0, 1, ' ');
  cleaned->insert(0, prefix);
}

}  // namespace

std::string generateRuleBased(std::string_view name, std::string_view prefix) {
  std::string title = CleanTitle(util::TrimSpace(name));
  ApplyPrefix(prefix, LowerCase(prefix), &title);
  return title;
}

Generator::Generator(std::string_view prefix, size_t total, std::ostream& out)
    : prefix_(prefix), lower_prefix_(LowerCase(prefix)), total_(total), out_(out) {}

std::string_view Generator::Next(std::string_view asin, std::string_view name) {
  line_.clear();
  fmt::format_to(std::back_inserter(line_), "  [{}/{}] Generating title for {}...\n", ++done_, total_, asin);
  out_ << line_;
  std::string_view given = util::TrimSpace(name);
  title_ = CleanTitle(given);
  ApplyPrefix(prefix_, lower_prefix_, &title_);
  // What the rules took out, for the seller to see at a glance.
  if (title_ != given) {
    line_.clear();
    // A line break of the name is shown as \n, so that the line stays one line.
    fmt::format_to(std::back_inserter(line_), "      {} \u2192 {}\n",
                   util::ReplaceAll(util::ReplaceAll(util::ReplaceAll(given, "\r\n", "\\n"), "\n", "\\n"), "\t", "\\t"),
                   title_);
    out_ << line_;
  }
  return title_;
}

std::vector<model::TitleResult> Generate(const std::vector<model::Product>& products, const config::Config& cfg,
                                         std::ostream& out) {
  std::vector<model::TitleResult> results;
  results.reserve(products.size());
  Generator generator(cfg.TitlePrefix, products.size(), out);
  for (const model::Product& p : products) {
    model::TitleInputs made{p.ShopeeProductName, cfg.TitlePrefix, kRulesVersion};
    results.push_back({p.ASIN, std::string(generator.Next(p.ASIN, p.ShopeeProductName)), std::move(made)});
  }
  return results;
}

}  // namespace marbek::title
