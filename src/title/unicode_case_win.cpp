// Simple case mapping on Windows, from the system's Unicode tables (invariant locale).

#include "title/unicode_case.h"
#include "util/win.h"

namespace marbek::title {

namespace {

char32_t Map(char32_t r, DWORD how) {
  wchar_t in[2];
  int n = 1;
  if (r >= 0x10000) {
    in[0] = static_cast<wchar_t>(0xD800 + ((r - 0x10000) >> 10));
    in[1] = static_cast<wchar_t>(0xDC00 + ((r - 0x10000) & 0x3FF));
    n = 2;
  } else {
    in[0] = static_cast<wchar_t>(r);
  }
  wchar_t out[2];
  if (LCMapStringEx(LOCALE_NAME_INVARIANT, how, in, n, out, 2, nullptr, nullptr, 0) != n) return r;
  if (n == 1) return (out[0] >= 0xD800 && out[0] <= 0xDFFF) ? r : out[0];
  return 0x10000 + ((static_cast<char32_t>(out[0]) - 0xD800) << 10) + (out[1] - 0xDC00);
}

}  // namespace

char32_t SimpleLower(char32_t r) {
  if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + ('a' - 'A') : r;
  return Map(r, LCMAP_LOWERCASE);
}

char32_t SimpleUpper(char32_t r) {
  if (r < 0x80) return (r >= 'a' && r <= 'z') ? r - ('a' - 'A') : r;
  return Map(r, LCMAP_UPPERCASE);
}

}  // namespace marbek::title
