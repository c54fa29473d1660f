#pragma once
// Unicode simple case mapping of UTF-8 text, one character at a time.

#include <string>
#include <string_view>

namespace marbek::title {

// Maps every valid character to its lower-case form; bytes that are not valid UTF-8 stay as
// they are, so they only ever compare equal to themselves.
std::string LowerCase(std::string_view s);

// Maps every character to its upper-case form; a byte that is not valid UTF-8 becomes U+FFFD.
std::string UpperCase(std::string_view s);

// One character's simple lower- and upper-case form (Unicode's simple case mappings: glibc's
// tables on Linux, where they are missing only ASCII letters change; a table made from
// Unicode's data on Windows).
char32_t SimpleLower(char32_t r);
char32_t SimpleUpper(char32_t r);

// One row of the Windows build's table, sorted by code.
struct CaseMapping {
  char32_t code, lower, upper;
};

}  // namespace marbek::title
