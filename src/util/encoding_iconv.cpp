#include <iconv.h>

#include <cerrno>

#include "util/encoding.h"

namespace marbek::util {

std::optional<std::string> DecodeCP932(std::string_view bytes) {
  iconv_t cd = ::iconv_open("UTF-8", "CP932");
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  // A CP932 character becomes at most three UTF-8 bytes (a one-byte half-width katakana does).
  std::string out(bytes.size() * 3, '\0');
  char* in = const_cast<char*>(bytes.data());
  size_t in_left = bytes.size();
  char* dst = out.data();
  size_t out_left = out.size();
  bool ok = ::iconv(cd, &in, &in_left, &dst, &out_left) != static_cast<size_t>(-1) && in_left == 0;
  ::iconv_close(cd);
  if (!ok) return std::nullopt;
  out.resize(out.size() - out_left);
  return out;
}

}  // namespace marbek::util
