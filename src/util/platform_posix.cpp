// The platform interface on Linux and other POSIX systems.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <cerrno>
#include <cstdlib>

#include "util/error.h"
#include "util/files.h"
#include "util/platform.h"

namespace marbek::util {

namespace {

std::atomic<bool> g_interrupted{false};
std::mutex g_scope_mu;
std::atomic<int> g_scopes{0};  // changed under g_scope_mu
struct sigaction g_old_int, g_old_term;

void OnSignal(int) {
  if (g_interrupted.exchange(true)) _exit(130);  // the second Ctrl-C does not wait
}

}  // namespace

InterruptScope::InterruptScope() {
  std::lock_guard<std::mutex> lock(g_scope_mu);
  if (g_scopes++ > 0) return;
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGINT, &sa, &g_old_int);
  ::sigaction(SIGTERM, &sa, &g_old_term);
}

InterruptScope::~InterruptScope() {
  std::lock_guard<std::mutex> lock(g_scope_mu);
  if (--g_scopes > 0) return;
  ::sigaction(SIGINT, &g_old_int, nullptr);
  ::sigaction(SIGTERM, &g_old_term, nullptr);
}

void RemoveOnInterrupt(const std::vector<std::string>&) {}

bool InterruptScopeActive() { return g_scopes.load() > 0; }

bool Interrupted() { return g_interrupted.load(); }

void SetInterrupted(bool interrupted) { g_interrupted = interrupted; }

std::filesystem::path FsPath(std::string_view utf8) { return std::filesystem::path(utf8); }

std::string PathText(const std::filesystem::path& path) { return path.string(); }

bool StdoutIsLiveTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

std::tm UtcTime(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  return tm;
}

std::tm LocalTime(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

long UtcOffsetSeconds(std::time_t t) { return LocalTime(t).tm_gmtoff; }

void SetEnvDefault(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 0);
}

std::vector<std::string> StartProcess(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

bool MakeNewPrivateDir(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) == 0) return true;
  if (errno == EEXIST) return false;
  throw Error(SystemErrorText("mkdir", path, errno));
}

int MakeOneDir(const std::string& path, unsigned mode) {
  return ::mkdir(path.c_str(), mode) == 0 ? 0 : errno;
}

bool RemoveEmptyDir(const std::string& path) { return ::rmdir(path.c_str()) == 0; }

void RemoveTree(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

}  // namespace marbek::util
