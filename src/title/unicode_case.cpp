#include "title/unicode_case.h"

#include <locale.h>
#include <wctype.h>

#include "util/text.h"

namespace marbek::title {

namespace {

// glibc's C.UTF-8 locale carries the full Unicode case tables. It is opened once and never
// installed as the process locale, so nothing else in the program changes behaviour. Where it
// is missing, only ASCII letters change case.
locale_t UnicodeLocale() {
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return loc;
}

char32_t MapLower(char32_t r) {
  if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + ('a' - 'A') : r;
  locale_t loc = UnicodeLocale();
  return loc ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(r), loc)) : r;
}

char32_t MapUpper(char32_t r) {
  if (r < 0x80) return (r >= 'a' && r <= 'z') ? r - ('a' - 'A') : r;
  locale_t loc = UnicodeLocale();
  return loc ? static_cast<char32_t>(towupper_l(static_cast<wint_t>(r), loc)) : r;
}

}  // namespace

std::string LowerCase(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t len;
    char32_t r = util::DecodeRune(s, i, &len);
    if (r == 0xFFFD && len == 1) {
      out.push_back(s[i]);
    } else {
      util::AppendRune(&out, MapLower(r));
    }
    i += len;
  }
  return out;
}

std::string UpperCase(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t len;
    util::AppendRune(&out, MapUpper(util::DecodeRune(s, i, &len)));
    i += len;
  }
  return out;
}

}  // namespace marbek::title
