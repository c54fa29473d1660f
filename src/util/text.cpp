/*
 * Helpers for UTF-8 text, numbers and sizes. The character functions walk the bytes with
 * DecodeRune, which returns a character and the bytes it took, and they advance by that length. An
 * invalid byte comes back as U+FFFD with length 1, so a walk moves on whatever the input.
 * Trimming, folding and narrowing copy or slice the source bytes, so broken ones pass through;
 * Printable is the one that escapes them.
 */
#include "util/text.h"

#include <charconv>
#include <iterator>

#include <fmt/format.h>

namespace marbek::util {

// `i` must be below s.size(). The length stays 1 on every failure, so the caller resumes at the
// very next byte and a valid character after a broken one is not swallowed.
char32_t DecodeRune(std::string_view s, size_t i, size_t* len) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char c = b(0);
  *len = 1;
  if (c < 0x80) return c;
  size_t need;
  char32_t r;
  // The least value that needs this many bytes; a smaller result is an overlong form, such as C0
  // 80 for zero, and is refused below.
  char32_t min;
  if ((c & 0xE0) == 0xC0) {
    need = 1, r = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    need = 2, r = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    need = 3, r = c & 0x07, min = 0x10000;
  } else {
    return 0xFFFD;
  }
  // i + need is the index of the last byte needed, so this catches a character cut off by the end
  // of the text.
  if (i + need >= s.size()) return 0xFFFD;
  for (size_t k = 1; k <= need; ++k) {
    if ((b(k) & 0xC0) != 0x80) return 0xFFFD;
    // Six bits per following byte: C3 A9 gives 0x03, then 0xE9.
    r = (r << 6) | (b(k) & 0x3F);
  }
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return 0xFFFD;
  *len = need + 1;
  return r;
}

std::string Printable(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t len = 0;
    char32_t r = DecodeRune(s, i, &len);
    // A genuine U+FFFD in the text takes three bytes, so the length tells it from a decoding
    // failure.
    bool bad = r == 0xFFFD && len == 1;
    bool control = (r < 0x20 && r != '\n' && r != '\t') || (r >= 0x7F && r <= 0x9F);
    if (!bad && !control) {
      out.append(s.substr(i, len));
    } else {
      // Escapes bytes, not the character: U+0085 comes out as \xC2\x85.
      for (size_t k = 0; k < len; ++k) out += fmt::format("\\x{:02X}", static_cast<unsigned char>(s[i + k]));
    }
    i += len;
  }
  return out;
}

// Does not check `r`: a surrogate or a value above 0x10FFFF would give bytes that DecodeRune
// refuses. U+20AC becomes E2 82 AC.
void AppendRune(std::string* out, char32_t r) {
  if (r < 0x80) {
    out->push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (r >> 6)));
    out->push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (r >> 12)));
    out->push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (r >> 18)));
    out->push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

namespace {

bool IsUnicodeSpace(char32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

}  // namespace

std::string_view TrimSpace(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    size_t len;
    char32_t r = DecodeRune(s, start, &len);
    if (!IsUnicodeSpace(r)) break;
    start += len;
  }
  size_t end = s.size();
  while (end > start) {
    // Step back to the start of the last character.
    size_t k = end - 1;
    while (k > start && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80 && end - k < 4) --k;
    size_t len;
    char32_t r = DecodeRune(s, k, &len);
    // In "a \x80" the step back lands on the blank, which ends before the stray byte; without this
    // test both would be cut off.
    if (k + len != end) {  // a stray continuation byte: not a space
      break;
    }
    if (!IsUnicodeSpace(r)) break;
    end = k;
  }
  return s.substr(start, end - start);
}

