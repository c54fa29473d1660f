// Where a browser is found on Linux.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "browser/places.h"
#include "util/error.h"
#include "util/files.h"

namespace marbek::browser {

namespace {

// Finds an installed browser by trying the known names in order of preference against the folders
// on the PATH. A hit passes through RealBinary, which may swap a wrapper script for the binary
// behind it; a miss adds one line to `tried` and returns an empty string. An unset variable reads
// as empty, so without a PATH nothing is found.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? "" : v;
}

std::string SearchPath(const std::string& name) {
  std::stringstream dirs(Env("PATH"));
  for (std::string dir; std::getline(dirs, dir, ':');) {
    // An empty PATH entry, which a shell takes as the current folder, is skipped.
    if (dir.empty()) continue;
    std::string candidate = util::JoinPath(dir, name);
    if (IsExecutableFile(candidate)) return candidate;
  }
  return "";
}

// Debian's /usr/bin/chromium is a shell script that adds flags of its own and complains on
// standard error; the binary it runs sits in /usr/lib/chromium.
std::string RealBinary(const std::string& path, const std::string& name) {
  std::string head;
  try {
    head = util::ReadFile(path).substr(0, 2);
  } catch (const Error&) {
    return path;
  }
  // For chromium this is /usr/lib/chromium/chromium; if it cannot be run, the script is returned
  // after all.
  std::string real = util::JoinPath("/usr/lib", name, name);
  return head == "#!" && IsExecutableFile(real) ? real : path;
}

}  // namespace

const char* SnapshotPlatform() { return "Linux_x64"; }
const char* SnapshotExecutable() { return "chrome-linux/chrome"; }

bool IsExecutableFile(const std::string& path) {
  struct stat st{};
  // stat follows symbolic links, so a link to a browser counts; folders often carry the execute
  // bit too, hence the type check.
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string FindInstalledBrowser(std::vector<std::string>* tried) {
  // The name decides before the folder: chromium in the last PATH folder wins over google-chrome
  // in the first.
  for (const char* name : {"chromium", "chromium-browser", "google-chrome"}) {
    std::string found = SearchPath(name);
    if (!found.empty()) return RealBinary(found, name);
  }
  tried->push_back("none of chromium, chromium-browser, google-chrome is on the PATH");
  return "";
}

const char* InstallBrowserHint() {
  return "install Chromium (apt-get install chromium) or Google Chrome, or set chromium_path in config.yaml to the "
         "browser";
}

}  // namespace marbek::browser
