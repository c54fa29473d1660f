// A stand-in for Chromium on Windows, for the tests of our launch under Wine. It checks that
// the pipes named by --remote-debugging-io-pipes are also its descriptors 3 and 4, then reads
// NUL-terminated commands from descriptor 3 and answers each on descriptor 4, as Chromium's
// --remote-debugging-pipe does. Browser.close ends it.
//
// Environment: FAKE_BROWSER_LOG, a file that gets the arguments and what was checked;
// FAKE_BROWSER_EXIT, an exit status to end with at once; FAKE_BROWSER_HELPER set: start a
// copy of itself that only sleeps (a helper process) and log its process id.

#include <io.h>
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

FILE* g_log = nullptr;

void Log(const std::string& line) {
  if (g_log == nullptr) return;
  std::fprintf(g_log, "%s\n", line.c_str());
  std::fflush(g_log);
}

std::string Narrow(const wchar_t* w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n - 1 : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, -1, out.data(), n, nullptr, nullptr);
  return out;
}

// The value of "key": in a flat JSON message, as raw text (number or quoted string).
std::string Field(const std::string& msg, const std::string& key) {
  size_t at = msg.find("\"" + key + "\":");
  if (at == std::string::npos) return "";
  at += key.size() + 3;
  if (msg[at] == '"') return msg.substr(at + 1, msg.find('"', at + 1) - at - 1);
  size_t end = msg.find_first_of(",}", at);
  return msg.substr(at, end - at);
}

std::string Result(const std::string& method) {
  if (method == "Browser.getVersion") return R"({"product":"FakeBrowser/1.0"})";
  if (method == "Target.createTarget") return R"({"targetId":"T1"})";
  if (method == "Target.attachToTarget") return R"({"sessionId":"S1"})";
  return "{}";
}

void StartHelper() {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring line = L"\"" + std::wstring(self) + L"\" --helper";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  SetEnvironmentVariableW(L"FAKE_BROWSER_HELPER", nullptr);
  SetEnvironmentVariableW(L"FAKE_BROWSER_LOG", nullptr);
  if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    Log("helper " + std::to_string(pi.dwProcessId));
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argc > 1 && std::wstring(argv[1]) == L"--helper") {
    Sleep(INFINITE);
    return 0;
  }
  if (const char* path = std::getenv("FAKE_BROWSER_LOG")) g_log = std::fopen(path, "ab");
  std::string pipes;
  for (int i = 1; i < argc; ++i) {
    std::string arg = Narrow(argv[i]);
    Log("arg " + arg);
    if (arg.rfind("--remote-debugging-io-pipes=", 0) == 0) pipes = arg.substr(28);
  }
  if (const char* code = std::getenv("FAKE_BROWSER_EXIT")) return std::atoi(code);
  std::string fds = std::to_string(static_cast<unsigned long long>(_get_osfhandle(3))) + "," +
                    std::to_string(static_cast<unsigned long long>(_get_osfhandle(4)));
  Log(fds == pipes ? "descriptors 3 and 4 are the named pipes" : "descriptors " + fds + " differ from " + pipes);
  if (std::getenv("FAKE_BROWSER_HELPER") != nullptr) StartHelper();

  std::string buffer;
  char chunk[4096];
  for (;;) {
    int n = _read(3, chunk, sizeof chunk);
    if (n <= 0) return 0;  // the other side has gone: end, as Chromium does
    buffer.append(chunk, static_cast<size_t>(n));
    for (size_t nul; (nul = buffer.find('\0')) != std::string::npos;) {
      std::string msg = buffer.substr(0, nul);
      buffer.erase(0, nul + 1);
      std::string method = Field(msg, "method");
      Log("command " + method);
      std::string answer = "{\"id\":" + Field(msg, "id") + ",\"result\":" + Result(method) + "}";
      answer.push_back('\0');
      _write(4, answer.data(), static_cast<unsigned>(answer.size()));
      if (method == "Browser.close") return 0;
    }
  }
}
