// Linux only: drives Debian's Chromium.
#include "browser/chromium_support.h"

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace marbek::testing {

namespace fs = std::filesystem;

namespace {

// Reads a whole /proc file. One that cannot be opened gives an empty string, so a process that has
// just vanished is no error: Zombie() then answers true, ParentOf() 0 and EnvironmentOf() no
// entries. The NUL bytes in cmdline and environ stay in the string.
std::string ReadProc(int pid, const char* what) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/" + what, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// A process that has ended but not been reaped holds nothing any more.
bool Zombie(int pid) {
  std::string stat = ReadProc(pid, "stat");
  // The program name stands in parentheses and may hold spaces or ')' itself, so the state letter
  // is looked for after the last one: "42 (a) b) Z 1" gives " Z".
  size_t paren = stat.rfind(')');
  return paren == std::string::npos || stat.compare(paren + 1, 2, " Z") == 0;
}

int ParentOf(int pid) {
  std::string status = ReadProc(pid, "status");
  size_t at = status.find("\nPPid:");
  // The 6 skips "\nPPid:"; atoi passes over the blank after it.
  return at == std::string::npos ? 0 : std::atoi(status.c_str() + at + 6);
}

}  // namespace

BrowserTestEnv::BrowserTestEnv(const std::string& tmp) {
  // The value is copied before setenv below, which may invalidate the pointer from getenv.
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

std::vector<int> BrowsersUnder(const std::string& dir) {
  std::vector<int> pids;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    int pid = std::stoi(name);
    std::string cmdline = ReadProc(pid, "cmdline");
    // Chromium's child processes carry --type=, the main process does not.
    bool main_process = cmdline.find("--remote-debugging-pipe") != std::string::npos &&
                        cmdline.find("--type=") == std::string::npos;
    // The path is matched from its start, so a profile in a subfolder of `dir` counts too.
    if (main_process && cmdline.find("--user-data-dir=" + dir) != std::string::npos && !Zombie(pid)) {
      pids.push_back(pid);
    }
  }
  return pids;
}

int KillBrowsersUnder(const std::string& dir) {
  int killed = 0;
  for (int pid : BrowsersUnder(dir)) killed += kill(pid, SIGKILL) == 0 ? 1 : 0;
  return killed;
}

int KillBrowserOwnersUnder(const std::string& dir) {
  int killed = 0;
  for (int pid : BrowsersUnder(dir)) {
    int owner = ParentOf(pid);
    // 0 means the parent is unknown, and kill(0) would signal this test's own process group; 1 is
    // init, which may adopt orphans.
    if (owner > 1 && owner != getpid()) killed += kill(owner, SIGKILL) == 0 ? 1 : 0;
  }
  return killed;
}

bool WaitUntilNoBrowserUnder(const std::string& dir) {
  for (int i = 0; i < 400; ++i) {
    if (BrowsersUnder(dir).empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

std::vector<std::string> EnvironmentOf(int pid) {
  std::string all = ReadProc(pid, "environ");
  std::vector<std::string> entries;
  for (size_t start = 0, end; start < all.size(); start = end + 1) {
    // For "A=1\0B=2\0" the ends are 3 and 7; start then becomes 8, the size, and the loop stops
    // without an empty last entry.
    end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    entries.push_back(all.substr(start, end - start));
  }
  return entries;
}

int CountEntries(const std::string& dir) {
  std::error_code ec;
  int n = 0;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); ++it) ++n;
  return n;
}

}  // namespace marbek::testing