std::string FoldSpace(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool blank = false;
  for (size_t i = 0, len = 0; i < s.size(); i += len) {
    char32_t r = DecodeRune(s, i, &len);
    if (IsUnicodeSpace(r)) {
      // Leading blanks leave this false, and trailing ones set it with no character left to write
      // it: "  a \n b " gives "a b".
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out.append(s.substr(i, len));
  }
  return out;
}

std::string NarrowWidth(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0, len = 0; i < s.size(); i += len) {
    char32_t r = DecodeRune(s, i, &len);
    if (r >= 0xFF01 && r <= 0xFF5E) {
      // The full-width forms follow ASCII order from '!': U+FF21 becomes 0x41, 'A'.
      out += static_cast<char>(r - 0xFF01 + 0x21);
    } else if (r == 0x3000) {
      out += ' ';
    } else {
      out.append(s.substr(i, len));
    }
  }
  return out;
}

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::optional<int64_t> ParseInt(std::string_view s) {
  if (s.empty()) return std::nullopt;
  size_t i = 0;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    i = 1;
  }
  if (i == s.size()) return std::nullopt;
  for (size_t k = i; k < s.size(); ++k) {
    if (s[k] < '0' || s[k] > '9') return std::nullopt;
  }
  // Parse as unsigned magnitude so that INT64_MIN is accepted.
  uint64_t mag = 0;
  auto [p, ec] = std::from_chars(s.data() + i, s.data() + s.size(), mag);
  // All are digits by now, so what fails here is a number beyond 64 bits.
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  if (neg) {
    if (mag > static_cast<uint64_t>(INT64_MAX) + 1) return std::nullopt;
    // Negated while unsigned, where wrapping is defined; a magnitude of 2^63 has no positive
    // int64_t to negate.
    return static_cast<int64_t>(0 - mag);
  }
  if (mag > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<int64_t>(mag);
}

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }
bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}
bool Contains(std::string_view s, std::string_view needle) { return s.find(needle) != std::string_view::npos; }

std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  size_t i = 0;
  for (;;) {
    size_t j = s.find(from, i);
    if (j == std::string_view::npos) break;
    out.append(s.substr(i, j - i));
    out.append(to);
    // Resumes after the match, so inserted text is not searched again. `from` must not be empty,
    // or the position would never advance.
    i = j + from.size();
  }
  out.append(s.substr(i));
  return out;
}

// The result is a view into `s` that ends between characters; an invalid byte counts as one.
std::string_view FirstRunes(std::string_view s, size_t n) {
  size_t i = 0;
  for (size_t count = 0; count < n && i < s.size(); ++count) {
    size_t len;
    DecodeRune(s, i, &len);
    i += len;
  }
  return s.substr(0, i);
}

size_t CountRunes(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0, len = 0; i < s.size(); i += len, ++n) DecodeRune(s, i, &len);
  return n;
}

namespace {

// Where the last sentence that ends before `end` ends, or 0.
size_t LastSentenceEnd(std::string_view text, size_t end) {
  for (size_t i = end; i > 0; --i) {
    std::string_view before = text.substr(0, i);
    for (std::string_view mark : {"\u3002", "\uff01", "\uff1f"}) {
      if (EndsWith(before, mark)) return i;
    }
    char c = before.back();
    bool ascii_end = c == '.' || c == '!' || c == '?';
    // An ASCII mark needs a blank or line break after it, so "3.5" is not split. That next
    // character may lie at `end` itself, which is why the whole text is passed in.
    if (ascii_end && i < text.size() && (text[i] == ' ' || text[i] == '\n')) return i;
  }
  return 0;
}

}  // namespace

std::string CutToChars(std::string_view text, size_t max) {
  size_t end = FirstRunes(text, max).size();
  if (end >= text.size()) return std::string(TrimSpace(text));
  // A line or a blank right after the last character that fits still leaves it whole.
  size_t line = text.rfind('\n', end);
  // Prefers the last line break, then a sentence end, then a blank, then a plain cut between
  // characters. "One two. Three four" at 12 characters has no line break and gives "One two."
  size_t cut = line != std::string_view::npos && line > 0 ? line : LastSentenceEnd(text, end);
  if (cut == 0) {
    size_t blank = text.rfind(' ', end);
    cut = blank != std::string_view::npos && blank > 0 ? blank : end;
  }
  return std::string(TrimSpace(text.substr(0, cut)));
}

std::string WithThousands(uint64_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // Counts the digits still to come, this one included: 1234567 gets commas before the 2 and the
    // 5.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string ByteSize(uint64_t bytes) {
  if (bytes < 1024) return fmt::format("{} bytes", bytes);
  const char* units[] = {"KiB", "MiB", "GiB", "TiB"};
  // 1536 bytes give "1.5 KiB". 1048575 would round to 1024.0, so it moves up to "1.0 MiB"; TiB is
  // the last unit and may grow past 1024.
  double v = static_cast<double>(bytes) / 1024;
  size_t unit = 0;
  while (v >= 1023.95 && unit + 1 < std::size(units)) v /= 1024, ++unit;  // never "1024.0 KiB"
  return fmt::format("{:.1f} {}", v, units[unit]);
}

}  // namespace marbek::util
