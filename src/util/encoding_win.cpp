// CP932 on Windows: the system's own code page 932, which is what Japanese Excel writes.

#include "util/encoding.h"
#include "util/win.h"

namespace marbek::util {

namespace {

// Windows maps the single bytes 0x80, 0xA0 and 0xFD to 0xFF to characters of its own; in
// CP932 as glibc (and the Linux build) reads it they are no text, so they are refused here.
bool HasStrayByte(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) {
      ++i;  // a lead byte: its trail byte is checked by the conversion
    } else if (c == 0x80 || c == 0xA0 || c >= 0xFD) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::optional<std::string> DecodeCP932(std::string_view bytes) {
  if (bytes.empty()) return std::string();
  if (HasStrayByte(bytes)) return std::nullopt;
  int size = static_cast<int>(bytes.size());
  int n = MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
  if (n == 0) return std::nullopt;
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, bytes.data(), size, wide.data(), n);
  return Narrow(wide);
}

}  // namespace marbek::util
