// Where a browser is found on Windows: Google Chrome and Microsoft Edge (both Chromium) in
// their standard install folders, machine-wide or for the user alone.

#include <sys/stat.h>

#include <cstdlib>

#include <fmt/format.h>

#include "browser/places.h"
#include "util/files.h"
#include "util/win.h"

namespace marbek::browser {

namespace {

// Joins install folders read from the environment with each browser's relative path and returns
// the first result that is a regular file. The system is asked through wide-character calls, so
// text is narrowed on the way in and widened again for the file check. An unset variable becomes
// an empty root, which the search skips.
std::string Folder(const wchar_t* variable) {
  const wchar_t* v = _wgetenv(variable);
  return v == nullptr ? "" : util::Narrow(v);
}

}  // namespace

const char* SnapshotPlatform() { return "Win_x64"; }
const char* SnapshotExecutable() { return "chrome-win/chrome.exe"; }

bool IsExecutableFile(const std::string& path) {
  struct _stat64 st;
  // A missing path fails the first test and a folder the second; execute permission is not looked
  // at.
  return _wstat64(util::Widen(path).c_str(), &st) == 0 && (st.st_mode & _S_IFREG) != 0;
}

std::string FindInstalledBrowser(std::vector<std::string>* tried) {
  const std::string roots[] = {Folder(L"ProgramFiles"), Folder(L"ProgramFiles(x86)"), Folder(L"LOCALAPPDATA")};
  const char* browsers[] = {"Google/Chrome/Application/chrome.exe", "Microsoft/Edge/Application/msedge.exe"};
  // Browsers outside, roots inside: Chrome in the user's own folder is preferred to Edge in
  // Program Files.
  for (const char* browser : browsers) {
    for (const std::string& root : roots) {
      // Without its root the candidate would no longer name an install folder.
      if (root.empty()) continue;
      std::string candidate = util::JoinPath(root, browser);
      if (IsExecutableFile(candidate)) return candidate;
    }
  }
  tried->push_back("neither Google Chrome nor Microsoft Edge is installed in Program Files, "
                   "Program Files (x86) or the user's local application data");
  return "";
}

const char* InstallBrowserHint() {
  return "install Google Chrome, or set chromium_path in config.yaml to your Chrome or Edge, such as "
         "C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe";
}

}  // namespace marbek::browser
