#pragma once
// Listing titles: the rule-based cleaner that strips counts, pack sizes, weights and volumes
// from a product name, and the generator that puts the configured prefix in front.

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "model/model.h"

namespace marbek::title {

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

// One result per product, in input order; prints one progress line per product to `out`.
std::vector<model::TitleResult> Generate(const std::vector<model::Product>& products,
                                         const config::Config& cfg, std::ostream& out);

}  // namespace marbek::title
