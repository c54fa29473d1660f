// The platform interface on Windows.

#include <direct.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "util/error.h"
#include "util/files.h"
#include "util/platform.h"
#include "util/win.h"

#include <shellapi.h>

namespace marbek::util {

namespace {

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

// mimalloc hands back what it no longer uses by itself.
void ReturnFreedMemory() {}

void RemoveOnInterrupt(const std::vector<std::string>& dirs) {
  std::lock_guard<std::mutex> lock(g_leave_mu);
  g_leave.clear();
  for (const auto& d : dirs) g_leave.push_back(WidePath(d));
}

namespace {

// One argument quoted as CommandLineToArgvW and the C runtime read it.
std::wstring Quote(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

}  // namespace

std::wstring CommandLine(const std::string& executable, const std::vector<std::string>& args) {
  std::wstring line = Quote(Widen(executable));
  for (const auto& a : args) line += L" " + Quote(Widen(a));
  return line;
}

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

std::wstring WidePath(std::string_view utf8) {
  // CreateDirectoryW stops at 248 characters (room for an 8.3 name), the other calls at 260.
  constexpr size_t kClassicLimit = 248;
  std::wstring wide = Widen(utf8);
  if (wide.rfind(L"\\\\?\\", 0) == 0) return wide;
  DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (n == 0) return wide;
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
  full.resize(n);
  if (full.size() < kClassicLimit) return wide;
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

std::filesystem::path FsPath(std::string_view utf8) { return std::filesystem::path(WidePath(utf8)); }

// Without the \\?\ of WidePath: the text is shown, joined and compared as the seller wrote it.
std::string PathText(const std::filesystem::path& path) {
  std::wstring_view text = path.native();
  if (text.rfind(L"\\\\?\\UNC\\", 0) == 0) return "\\\\" + Narrow(text.substr(8));
  if (text.rfind(L"\\\\?\\", 0) == 0) return Narrow(text.substr(4));
  return Narrow(text);
}

bool StdoutIsLiveTerminal() {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (out == INVALID_HANDLE_VALUE || out == nullptr || !GetConsoleMode(out, &mode)) return false;
  return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
         SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

bool StderrIsTerminal() {
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  return err != INVALID_HANDLE_VALUE && err != nullptr && GetConsoleMode(err, &mode) != 0;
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

bool OpenWithDefaultProgram(const std::string& path) {
  HINSTANCE done = ShellExecuteW(nullptr, L"open", WidePath(path).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  return reinterpret_cast<INT_PTR>(done) > 32;  // ShellExecute's way of saying it worked
}

bool OwnConsoleWindow() {
  DWORD programs[2];
  DWORD n = GetConsoleProcessList(programs, 2);
  DWORD mode = 0;
  bool input_is_console = GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
  return detail::KeepWindowOpen(n, input_is_console);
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

void RemoveTree(const std::string& path) {
  std::filesystem::path p = FsPath(path);
  for (int attempt = 0; attempt < 20; ++attempt) {
    std::error_code ec;
    std::filesystem::remove_all(p, ec);
    if (!ec && !Exists(path)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
}

// The folder held open. A writer opens it to read and add entries, sharing everything; the
// remover opens it to read only and shares reading and deletion, not writing: so each fails
// while the other holds the folder (a writer does not wait: Windows has no waiting form of
// this), while the remover itself can still list and delete what is inside. Sharing nothing
// but deletion made the remover's own listing of the folder fail, and `clean` removed nothing.
DirLock::DirLock(const std::string& dir, Mode mode) {
  bool writing = mode == Mode::kWriting;
  DWORD access = writing ? FILE_LIST_DIRECTORY | FILE_ADD_FILE : FILE_LIST_DIRECTORY;
  DWORD share = writing ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE : FILE_SHARE_READ | FILE_SHARE_DELETE;
  HANDLE h =
      CreateFileW(WidePath(dir).c_str(), access, share, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    if (code == ERROR_SHARING_VIOLATION) {
      error_ = EBUSY;
    } else if (code == ERROR_ACCESS_DENIED) {
      error_ = EACCES;
    } else {
      error_ = ENOENT;
    }
    return;
  }
  handle_ = reinterpret_cast<intptr_t>(h);
}

DirLock::~DirLock() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

}  // namespace marbek::util
