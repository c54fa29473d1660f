#pragma once
// Helpers for tests that drive the real Chromium.

#include <string>
#include <vector>

namespace marbek::testing {

// Sets CHROMIUM_NO_SANDBOX=1 (the tests run as root, where Chromium refuses its sandbox) and
// points TMPDIR at `tmp`, so the browser's profile directories land below it; restores both.
class BrowserTestEnv {
 public:
  explicit BrowserTestEnv(const std::string& tmp);
  ~BrowserTestEnv();
  BrowserTestEnv(const BrowserTestEnv&) = delete;
  BrowserTestEnv& operator=(const BrowserTestEnv&) = delete;

 private:
  std::string old_tmpdir_;
  bool had_tmpdir_ = false;
};

// Process ids of the running browser main processes whose profile lies below `dir`.
std::vector<int> BrowsersUnder(const std::string& dir);

// Kills (SIGKILL) every browser main process whose profile lies below `dir`; returns how many.
int KillBrowsersUnder(const std::string& dir);

// Kills (SIGKILL) the processes that started the browsers below `dir` (never this test
// process); returns how many.
int KillBrowserOwnersUnder(const std::string& dir);

// Waits until no browser runs below `dir` any more; false when one still does after 20 s.
bool WaitUntilNoBrowserUnder(const std::string& dir);

// The environment a process started with, one NAME=value entry each.
std::vector<std::string> EnvironmentOf(int pid);

// Number of entries in a directory (0 when it does not exist).
int CountEntries(const std::string& dir);

}  // namespace marbek::testing
