// The file helpers of files.h on Linux and other POSIX systems.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "util/error.h"
#include "util/files.h"

namespace marbek::util {

std::string ReadFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw Error(SystemErrorText("open", path, errno), errno == ENOENT ? Error::Kind::kNotFound : Error::Kind::kGeneric);
  std::string data;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) data.reserve(static_cast<size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      throw Error(SystemErrorText("read", path, err));
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

AtomicFile::AtomicFile(std::string path, unsigned mode) : path_(std::move(path)) {
  struct stat st;
  if (::stat(path_.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    if (S_ISDIR(st.st_mode)) throw Error(SystemErrorText("open", path_, EISDIR));
    fd_ = ::open(path_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd_ < 0) throw Error(SystemErrorText("open", path_, errno));
    return;
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temp = TempNameBeside(path_);
    fd_ = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd_ >= 0) {
      temp_ = std::move(temp);
      return;
    }
    if (errno != EEXIST) throw Error(SystemErrorText("open", path_, errno));
  }
  throw Error(SystemErrorText("open", path_, EEXIST));
}

namespace {

// Writes all of `data` to `fd`, resuming after partial writes and interruptions.
void WriteAll(int fd, std::string_view data, const std::string& path) {
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Error(SystemErrorText("write", path, errno));
    }
    off += static_cast<size_t>(n);
  }
}

}  // namespace

AtomicFile::~AtomicFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

void AtomicFile::Write(std::string_view data) {
  WriteAll(fd_, data, path_);
}

void AtomicFile::Commit() {
  // Without the flush, a crash soon after the rename could leave the new name on an empty file.
  if (!temp_.empty() && ::fsync(fd_) != 0) throw Error(SystemErrorText("write", path_, errno));
  if (::close(std::exchange(fd_, -1)) != 0) throw Error(SystemErrorText("write", path_, errno));
  if (temp_.empty()) return;
  if (::rename(temp_.c_str(), path_.c_str()) != 0) throw Error(SystemErrorText("rename", path_, errno));
  temp_.clear();
}

AppendFile::AppendFile(std::string path, unsigned mode) : path_(std::move(path)) {
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, mode);
  if (fd_ < 0) throw Error(SystemErrorText("open", path_, errno));
}

AppendFile::~AppendFile() { Close(); }

void AppendFile::Append(std::string_view data) {
  WriteAll(fd_, data, path_);
  if (::fdatasync(fd_) != 0 && errno != EINVAL) throw Error(SystemErrorText("write", path_, errno));
}

void AppendFile::Close() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

void RemoveFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) throw Error(SystemErrorText("remove", path, errno));
}

void WriteFile(const std::string& path, std::string_view data, unsigned mode) {
  AtomicFile file(path, mode);
  file.Write(data);
  file.Commit();
}

void MakeDirs(const std::string& path, unsigned mode) {
  if (path.empty()) return;
  if (IsDir(path)) return;
  std::string parent = DirName(path);
  if (parent != path && parent != "." && parent != "/") MakeDirs(parent, mode);
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) {
    throw Error(SystemErrorText("mkdir", path, errno));
  }
  if (!IsDir(path)) throw Error(SystemErrorText("mkdir", path, ENOTDIR));
}

bool IsAbsolutePath(std::string_view path) { return !path.empty() && path[0] == '/'; }

std::string ShownPath(std::string_view path) { return std::string(path); }

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool IsDir(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string UserCacheDir() {
  if (const char* x = std::getenv("XDG_CACHE_HOME"); x != nullptr && x[0] == '/') return x;
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] == '\0') return "";
  return JoinPath(home, ".cache");
}

std::string TempDir() {
  const char* t = std::getenv("TMPDIR");
  return (t != nullptr && t[0] != '\0') ? t : "/tmp";
}

}  // namespace marbek::util
