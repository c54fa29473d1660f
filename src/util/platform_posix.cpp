// The platform interface on Linux and other POSIX systems.

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>  // defines __GLIBC__ on glibc systems

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "util/error.h"
#include "util/files.h"
#include "util/platform.h"

extern char** environ;

namespace marbek::util {

void RemoveOnInterrupt(const std::vector<std::string>&) {}

std::filesystem::path FsPath(std::string_view utf8) { return std::filesystem::path(utf8); }

std::string PathText(const std::filesystem::path& path) { return path.string(); }

bool OwnConsoleWindow() { return false; }

namespace {

// The first executable file called `name` in a folder of PATH; empty when there is none.
std::string FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path == nullptr ? "" : path;
  while (!rest.empty()) {
    size_t colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? "" : rest.substr(colon + 1);
    if (dir.empty()) continue;
    std::string candidate = JoinPath(dir, name);
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

}  // namespace

void ReturnFreedMemory() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

bool OpenWithDefaultProgram(const std::string& path) {
  std::string opener = FindOnPath("xdg-open");
  if (opener.empty()) return false;
  posix_spawn_file_actions_t quiet;  // the opener's chatter stays off our output
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&quiet, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::string arg = path;
  char* argv[] = {opener.data(), arg.data(), nullptr};
  pid_t pid = 0;
  int err = posix_spawn(&pid, opener.c_str(), &quiet, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&quiet);
  if (err != 0) return false;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool StdoutIsLiveTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

bool StderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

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

void SetEnvDefault(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 0); }

std::vector<std::string> StartProcess(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

void RemoveTree(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

// flock(2) on the folder itself: nothing is written into it, and the lock belongs to the open
// folder, which the browsers we start do not inherit (O_CLOEXEC).
DirLock::DirLock(const std::string& dir, Mode mode) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    error_ = errno;
    return;
  }
  int how = mode == Mode::kWriting ? LOCK_SH : LOCK_EX | LOCK_NB;
  int rc;
  while ((rc = ::flock(fd, how)) != 0 && errno == EINTR) {
  }
  if (rc != 0) {
    error_ = errno == EWOULDBLOCK ? EBUSY : errno;
    ::close(fd);
    return;
  }
  handle_ = fd;
}

DirLock::~DirLock() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

}  // namespace marbek::util
