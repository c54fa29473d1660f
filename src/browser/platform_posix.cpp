// POSIX versions of the browser client's system services.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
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

std::string ProfilesFolderName() { return "marbek-chromium-" + std::to_string(::geteuid()); }

void RequireOwnFolder(const std::string& path, bool private_to_user) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) throw Error(util::SystemErrorText("stat", path, errno));
  auto refuse = [&](const std::string& why) { throw Error(fmt::format("{}: {}", path, why)); };
  if (S_ISLNK(st.st_mode)) refuse("it is a symbolic link");
  if (!S_ISDIR(st.st_mode)) refuse("it is not a folder");
  if (st.st_uid != ::geteuid()) refuse("it belongs to another user");
  unsigned mode = st.st_mode & 07777;
  if (private_to_user && mode != 0700) refuse(fmt::format("its mode is {:04o}, not 0700", mode));
  if ((mode & 022) != 0) refuse("others may write into it");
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
