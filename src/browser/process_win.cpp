// The browser's process on Windows. Chromium takes its protocol pipes as inherited handles:
// --remote-debugging-io-pipes=<read>,<write> names them, and the C runtime's table of
// inherited descriptors (STARTUPINFO's lpReserved2) also maps them to descriptors 3 and 4 for
// builds that read those. Only these handles and the NUL device are inherited. A job object
// holds the browser and its helpers and ends them all when it is closed, also when we exit.

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "browser/process.h"
#include "util/error.h"
#include "util/platform.h"
#include "util/win.h"

namespace marbek::browser {

namespace {

struct Handle {
  HANDLE h = nullptr;
  Handle() = default;
  explicit Handle(HANDLE v) : h(v == INVALID_HANDLE_VALUE ? nullptr : v) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& o) noexcept : h(o.h) { o.h = nullptr; }
  Handle& operator=(Handle&& o) noexcept {
    std::swap(h, o.h);
    return *this;
  }
  ~Handle() { Close(); }
  void Close() {
    if (h != nullptr) CloseHandle(h);
    h = nullptr;
  }
};

[[noreturn]] void Fail(const std::string& what) {
  throw Error(fmt::format("{}: {}", what, util::WinErrorText(GetLastError())));
}

// The C runtime's block of inherited descriptors: a count, one flag byte per descriptor,
// then one handle per descriptor. 0 to 2 stay unset (the standard handles are used).
std::vector<unsigned char> DescriptorBlock(HANDLE fd3, HANDLE fd4) {
  constexpr int kCount = 5;
  constexpr unsigned char kOpen = 0x01, kPipe = 0x08;
  std::vector<unsigned char> block(sizeof(int) + kCount * (1 + sizeof(HANDLE)), 0);
  int count = kCount;
  std::memcpy(block.data(), &count, sizeof count);
  unsigned char* flags = block.data() + sizeof(int);
  flags[3] = flags[4] = kOpen | kPipe;
  HANDLE handles[kCount] = {INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE, fd3, fd4};
  std::memcpy(flags + kCount, handles, sizeof handles);
  return block;
}

// Ctrl-C, Ctrl-Break and closing the console window end us by default; the handler first
// ends every running browser with its helpers, then lets the default handling go on. (The
// jobs would end them when we exit anyway; this keeps no browser busy while we wind down.)
// While a step handles Ctrl-C itself (util::InterruptScope), it closes its browser itself:
// Ctrl-C and Ctrl-Break are passed on untouched.
std::mutex g_jobs_mu;
std::set<HANDLE> g_jobs;

BOOL WINAPI OnConsoleControl(DWORD type) {
  if ((type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT) && util::InterruptScopeActive()) return FALSE;
  std::lock_guard<std::mutex> lock(g_jobs_mu);
  for (HANDLE job : g_jobs) TerminateJobObject(job, 1);
  return FALSE;
}

void WatchJob(HANDLE job) {
  static const bool registered = SetConsoleCtrlHandler(OnConsoleControl, TRUE) != 0;
  (void)registered;
  std::lock_guard<std::mutex> lock(g_jobs_mu);
  g_jobs.insert(job);
}

void ForgetJob(HANDLE job) {
  std::lock_guard<std::mutex> lock(g_jobs_mu);
  g_jobs.erase(job);
}

class WinProcess : public Process {
 public:
  WinProcess(Handle process, Handle job, Handle send, Handle recv)
      : process_(std::move(process)), job_(std::move(job)), send_(std::move(send)), recv_(std::move(recv)) {
    WatchJob(job_.h);
  }

  void Write(std::string_view text) override {
    size_t off = 0;
    while (off < text.size()) {
      DWORD n = 0;
      DWORD chunk = static_cast<DWORD>(std::min<size_t>(text.size() - off, 1u << 20));
      if (!WriteFile(send_.h, text.data() + off, chunk, &n, nullptr)) Fail("sending to browser");
      off += n;
    }
  }

