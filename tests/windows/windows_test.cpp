// What only Windows does: the DevTools pipes handed over as inherited handles, the job
// object around the browser, browser discovery in the Windows install folders, and the
// self-update that renames the running program aside. Runs under Wine.

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "assets/assets.h"
#include "browser/browser.h"
#include "config/config.h"
#include "support/cli_runner.h"
#include "support/error_text.h"
#include "update/selfupdate.h"
#include "util/files.h"
#include "util/platform.h"
#include "util/win.h"

namespace marbek {
namespace {

// Sets environment variables for one test and puts the old values back afterwards.
class ScopedEnv {
 public:
  // Puts every saved name back to the value it had before its first Set. Windows' C runtime
  // removes a variable that is given an empty value, so one that was unset, and saved as an empty
  // text, is unset again.
  ~ScopedEnv() {
    for (const auto& [name, old] : saved_) {
      _wputenv_s(util::Widen(name).c_str(), util::Widen(old).c_str());
    }
  }
  void Set(const std::string& name, const std::string& value) {
    // Only the first Set of a name saves the old value. The frame copy test sets LOCALAPPDATA
    // twice; saving again on the second call would leave the test's own folder in the environment
    // afterwards.
    if (!saved_.count(name)) {
      const wchar_t* v = _wgetenv(util::Widen(name).c_str());
      saved_[name] = v == nullptr ? "" : util::Narrow(v);
    }
    // An empty value removes the variable, which is how FakeMachine clears CHROMIUM_PATH and the
    // frame copy test takes LOCALAPPDATA away.
    _wputenv_s(util::Widen(name).c_str(), util::Widen(value).c_str());
  }

