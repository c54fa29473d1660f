// What files.h says of paths on Linux and other POSIX systems.

#include <cstdlib>

#include "util/files.h"

namespace marbek::util {

bool IsAbsolutePath(std::string_view path) { return !path.empty() && path[0] == '/'; }

std::string ShownPath(std::string_view path) { return std::string(path); }

std::string UserCacheDir() {
  if (const char* x = std::getenv("XDG_CACHE_HOME"); x != nullptr && x[0] == '/') return x;
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] == '\0') return "";
  return JoinPath(home, ".cache");
}

std::string TempDir() {
  const char* t = std::getenv("TMPDIR");
  return (t != nullptr && t[0] != '\0') ? t : "/tmp";
}

}  // namespace marbek::util
