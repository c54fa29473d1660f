// Simple case mapping on Windows. The system's own tables (LCMapStringEx) differ from
// Unicode's simple mappings, which the Linux build gets from glibc, so the table is made
// from Unicode's data when the program is built (cmake/windows/case_table.py).

#include <algorithm>
#include <cstddef>

#include "title/unicode_case.h"

namespace marbek::title {

extern const CaseMapping kCaseMappings[];
extern const size_t kCaseMappingCount;

namespace {

const CaseMapping* Find(char32_t r) {
  const CaseMapping* end = kCaseMappings + kCaseMappingCount;
  const CaseMapping* at = std::lower_bound(kCaseMappings, end, r,
                                           [](const CaseMapping& m, char32_t code) { return m.code < code; });
  return at != end && at->code == r ? at : nullptr;
}

}  // namespace

char32_t SimpleLower(char32_t r) {
  if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + ('a' - 'A') : r;
  const CaseMapping* m = Find(r);
  return m ? m->lower : r;
}

char32_t SimpleUpper(char32_t r) {
  if (r < 0x80) return (r >= 'a' && r <= 'z') ? r - ('a' - 'A') : r;
  const CaseMapping* m = Find(r);
  return m ? m->upper : r;
}

}  // namespace marbek::title