  // Anonymous pipes have no waiting with a time limit; a short poll serves.
  long Read(char* buffer, size_t size, std::chrono::milliseconds wait) override {
    auto until = std::chrono::steady_clock::now() + wait;
    for (;;) {
      DWORD available = 0;
      if (!PeekNamedPipe(recv_.h, nullptr, 0, nullptr, &available, nullptr)) return -1;
      if (available > 0) {
        DWORD n = 0;
        if (!ReadFile(recv_.h, buffer, static_cast<DWORD>(std::min<size_t>(size, available)), &n, nullptr)) return -1;
        return static_cast<long>(n);
      }
      if (std::chrono::steady_clock::now() >= until) return 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  std::optional<std::string> Ended() override {
    std::lock_guard<std::mutex> lock(mu_);  // the reader thread asks too
    if (ended_) return ended_;
    if (WaitForSingleObject(process_.h, 0) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(process_.h, &code);
    ended_ = fmt::format("browser exited unexpectedly (exit status {})", code);
    return ended_;
  }

  void Kill() override {
    TerminateJobObject(job_.h, 1);
    WaitForSingleObject(process_.h, INFINITE);
  }

  void Release() override {
    ForgetJob(job_.h);
    send_.Close();
    recv_.Close();
    process_.Close();
    job_.Close();
  }

 private:
  Handle process_, job_, send_, recv_;
  std::mutex mu_;
  std::optional<std::string> ended_;
};

Handle NewJob() {
  Handle job(CreateJobObjectW(nullptr, nullptr));
  if (job.h == nullptr) Fail("creating job object");
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job.h, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    Fail("setting up job object");
  }
  return job;
}

// A pipe whose `child_end` (read or write) is inheritable and ours is not.
void MakePipe(Handle* child_end, Handle* our_end, bool child_reads) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE read = nullptr, write = nullptr;
  if (!CreatePipe(&read, &write, &sa, 0)) Fail("creating browser channel");
  *child_end = Handle(child_reads ? read : write);
  *our_end = Handle(child_reads ? write : read);
  SetHandleInformation(our_end->h, HANDLE_FLAG_INHERIT, 0);
}

// A CreateProcess environment block: NAME=value entries, each ended by a NUL, sorted by
// name without regard to case, as Windows keeps them.
std::wstring EnvironmentBlock(const std::vector<std::string>& env) {
  std::vector<std::wstring> entries;
  for (const auto& e : env) entries.push_back(util::Widen(e));
  std::sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
    return _wcsicmp(a.substr(0, a.find(L'=', 1)).c_str(), b.substr(0, b.find(L'=', 1)).c_str()) < 0;
  });
  std::wstring block;
  for (const auto& e : entries) block += e + L'\0';
  return block + L'\0';
}

}  // namespace

std::unique_ptr<Process> Process::Start(const std::string& executable, std::vector<std::string> args,
                                        const std::vector<std::string>& env) {
  Handle child_read, our_send, child_write, our_recv;
  MakePipe(&child_read, &our_send, true);
  MakePipe(&child_write, &our_recv, false);
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  Handle nul(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                         OPEN_EXISTING, 0, nullptr));
  if (nul.h == nullptr) Fail("opening NUL");

  args.insert(args.begin(), fmt::format("--remote-debugging-io-pipes={},{}",
                                        reinterpret_cast<uintptr_t>(child_read.h),
                                        reinterpret_cast<uintptr_t>(child_write.h)));
  std::wstring line = util::CommandLine(executable, args);
  std::vector<unsigned char> fds = DescriptorBlock(child_read.h, child_write.h);
  std::wstring environment = EnvironmentBlock(env);

  HANDLE inherit[] = {child_read.h, child_write.h, nul.h};
  SIZE_T attr_size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
  std::vector<unsigned char> attr_buf(attr_size);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buf.data());
  if (!InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size) ||
      !UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit, sizeof inherit, nullptr,
                                 nullptr)) {
    Fail("starting " + executable);
  }
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = si.StartupInfo.hStdOutput = si.StartupInfo.hStdError = nul.h;
  si.StartupInfo.cbReserved2 = static_cast<WORD>(fds.size());
  si.StartupInfo.lpReserved2 = fds.data();
  si.lpAttributeList = attrs;

  Handle job = NewJob();
  PROCESS_INFORMATION pi{};
  BOOL ok = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                           EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED | CREATE_NO_WINDOW |
                               CREATE_UNICODE_ENVIRONMENT,
                           environment.data(), nullptr,
                           &si.StartupInfo, &pi);
  DWORD err = GetLastError();
  DeleteProcThreadAttributeList(attrs);
  if (!ok) throw Error(fmt::format("starting {}: {}", executable, util::WinErrorText(err)));
  Handle process(pi.hProcess), thread(pi.hThread);
  // In the job before it runs, so that no helper it starts can escape it.
  if (!AssignProcessToJobObject(job.h, process.h)) {
    TerminateProcess(process.h, 1);
    Fail("starting " + executable);
  }
  ResumeThread(thread.h);
  return std::make_unique<WinProcess>(std::move(process), std::move(job), std::move(our_send), std::move(our_recv));
}

bool RunningAsRoot() { return false; }

}  // namespace marbek::browser
