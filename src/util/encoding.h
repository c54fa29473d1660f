#pragma once
// Text encodings of files sellers bring: UTF-8, and Shift_JIS as Japanese Excel saves it.

#include <optional>
#include <string>
#include <string_view>

namespace marbek::util {

// Byte offset of the first sequence that is not well-formed UTF-8 (overlong forms, surrogates
// and cut-off characters included), or npos when the whole text is UTF-8.
size_t FindInvalidUTF8(std::string_view text);

// CP932 (the Windows form of Shift_JIS) converted to UTF-8, or nothing when the bytes are not
// CP932 throughout. The one platform-dependent piece: glibc's iconv here; a Windows build
// replaces encoding_iconv.cpp with a MultiByteToWideChar version.
std::optional<std::string> DecodeCP932(std::string_view bytes);

}  // namespace marbek::util
