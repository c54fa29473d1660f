#include "util/encoding.h"

#include "util/text.h"

namespace marbek::util {

size_t FindInvalidUTF8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    size_t len;
    char32_t r = DecodeRune(text, i, &len);
    // A bad byte decodes as U+FFFD of length 1; a real U+FFFD takes three bytes.
    if (r == 0xFFFD && len == 1) return i;
    i += len;
  }
  return std::string_view::npos;
}

}  // namespace marbek::util
