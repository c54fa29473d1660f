/*
 * Finds the candidate that takes the fewest byte edits to reach from a mistyped name.
 */
#include "util/suggest.h"

#include <algorithm>

#include "util/text.h"

namespace marbek::util {

size_t EditDistance(std::string_view a, std::string_view b) {
  // Two rows of the distance table are enough, as each cell looks only at its own row and the one
  // above.
  std::vector<size_t> prev(b.size() + 1), cur(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
    }
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

std::string ClosestMatch(std::string_view name, const std::vector<std::string>& candidates) {
  std::string lower = AsciiLower(name);
  std::string best;
  size_t best_distance = 0;
  for (const auto& c : candidates) {
    size_t d = EditDistance(lower, AsciiLower(c));
    // The second test drops words with nothing in common: "ab" and "cd" are 2 edits apart, within
    // the limit, but that replaces the whole word. On a tie the earlier candidate stays.
    if (d > std::max<size_t>(2, c.size() / 3) || d >= std::max(lower.size(), c.size())) continue;
    if (best.empty() || d < best_distance) {
      best = c;
      best_distance = d;
    }
  }
  return best;
}

}  // namespace marbek::util
