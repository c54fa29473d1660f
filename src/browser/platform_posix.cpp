// POSIX versions of the browser client's system services.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "browser/platform.h"
#include "util/error.h"
#include "util/files.h"

extern char** environ;

namespace marbek::browser {

LockHandle CreateLockFile(const std::string& path) {
  // Close-on-exec: the lock is ours, so it ends with this process even when the browser lives on.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw Error(util::SystemErrorText("open", path, errno));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    ::close(fd);
    throw Error(util::SystemErrorText("lock", path, err));
  }
  std::string pid = std::to_string(::getpid()) + "\n";
  if (::write(fd, pid.data(), pid.size()) < 0) {
    // The process id is for people looking at the folder; the lock itself is what counts.
  }
  return fd;
}

LockHandle LockIfFree(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return kNoLock;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return kNoLock;
  }
  return fd;
}

void ReleaseLock(LockHandle lock) {
  if (lock != kNoLock) ::close(static_cast<int>(lock));
}

std::vector<std::string> BrowserEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    if (!KeptFromBrowser(entry.substr(0, entry.find('=')))) env.push_back(std::move(entry));
  }
  return env;
}

}  // namespace marbek::browser
