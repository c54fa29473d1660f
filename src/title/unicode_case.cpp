/*
 * Decodes UTF-8 one character at a time, maps each through the platform's simple case table and
 * encodes it again, so the result can differ in length from the input.
 */
#include "title/unicode_case.h"

#include "util/text.h"

namespace marbek::title {

std::string LowerCase(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t len;
    char32_t r = util::DecodeRune(s, i, &len);
    // A genuine U+FFFD takes three bytes in UTF-8, so length 1 means a broken byte.
    if (r == 0xFFFD && len == 1) {
      out.push_back(s[i]);
    } else {
      util::AppendRune(&out, SimpleLower(r));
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
    util::AppendRune(&out, SimpleUpper(util::DecodeRune(s, i, &len)));
    i += len;
  }
  return out;
}

}  // namespace marbek::title
