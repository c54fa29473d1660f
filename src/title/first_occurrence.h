#pragma once
// Where texts first occur in a longer text.

#include <string_view>
#include <unordered_map>
#include <vector>

namespace marbek::title {

// The position of the first occurrence in `text` of each of `needles` (npos for one that does
// not occur). One pass over the text per distinct needle length, with a rolling hash, so many
// needles in a long text cost no more than a few scans of it.
std::unordered_map<std::string_view, size_t> FirstOccurrences(std::string_view text,
                                                              const std::vector<std::string_view>& needles);

}  // namespace marbek::title
