#pragma once
// "Did you mean ...?" for names the user mistyped: commands and settings.

#include <string>
#include <string_view>
#include <vector>

namespace marbek::util {

// Levenshtein distance over bytes.
size_t EditDistance(std::string_view a, std::string_view b);

// The candidate nearest to `name` (ASCII case ignored) when it is near enough to be a slip of
// the keyboard: at most 2 edits, or a third of the candidate's length. Else empty text.
std::string ClosestMatch(std::string_view name, const std::vector<std::string>& candidates);

}  // namespace marbek::util
