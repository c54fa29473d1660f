// The test helpers of cli_runner.h on Windows (the suite runs under Wine there).

#include "support/cli_runner.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "util/platform.h"
#include "util/win.h"

namespace marbek::testing {

namespace fs = std::filesystem;

namespace {

// The environment block: ours with the options applied, sorted as Windows wants it.
std::wstring EnvironmentBlock(const CliOptions& options) {
  // The map replaces any inherited value for a name and drops removed ones before the block is
  // rebuilt from it.
  std::map<std::wstring, std::wstring> env;
  wchar_t* block = GetEnvironmentStringsW();
  // The system block is a run of NUL-ended strings closed by an empty one, so a step of length
  // plus one lands on the next entry.
  for (wchar_t* e = block; *e != L'\0'; e += wcslen(e) + 1) {
    std::wstring kv = e;
    // The search starts at 1 because Windows keeps per-drive directories under names that begin
    // with an equals sign: "=C:=C:\dir" must split into "=C:" and "C:\dir".
    size_t eq = kv.find(L'=', 1);
    if (eq != std::wstring::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  FreeEnvironmentStringsW(block);
  // Removals come before additions, so a name given in both lists ends up set.
  for (const auto& name : options.unset_env) env.erase(util::Widen(name));
  for (const auto& [k, v] : options.env) env[util::Widen(k)] = util::Widen(v);
  std::wstring out;
  // A=1 and B=2 become "A=1", NUL, "B=2", NUL, and the last NUL closes the block.
  for (const auto& [k, v] : env) out += k + L"=" + v + L'\0';
  return out + L'\0';
}

// Reads until the pipe breaks, which happens once the last handle to its write end is closed.
void Drain(HANDLE h, std::string* into) {
  char buf[65536];
  DWORD n = 0;
  while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) into->append(buf, n);
}

}  // namespace

CliResult RunCli(const std::vector<std::string>& args, const CliOptions& options) {
  std::string binary = options.binary.empty() ? MARBEK_BINARY : options.binary;
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE out_r, out_w, err_r, err_w, in_r, in_w;
  if (!CreatePipe(&out_r, &out_w, &sa, 0) || !CreatePipe(&err_r, &err_w, &sa, 0) || !CreatePipe(&in_r, &in_w, &sa, 0)) {
    throw std::runtime_error("CreatePipe");
  }
  // The pipes were made inheritable at both ends. Our ends must not reach the child: holding in_w
  // itself, it would never see the end of its own input.
  for (HANDLE h : {out_r, err_r, in_w}) SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
  std::wstring line = util::CommandLine(binary, args);
  std::wstring env = EnvironmentBlock(options);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in_r;
  si.hStdOutput = out_w;
  si.hStdError = err_w;
  PROCESS_INFORMATION pi{};
  std::wstring cwd = util::Widen(options.cwd);
  // CreateProcessW may write into the command line, so it gets a mutable buffer. Inheritance must
  // be on for the three standard handles to work.
  BOOL ok = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT, env.data(),
                           cwd.c_str(), &si, &pi);
  // The child has its own copies now. If ours stayed open, the Drain threads would never see the
  // end of the output.
  CloseHandle(out_w);
  CloseHandle(err_w);
  CloseHandle(in_r);
  if (!ok) {
    for (HANDLE h : {out_r, err_r, in_w}) CloseHandle(h);
    throw std::runtime_error("CreateProcess " + binary + ": " + util::WinErrorText(GetLastError()));
  }
  CliResult result;
  // Both readers start before any input is written. Otherwise a child blocked on a full output
  // pipe would stop reading, and our WriteFile would block too.
  std::thread out([&] { Drain(out_r, &result.out); });
  std::thread err([&] { Drain(err_r, &result.err); });
  DWORD written = 0;
  if (!options.stdin_text.empty()) {
    WriteFile(in_w, options.stdin_text.data(), static_cast<DWORD>(options.stdin_text.size()), &written, nullptr);
  }
  // Gives the child end of file on its input, also when there was no text to send.
  CloseHandle(in_w);
  // After the joins both strings are complete and no thread touches result any more.
  out.join();
  err.join();
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  // Crash codes come out negative: 0xC0000005 becomes -1073741819.
  result.status = static_cast<int>(code);
  for (HANDLE h : {out_r, err_r, pi.hProcess, pi.hThread}) CloseHandle(h);
  return result;
}

TempDir::TempDir() {
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = "marbek-test-";
    // sizeof counts the closing NUL, so 37 - 1 leaves the 36 usable characters.
    for (int i = 0; i < 6; ++i) name += kChars[rd() % (sizeof kChars - 1)];
    std::string dir = util::PathText(fs::temp_directory_path());
    // Paths handed to tests use forward slashes only, whatever form the system's temporary
    // directory has.
    for (char& c : dir) {
      if (c == '\\') c = '/';
    }
    if (dir.back() != '/') dir += '/';
    dir += name;
    if (util::MakeNewPrivateDir(dir)) {
      path_ = dir;
      return;
    }
  }
  throw std::runtime_error("no free temporary directory name");
}

TempDir::~TempDir() { util::RemoveTree(path_); }

std::string TempDir::Write(const std::string& rel, const std::string& content) const {
  // Binary mode keeps line ends as given, and parent directories are made first, so rel may be
  // nested.
  fs::path p = util::FsPath(Path(rel));
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary);
  f << content;
  return Path(rel);
}

// A file that cannot be opened reads as an empty string.
std::string TempDir::Read(const std::string& rel) const {
  std::ifstream f(util::FsPath(Path(rel)), std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Counts files as well as directories. The result is empty when there are no entries, more than
// one, or dir cannot be opened.
std::string OnlySubdir(const std::string& dir) {
  std::string found;
  int count = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(util::FsPath(dir), ec)) {
    found = dir + "/" + util::PathText(e.path().filename());
    ++count;
  }
  return count == 1 ? found : "";
}

}  // namespace marbek::testing
