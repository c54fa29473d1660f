// Windows versions of the browser client's system services. A lock is a handle that keeps
// the file open without sharing: while we hold it, nobody else can open the file, and it
// ends with our process however that ends. The browser does not inherit it.

#include <string>

#include "browser/platform.h"
#include "util/error.h"
#include "util/win.h"

namespace marbek::browser {

namespace {

// Shared for renaming and removal only, so that the new lock file can take its name.
LockHandle Open(const std::string& path, DWORD disposition) {
  HANDLE h = CreateFileW(util::Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                         disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  return h == INVALID_HANDLE_VALUE ? kNoLock : reinterpret_cast<LockHandle>(h);
}

}  // namespace

std::string ProfilesFolderName() { return "marbek-chromium"; }

void RequireOwnFolder(const std::string&, bool) {}

LockHandle CreateLockFile(const std::string& path) {
  LockHandle lock = Open(path, CREATE_NEW);
  if (lock == kNoLock) throw Error("open " + path + ": " + util::WinErrorText(GetLastError()));
  std::string pid = std::to_string(GetCurrentProcessId()) + "\n";
  DWORD written = 0;
  // The process id is for people looking at the folder; the lock itself is what counts.
  WriteFile(reinterpret_cast<HANDLE>(lock), pid.data(), static_cast<DWORD>(pid.size()), &written, nullptr);
  return lock;
}

LockHandle LockIfFree(const std::string& path) { return Open(path, OPEN_EXISTING); }

void ReleaseLock(LockHandle lock) {
  if (lock != kNoLock) CloseHandle(reinterpret_cast<HANDLE>(lock));
}

std::vector<std::string> BrowserEnvironment() {
  std::vector<std::string> env;
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* e = block; *e != L'\0'; e += wcslen(e) + 1) {
    std::string entry = util::Narrow(e);
    // Entries such as "=C:=C:\dir" name the current folder of each drive: kept as they are.
    size_t eq = entry.find('=', 1);
    if (!KeptFromBrowser(entry.substr(0, eq))) env.push_back(std::move(entry));
  }
  FreeEnvironmentStringsW(block);
  return env;
}

}  // namespace marbek::browser
