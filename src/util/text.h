#pragma once
// Text helpers for UTF-8 strings.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace marbek::util {

// Trims Unicode white space (ASCII blanks, U+0085, U+00A0 and the Unicode space separators
// such as U+3000) from both ends.
std::string_view TrimSpace(std::string_view s);

// Every run of Unicode white space (line breaks and U+3000 included) as one blank, with none at
// either end.
std::string FoldSpace(std::string_view s);

// Full-width ASCII forms ("１２０ｇ", U+FF01 to U+FF5E) and the ideographic space as their ASCII
// counterparts; everything else unchanged.
std::string NarrowWidth(std::string_view s);

// ASCII lower case.
std::string AsciiLower(std::string_view s);

// A decimal integer: an optional sign and digits only, within 64 bits.
std::optional<int64_t> ParseInt(std::string_view s);

bool StartsWith(std::string_view s, std::string_view prefix);
bool EndsWith(std::string_view s, std::string_view suffix);
bool Contains(std::string_view s, std::string_view needle);

// Replaces every occurrence of `from` (non-empty) with `to`.
std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to);

// Decodes one UTF-8 character at s[i]; returns the code point (U+FFFD for a bad byte) and
// sets `len` to the bytes consumed (1 for a bad byte).
char32_t DecodeRune(std::string_view s, size_t i, size_t* len);
void AppendRune(std::string* out, char32_t r);

// The first n UTF-8 characters of s (used for "%.200s"-style previews).
std::string_view FirstRunes(std::string_view s, size_t n);

// The UTF-8 characters (code points) of s, as Shopee counts a name's or a description's length.
size_t CountRunes(std::string_view s);

// At most `max` characters of `text`, trimmed: cut after the last line that fits whole, else
// after the last sentence that does ("。", "！", "？", or ".", "!", "?" before a blank), else at
// the last blank, else after the max-th character. Never inside a character.
std::string CutToChars(std::string_view text, size_t max);

// Outside text (a CSV cell, a header, a file's words) made safe to echo in a message: each byte
// that is not valid UTF-8 and each control character but the line break and the tab becomes
// "\xNN" (NUL as "\x00", ESC as "\x1B"), so that a warning can neither garble the terminal nor
// carry bytes a log cannot hold. Everything else is kept as it is.
std::string Printable(std::string_view s);

// 30000 as "30,000".
std::string WithThousands(uint64_t n);

// A size in bytes as a person reads it: "512 bytes", "1.5 KiB", "12.3 MiB", "2.0 GiB".
std::string ByteSize(uint64_t bytes);

}  // namespace marbek::util
