// The system calls of os.h on Linux and other POSIX systems.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "util/os.h"

namespace marbek::util::os {

Type System::TypeOf(const std::string& path) {
  struct stat st;
  // stat follows symbolic links, so a dangling link is kMissing, as is a path that cannot be
  // examined for lack of permission.
  if (::stat(path.c_str(), &st) != 0) return Type::kMissing;
  if (S_ISREG(st.st_mode)) return Type::kFile;
  return S_ISDIR(st.st_mode) ? Type::kDirectory : Type::kOther;
}

int System::OpenFile(const std::string& path, Open how, unsigned mode, int* fd) {
  int flags = O_CLOEXEC;
  switch (how) {
    case Open::kRead:
      flags |= O_RDONLY;
      break;
    case Open::kCreateNew:
      // O_EXCL makes the check and the creation one step, so two processes cannot both create the
      // name.
      flags |= O_WRONLY | O_CREAT | O_EXCL;
      break;
    case Open::kTruncate:
      // Without O_CREAT a missing file fails with ENOENT instead of being made.
      flags |= O_WRONLY | O_TRUNC;
      break;
    case Open::kAppendTruncate:
      flags |= O_WRONLY | O_CREAT | O_TRUNC | O_APPEND;
      break;
  }
  *fd = ::open(path.c_str(), flags, static_cast<mode_t>(mode));
  return *fd < 0 ? errno : 0;
}

uint64_t System::SizeOf(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
}

int System::Read(int fd, char* buf, size_t size, size_t* got) {
  for (;;) {
    ssize_t n = ::read(fd, buf, size);
    if (n >= 0) {
      *got = static_cast<size_t>(n);
      return 0;
    }
    if (errno != EINTR) return errno;
  }
}

int System::Write(int fd, std::string_view data) {
  size_t off = 0;
  // If 10 bytes are asked for and 4 are taken, the next call sends 6 from offset 4. An error
  // midway leaves the earlier bytes written.
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    off += static_cast<size_t>(n);
  }
  return 0;
}

// EINVAL is the answer for a descriptor that does not support syncing, such as a pipe.
int System::Sync(int fd) { return ::fdatasync(fd) == 0 || errno == EINVAL ? 0 : errno; }

// Not retried on EINTR: Linux has already released the descriptor, and a second close could hit
// one that another thread just opened.
int System::Close(int fd) { return ::close(fd) == 0 ? 0 : errno; }

int System::Replace(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int System::MakeDir(const std::string& path, unsigned mode) {
  return ::mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0 ? 0 : errno;
}

int System::RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0 ? 0 : errno; }

int System::RemoveDir(const std::string& path) { return ::rmdir(path.c_str()) == 0 ? 0 : errno; }

int System::ListNames(const std::string& dir, std::vector<std::string>* names) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return errno;
  while (const dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name != "." && name != "..") names->emplace_back(name);
  }
  ::closedir(d);
  return 0;
}

size_t LastSeparator(std::string_view path) { return path.rfind('/'); }

namespace {

void (*g_handler)() = nullptr;
// What the signals did before, for RemoveInterruptHandler. A second install without a removal
// between would overwrite these with OnSignal; InterruptScope's count prevents that.
struct sigaction g_old_int, g_old_term;

void OnSignal(int) { g_handler(); }

}  // namespace

void InstallInterruptHandler(void (*handler)()) {
  // Set before sigaction, since a signal may arrive as soon as OnSignal is in place.
  g_handler = handler;
  // The zeroed flags leave out SA_RESTART, so a signal can make a blocking call fail with EINTR,
  // which Read and Write retry.
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGINT, &sa, &g_old_int);
  ::sigaction(SIGTERM, &sa, &g_old_term);
}

void RemoveInterruptHandler() {
  ::sigaction(SIGINT, &g_old_int, nullptr);
  ::sigaction(SIGTERM, &g_old_term, nullptr);
}

std::string EnvVar(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? "" : v;
}

void ExitNow(int status) { _exit(status); }

}  // namespace marbek::util::os
