#include "browser/chromium_support.h"

#include <signal.h>
#include <sys/types.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace marbek::testing {

namespace fs = std::filesystem;

BrowserTestEnv::BrowserTestEnv(const std::string& tmp) {
  if (const char* t = std::getenv("TMPDIR")) {
    had_tmpdir_ = true;
    old_tmpdir_ = t;
  }
  setenv("TMPDIR", tmp.c_str(), 1);
  setenv("CHROMIUM_NO_SANDBOX", "1", 1);
}

BrowserTestEnv::~BrowserTestEnv() {
  if (had_tmpdir_) {
    setenv("TMPDIR", old_tmpdir_.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
}

int KillBrowsersUnder(const std::string& dir) {
  int killed = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream f(entry.path() / "cmdline", std::ios::binary);
    std::string cmdline((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    bool main_process = cmdline.find("--remote-debugging-pipe") != std::string::npos &&
                        cmdline.find("--type=") == std::string::npos;
    if (main_process && cmdline.find("--user-data-dir=" + dir) != std::string::npos) {
      if (kill(static_cast<pid_t>(std::stol(name)), SIGKILL) == 0) ++killed;
    }
  }
  return killed;
}

int CountEntries(const std::string& dir) {
  std::error_code ec;
  int n = 0;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); ++it) ++n;
  return n;
}

}  // namespace marbek::testing
