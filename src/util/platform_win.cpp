// The platform interface on Windows.

#include <direct.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include <atomic>
#include <mutex>
#include <cerrno>
#include <cstdlib>
#include <thread>

#include "util/error.h"
#include "util/files.h"
#include "util/platform.h"
#include "util/win.h"

#include <shellapi.h>

namespace marbek::util {

namespace {

std::atomic<bool> g_interrupted{false};
std::mutex g_scope_mu;
std::atomic<int> g_scopes{0};  // changed under g_scope_mu

// Runs on a thread of its own. Closing the console window or logging off still end the
// process (the browser's job object ends the browser with it).
BOOL WINAPI OnConsoleInterrupt(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
  if (g_interrupted.exchange(true)) ExitProcess(130);  // the second Ctrl-C does not wait
  return TRUE;
}

std::mutex g_leave_mu;
std::vector<std::wstring> g_leave;  // removed, last first, by a Ctrl-C outside every scope

// Installed at start-up, below the handler of the scopes: a step that does not save as it
// goes ends at once, and never with status 0.
BOOL WINAPI OnConsoleInterruptOutsideSteps(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
  {
    std::lock_guard<std::mutex> lock(g_leave_mu);
    for (auto it = g_leave.rbegin(); it != g_leave.rend(); ++it) {
      if (_wrmdir(it->c_str()) != 0) break;
    }
  }
  std::fputs("\nInterrupted\n", stderr);
  std::fflush(stderr);
  ExitProcess(130);
}

}  // namespace

void RemoveOnInterrupt(const std::vector<std::string>& dirs) {
  std::lock_guard<std::mutex> lock(g_leave_mu);
  g_leave.clear();
  for (const auto& d : dirs) g_leave.push_back(Widen(d));
}

InterruptScope::InterruptScope() {
  std::lock_guard<std::mutex> lock(g_scope_mu);
  if (g_scopes++ == 0) SetConsoleCtrlHandler(OnConsoleInterrupt, TRUE);
}

InterruptScope::~InterruptScope() {
  std::lock_guard<std::mutex> lock(g_scope_mu);
  if (--g_scopes == 0) SetConsoleCtrlHandler(OnConsoleInterrupt, FALSE);
}

bool InterruptScopeActive() { return g_scopes.load() > 0; }

bool Interrupted() { return g_interrupted.load(); }

void SetInterrupted(bool interrupted) { g_interrupted = interrupted; }

std::wstring Widen(std::string_view utf8) {
  if (utf8.empty()) return L"";
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string Narrow(std::wstring_view utf16) {
  if (utf16.empty()) return "";
  int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::string WinErrorText(DWORD code) {
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                           reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text = n > 0 ? Narrow(std::wstring_view(buf, n)) : "error " + std::to_string(code);
  LocalFree(buf);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

std::filesystem::path FsPath(std::string_view utf8) { return std::filesystem::path(Widen(utf8)); }

std::string PathText(const std::filesystem::path& path) { return Narrow(path.native()); }

bool StdoutIsLiveTerminal() {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (out == INVALID_HANDLE_VALUE || out == nullptr || !GetConsoleMode(out, &mode)) return false;
  return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
         SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

std::tm UtcTime(std::time_t t) {
  std::tm tm{};
  gmtime_s(&tm, &t);
  return tm;
}

std::tm LocalTime(std::time_t t) {
  std::tm tm{};
  localtime_s(&tm, &t);
  return tm;
}

// The local clock reading taken as if it were UTC, minus the moment itself.
long UtcOffsetSeconds(std::time_t t) {
  std::tm local = LocalTime(t);
  return static_cast<long>(_mkgmtime(&local) - t);
}

void SetEnvDefault(const std::string& name, const std::string& value) {
  std::wstring wname = Widen(name);
  if (_wgetenv(wname.c_str()) != nullptr) return;
  _wputenv_s(wname.c_str(), Widen(value).c_str());
  // The narrow copy of the environment that getenv reads is kept by the C runtime in step.
}

std::vector<std::string> StartProcess(int, char**) {
  SetConsoleCtrlHandler(OnConsoleInterruptOutsideSteps, TRUE);
  SetConsoleOutputCP(CP_UTF8);
  SetConsoleCP(CP_UTF8);
  // Our lines end in "\n" as on Linux; the console shows them alike, and files and pipes get
  // the same bytes on both systems.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  int n = 0;
  wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &n);
  std::vector<std::string> args;
  for (int i = 0; i < n; ++i) args.push_back(Narrow(wargv[i]));
  LocalFree(wargv);
  for (auto& arg : args) {
    if (arg == "/?") arg = "--help";  // the help switch of Windows programs
  }
  return ExpandWildcards(args);  // the shells of Windows leave "*.xlsx" to the program
}

// The folder inherits the user's own access rules; Windows has no mode bits to narrow them.
bool MakeNewPrivateDir(const std::string& path) {
  if (_wmkdir(Widen(path).c_str()) == 0) return true;
  if (errno == EEXIST) return false;
  throw Error(SystemErrorText("mkdir", path, errno));
}

int MakeOneDir(const std::string& path, unsigned) {
  return _wmkdir(Widen(path).c_str()) == 0 ? 0 : errno;
}

bool RemoveEmptyDir(const std::string& path) { return _wrmdir(Widen(path).c_str()) == 0; }

void RemoveTree(const std::string& path) {
  std::filesystem::path p = FsPath(path);
  for (int attempt = 0; attempt < 20; ++attempt) {
    std::error_code ec;
    std::filesystem::remove_all(p, ec);
    if (!ec && !std::filesystem::exists(p, ec)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
}

}  // namespace marbek::util
