// What files.h says of paths on Windows.

#include <algorithm>

#include "util/files.h"
#include "util/win.h"

namespace marbek::util {

namespace {

// Paths from Windows itself use backslashes; ours join with slashes, which Windows accepts.
std::string Slashed(std::wstring_view dir) {
  std::string out = Narrow(dir);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

}  // namespace

bool IsAbsolutePath(std::string_view path) {
  auto separator = [](char c) { return c == '/' || c == '\\'; };
  if (!path.empty() && separator(path[0])) return true;  // \\server\share and \shop
  bool letter = path.size() >= 3 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  return letter && path[1] == ':' && separator(path[2]);
}

std::string ShownPath(std::string_view path) {
  std::string shown(path);
  std::replace(shown.begin(), shown.end(), '/', '\\');
  return shown;
}

// Windows names %LOCALAPPDATA% for per-user caches.
std::string UserCacheDir() {
  const wchar_t* v = _wgetenv(L"LOCALAPPDATA");
  return v == nullptr ? "" : Slashed(v);
}

std::string TempDir() {
  wchar_t buf[MAX_PATH + 2];
  DWORD n = GetTempPathW(MAX_PATH + 2, buf);
  if (n == 0 || n > MAX_PATH + 1) return "C:/Windows/Temp";
  std::wstring dir(buf, n);
  while (dir.size() > 3 && (dir.back() == L'\\' || dir.back() == L'/')) dir.pop_back();
  return Slashed(dir);
}

}  // namespace marbek::util
