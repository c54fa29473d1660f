// Simple case mapping on Linux, from glibc's Unicode tables.

#include <locale.h>
#include <wctype.h>

#include "title/unicode_case.h"

namespace marbek::title {

namespace {

// glibc's C.UTF-8 locale carries the full Unicode case tables. It is opened once and never
// installed as the process locale, so nothing else in the program changes behaviour. Where it
// is missing, only ASCII letters change case.
locale_t UnicodeLocale() {
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return loc;
}

}  // namespace

char32_t SimpleLower(char32_t r) {
  if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + ('a' - 'A') : r;
  locale_t loc = UnicodeLocale();
  return loc ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(r), loc)) : r;
}

char32_t SimpleUpper(char32_t r) {
  if (r < 0x80) return (r >= 'a' && r <= 'z') ? r - ('a' - 'A') : r;
  locale_t loc = UnicodeLocale();
  return loc ? static_cast<char32_t>(towupper_l(static_cast<wint_t>(r), loc)) : r;
}

}  // namespace marbek::title
