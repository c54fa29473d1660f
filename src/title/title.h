#pragma once
// Listing titles: the rule-based cleaner that strips counts, pack sizes, weights and volumes
// from a product name, and the generator that puts the configured prefix in front.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "model/model.h"

namespace marbek::title {

// The version of the cleaning rules, saved with each title: a title made by other rules is made
// again. Raise it with every change to what CleanTitle gives.
inline constexpr int64_t kRulesVersion = 1;

// Runs the fixed list of replacements over `name` and trims the result. Pure; never fails,
// also not on text that is not valid UTF-8.
std::string CleanTitle(std::string_view name);

// The same cleaning with every step run and plain searches, without the shortcuts (skipping a
// step whose pattern cannot match, the batched search in long texts). Gives the same result
// as CleanTitle; there for the tests.
std::string CleanTitleEveryStep(std::string_view name);

// Trims and cleans `name`, then puts `prefix` and one space in front unless the cleaned text
// already begins with the prefix (compared in Unicode lower case).
std::string generateRuleBased(std::string_view name, std::string_view prefix);

// Makes the titles of a list of products one after the other, printing the progress line of
// each to `out`; its buffers serve from one product to the next.
class Generator {
 public:
  Generator(std::string_view prefix, size_t total, std::ostream& out);

  // The title of the next product (valid until the next call).
  std::string_view Next(std::string_view asin, std::string_view name);

 private:
  std::string prefix_;
  std::string lower_prefix_;
  size_t total_;
  size_t done_ = 0;
  std::ostream& out_;
  std::string line_;
  std::string title_;
};

// One result per product, in input order; prints one progress line per product to `out`.
std::vector<model::TitleResult> Generate(const std::vector<model::Product>& products, const config::Config& cfg,
                                         std::ostream& out);

}  // namespace marbek::title
