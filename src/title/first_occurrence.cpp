/*
 * Splits the needles by length, since one rolling hash serves windows of a single width, and lets
 * the scan of each length fill its own entries in a shared map. Each distinct needle has its
 * entry, npos for not found yet, before the scans start, so one that is never met already holds
 * the right answer. The map's keys are views into the caller's strings, which must outlive it.
 */
#include "title/first_occurrence.h"

#include <cstdint>

namespace marbek::title {

namespace {

constexpr uint64_t kBase = 1099511628211ull;

uint64_t Hash(std::string_view s) {
  uint64_t h = 0;
  for (unsigned char c : s) h = h * kBase + c;
  return h;
}

// Finds the first occurrences of `group`, needles of one length `len` (at least 1).
void FindGroup(std::string_view text, size_t len, const std::vector<std::string_view>& group,
               std::unordered_map<std::string_view, size_t>* first) {
  if (len > text.size()) return;
  std::unordered_map<uint64_t, std::vector<std::string_view>> wanted;
  for (std::string_view n : group) wanted[Hash(n)].push_back(n);
  uint64_t top = 1;  // kBase^(len-1), to take the leaving byte out of the hash
  for (size_t i = 1; i < len; ++i) top *= kBase;
  size_t left = group.size();
  uint64_t h = Hash(text.substr(0, len));
  for (size_t q = 0;; ++q) {
    auto it = wanted.find(h);
    if (it != wanted.end()) {
      for (std::string_view n : it->second) {
        size_t& at = (*first)[n];
        // Different needles can share a hash, so the text itself decides; a position already set
        // is the earlier one and stays.
        if (at != std::string_view::npos || text.compare(q, len, n) != 0) continue;
        at = q;
        if (--left == 0) return;
      }
    }
    if (q + len >= text.size()) return;
    // Exact modulo 2^64. With length 2, from "ab" to "bc": (a*B + b - B*a)*B + c = b*B + c.
    h = (h - top * static_cast<unsigned char>(text[q])) * kBase + static_cast<unsigned char>(text[q + len]);
  }
}

}  // namespace

std::unordered_map<std::string_view, size_t> FirstOccurrences(std::string_view text,
                                                              const std::vector<std::string_view>& needles) {
  std::unordered_map<std::string_view, size_t> first;
  std::unordered_map<size_t, std::vector<std::string_view>> by_length;
  for (std::string_view n : needles) {
    // Dropping repeats makes `left` in FindGroup a count of distinct needles, so it can reach 0
    // and end the scan early.
    if (!first.emplace(n, n.empty() ? 0 : std::string_view::npos).second || n.empty()) continue;
    by_length[n.size()].push_back(n);
  }
  for (const auto& [len, group] : by_length) FindGroup(text, len, group, &first);
  return first;
}

}  // namespace marbek::title
