#pragma once
// Helpers for tests that drive the real Chromium.

#include <string>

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

// Kills (SIGKILL) every browser main process whose profile lies below `dir`; returns how many.
int KillBrowsersUnder(const std::string& dir);

// Number of entries in a directory (0 when it does not exist).
int CountEntries(const std::string& dir);

}  // namespace marbek::testing