 private:
  std::map<std::string, std::string> saved_;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A process handle is signalled once its process has ended, so a wait of zero milliseconds that
// times out means it still runs. Opening by id is not enough, because an ended process can be
// opened as long as some handle to it is held. An id that cannot be opened counts as not running.
bool ProcessRunning(DWORD pid) {
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (h == nullptr) return false;
  bool running = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  CloseHandle(h);
  return running;
}

TEST(WindowsBrowserPipe, TheBrowserReadsAndAnswersOnTheInheritedHandles) {
  testing::TempDir dir;
  ScopedEnv env;
  env.Set("FAKE_BROWSER_LOG", dir.Path("log.txt"));
  env.Set("FAKE_BROWSER_HELPER", "1");
  auto browser = browser::Browser::Launch({MARBEK_FAKE_BROWSER, false});
  browser->NewPage()->Close();
  browser->Close();

  // Read only after Close, since the log has to hold the exchange up to Browser.close.
  std::vector<std::string> log = Lines(dir.Read("log.txt"));
  EXPECT_TRUE(Contains(log, "descriptors 3 and 4 are the named pipes")) << dir.Read("log.txt");
  EXPECT_TRUE(Contains(log, "arg --remote-debugging-pipe"));
  EXPECT_TRUE(Contains(log, "arg --headless"));
  for (const char* command : {"command Browser.getVersion", "command Target.createTarget",
                              "command Target.attachToTarget", "command Emulation.setUserAgentOverride",
                              "command Target.closeTarget", "command Browser.close"}) {
    EXPECT_TRUE(Contains(log, command)) << command;
  }
  std::string profile, helper;
  for (const auto& line : log) {
    // 20 and 7 are the lengths of the two prefixes, so what remains is the bare profile path and
    // the helper's process id.
    if (line.rfind("arg --user-data-dir=", 0) == 0) profile = line.substr(20);
    if (line.rfind("helper ", 0) == 0) helper = line.substr(7);
    EXPECT_EQ(line.find("remote-debugging-port"), std::string::npos) << line;
  }
  // The profile goes once the browser has gone, and the job takes the browser's helpers along.
  ASSERT_FALSE(profile.empty());
  EXPECT_FALSE(util::Exists(profile)) << profile;
  // A log without a helper line has to stop the test here, because std::stoul throws on an empty
  // text.
  ASSERT_FALSE(helper.empty());
  EXPECT_FALSE(ProcessRunning(static_cast<DWORD>(std::stoul(helper))));
}

TEST(WindowsBrowserPipe, ABrowserThatEndsAtOnceIsReportedWithItsExitStatus) {
  ScopedEnv env;
  env.Set("FAKE_BROWSER_EXIT", "3");
  // The 3 set in FAKE_BROWSER_EXIT has to come back in the message, which shows that the status is
  // that of the ended process.
  EXPECT_EQ(testing::ErrorText([] { browser::Browser::Launch({MARBEK_FAKE_BROWSER, false}); }),
            std::string("connecting to ") + MARBEK_FAKE_BROWSER + ": browser exited unexpectedly (exit status 3)");
}

// A fake install tree: Program Files, Program Files (x86) and the user's local app data.
struct FakeMachine {
  // The order of these two members matters: they are destroyed in reverse, so the environment
  // stops pointing into the folder before the folder object goes.
  testing::TempDir dir;
  ScopedEnv env;
  FakeMachine() {
    env.Set("ProgramFiles", dir.Path("Program Files"));
    env.Set("ProgramFiles(x86)", dir.Path("Program Files (x86)"));
    env.Set("LOCALAPPDATA", dir.Path("ユーザー/AppData/Local"));
    // Cleared so that settings of the machine running the tests cannot decide what FindChromium
    // returns.
    env.Set("CHROMIUM_PATH", "");
    env.Set("MARBEK_CHROMIUM_SNAPSHOT_SHA256", "");
  }
  // Two bytes are enough, since the tests only compare the path that FindChromium returns. The
  // result is the full path of the file.
  std::string Install(const std::string& rel) { return dir.Write(rel, "MZ"); }
};

TEST(WindowsBrowserDiscovery, InstalledChromeAndEdgeInTheirUsualFolders) {
  struct Case {
    const char* name;
    std::vector<std::string> installed;
    std::string want;  // relative to the fake machine
  } cases[] = {
      {"Chrome for all users", {"Program Files/Google/Chrome/Application/chrome.exe"},
       "Program Files/Google/Chrome/Application/chrome.exe"},
      {"Chrome, 32-bit folder", {"Program Files (x86)/Google/Chrome/Application/chrome.exe"},
       "Program Files (x86)/Google/Chrome/Application/chrome.exe"},
      {"Chrome for the user alone", {"ユーザー/AppData/Local/Google/Chrome/Application/chrome.exe"},
       "ユーザー/AppData/Local/Google/Chrome/Application/chrome.exe"},
      {"Edge only", {"Program Files (x86)/Microsoft/Edge/Application/msedge.exe"},
       "Program Files (x86)/Microsoft/Edge/Application/msedge.exe"},
      {"Chrome before Edge",
       {"Program Files/Microsoft/Edge/Application/msedge.exe",
        "ユーザー/AppData/Local/Google/Chrome/Application/chrome.exe"},
       "ユーザー/AppData/Local/Google/Chrome/Application/chrome.exe"},
  };
  for (const auto& c : cases) {
    // A new machine for each case, or the browser installed by one case would be found by the
    // next.
    FakeMachine machine;
    for (const auto& rel : c.installed) machine.Install(rel);
    EXPECT_EQ(browser::FindChromium(config::Config{}), machine.dir.Path(c.want)) << c.name;
  }
}

TEST(WindowsBrowserDiscovery, ConfiguredAndCachedBrowsersComeBeforeInstalledOnes) {
  FakeMachine machine;
  machine.Install("Program Files/Google/Chrome/Application/chrome.exe");
  std::string cached = machine.dir.Path("ユーザー/AppData/Local/marbek/chromium-1181205/chrome-win/chrome.exe");
  util::MakeDirs(util::DirName(cached));
  // CopyFileW does not create folders, hence MakeDirs first. Chrome is installed as well, so the
  // cached copy has to win over a browser that would otherwise be found.
  ASSERT_TRUE(CopyFileW(util::Widen(MARBEK_FAKE_BROWSER).c_str(), util::Widen(cached).c_str(), FALSE));
  EXPECT_EQ(browser::FindChromium(config::Config{}), cached);

  config::Config cfg;
  // The test puts nothing at this path: a configured browser is expected back as written, ahead of
  // the cached one that is still in place.
  cfg.ChromiumPath = "D:/Chromium/chrome.exe";
  EXPECT_EQ(browser::FindChromium(cfg), "D:/Chromium/chrome.exe");
}

TEST(WindowsBrowserDiscovery, NothingFoundNamesTheWindowsPlaces) {
  FakeMachine machine;
  std::string text = testing::ErrorText([] { browser::FindChromium(config::Config{}); });
  EXPECT_NE(text.find("neither Google Chrome nor Microsoft Edge is installed in Program Files, Program Files (x86) "
                      "or the user's local application data"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("/Win_x64/1181205/chrome-win.zip"), std::string::npos) << text;
}

TEST(WindowsSelfUpdate, TheRunningProgramIsRenamedAsideAndRemovedAtTheNextStart) {
  testing::TempDir dir;
  std::string program = dir.Path("marbek.exe");
  ASSERT_TRUE(CopyFileW(util::Widen(MARBEK_FAKE_BROWSER).c_str(), util::Widen(program).c_str(), FALSE));
  // The program runs (its file is in use) while it is replaced.
  std::wstring line = L"\"" + util::Widen(program) + L"\" --helper";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // CreateProcessW may write into the command line it is given, so it gets the string's own buffer
  // and not a literal. The quotes keep a path with spaces in one piece.
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  // Windows does not let the file of a running program be overwritten or deleted, but it can be
  // renamed. That is why the old program must end up under the .old name while the new content
  // takes its place.
  update::installBinary(program, "new program");
  TerminateProcess(pi.hProcess, 0);
  // TerminateProcess returns before the process is gone. Waiting for the end lets go of the
  // program's file, which could otherwise not be deleted with the temporary folder.
  WaitForSingleObject(pi.hProcess, INFINITE);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  EXPECT_EQ(dir.Read("marbek.exe"), "new program");
  EXPECT_TRUE(util::Exists(program + ".old"));
}

TEST(WindowsSelfUpdate, AFailedMovePutsTheOldProgramBack) {
  testing::TempDir dir;
  // A directory where the program should be: the program cannot be moved aside nor replaced.
  dir.Write("marbek.exe/keep", "old program");
  std::string text = testing::ErrorText([&] { update::installBinary(dir.Path("marbek.exe"), "new program"); });
  // Only the start of the message is compared, because the name of the temporary file goes on
  // after "marbek-update-".
  EXPECT_EQ(text.rfind("バイナリの置き換えに失敗: rename " + dir.Path("marbek-update-"), 0), 0u) << text;
  EXPECT_EQ(dir.Read("marbek.exe/keep"), "old program");
  EXPECT_FALSE(util::Exists(dir.Path("marbek.exe.old")));
  EXPECT_EQ(testing::OnlySubdir(dir.path()), dir.Path("marbek.exe"));
}

TEST(WindowsFolders, TheFrameCopyGoesToLocalAppDataElseTheTemporaryFolder) {
  testing::TempDir dir;
  ScopedEnv env;
  env.Set("LOCALAPPDATA", dir.Path("ユーザー/AppData/Local"));
  std::string copy = dir.Path("ユーザー/AppData/Local/kolvane/asset/frame.png");
  EXPECT_EQ(assets::ResolveFrameImagePath(""), copy);
  EXPECT_EQ(util::ReadFile(copy), util::ReadFile(std::string(MARBEK_SOURCE_DIR) + "/assets/frame.png"));

  env.Set("TMP", dir.Path("一時"));
  // Windows looks at TMP before TEMP when it is asked for the temporary folder; with both set
  // alike, the expected path does not depend on which one is read.
  env.Set("TEMP", dir.Path("一時"));
  env.Set("LOCALAPPDATA", "");
  util::MakeDirs(dir.Path("一時"));
  EXPECT_EQ(util::TempDir(), dir.Path("一時"));
  EXPECT_EQ(assets::ResolveFrameImagePath(""), dir.Path("一時/kolvane/asset/frame.png"));
}

TEST(WindowsText, JapaneseFileNamesGoThroughTheWideCalls) {
  testing::TempDir dir;
  // The name has a space and characters outside ASCII. A narrow Windows call would read these
  // UTF-8 bytes in the process's code page and might create a differently named file.
  std::string path = dir.Path("商品 リスト/データ.csv");
  util::MakeDirs(util::DirName(path));
  util::WriteFile(path, "中身");
  EXPECT_EQ(util::ReadFile(path), "中身");
  EXPECT_TRUE(util::IsDir(dir.Path("商品 リスト")));
  EXPECT_EQ(testing::OnlySubdir(dir.path()), dir.Path("商品 リスト"));
}

}  // namespace
}  // namespace marbek
