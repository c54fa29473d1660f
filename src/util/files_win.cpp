// The file helpers of files.h on Windows: every path goes to the wide (UTF-16) calls, so
// Japanese file names work; permission bits reduce to Windows' defaults.

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cwchar>
#include <utility>
#include <direct.h>

#include "util/error.h"
#include "util/files.h"
#include "util/win.h"

namespace marbek::util {

namespace {

// Paths from Windows itself use backslashes; ours join with slashes, which Windows accepts.
std::string Slashed(std::wstring_view dir) {
  std::string out = Narrow(dir);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

}  // namespace

std::string ReadFile(const std::string& path) {
  int fd = _wopen(Widen(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) throw Error(SystemErrorText("open", path, errno), errno == ENOENT ? Error::Kind::kNotFound : Error::Kind::kGeneric);
  std::string data;
  struct _stat64 st;
  if (_fstat64(fd, &st) == 0 && (st.st_mode & _S_IFREG) != 0) data.reserve(static_cast<size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    int n = _read(fd, buf, sizeof buf);
    if (n < 0) {
      int err = errno;
      _close(fd);
      throw Error(SystemErrorText("read", path, err));
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  _close(fd);
  return data;
}

AtomicFile::AtomicFile(std::string path, unsigned) : path_(std::move(path)) {
  struct _stat64 st;
  if (_wstat64(Widen(path_).c_str(), &st) == 0 && (st.st_mode & _S_IFDIR) != 0) {
    throw Error(SystemErrorText("open", path_, EISDIR));
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temp = TempNameBeside(path_);
    fd_ = _wopen(Widen(temp).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                 _S_IREAD | _S_IWRITE);
    if (fd_ >= 0) {
      temp_ = std::move(temp);
      return;
    }
    if (errno != EEXIST) throw Error(SystemErrorText("open", path_, errno));
  }
  throw Error(SystemErrorText("open", path_, EEXIST));
}

namespace {

// Writes all of `data` to `fd`, in pieces that _write's unsigned count can hold.
void WriteAll(int fd, std::string_view data, const std::string& path) {
  size_t off = 0;
  while (off < data.size()) {
    unsigned chunk = static_cast<unsigned>(std::min<size_t>(data.size() - off, 1u << 30));
    int n = _write(fd, data.data() + off, chunk);
    if (n < 0) throw Error(SystemErrorText("write", path, errno));
    off += static_cast<size_t>(n);
  }
}

}  // namespace

AtomicFile::~AtomicFile() {
  if (fd_ >= 0) _close(fd_);
  if (!temp_.empty()) _wunlink(Widen(temp_).c_str());
}

void AtomicFile::Write(std::string_view data) {
  WriteAll(fd_, data, path_);
}

void AtomicFile::Commit() {
  // Without the flush, a crash soon after the rename could leave the new name on an empty file.
  if (_commit(fd_) != 0) throw Error(SystemErrorText("write", path_, errno));
  if (_close(std::exchange(fd_, -1)) != 0) throw Error(SystemErrorText("write", path_, errno));
  // Windows' rename does not replace; MoveFileEx does, as rename(2) does on Linux.
  if (!MoveFileExW(Widen(temp_).c_str(), Widen(path_).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DWORD code = GetLastError();
    // Excel keeps a file it has open locked against being replaced.
    bool locked = code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION || code == ERROR_ACCESS_DENIED;
    if (locked && Exists(path_) && !IsDir(path_)) {
      throw Error(fmt::format("{} is open in another program (Excel?): close it and run again", path_));
    }
    throw Error(fmt::format("rename {}: {}", path_, WinErrorText(code)));
  }
  temp_.clear();
}

AppendFile::AppendFile(std::string path, unsigned) : path_(std::move(path)) {
  fd_ = _wopen(Widen(path_).c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_APPEND | _O_BINARY | _O_NOINHERIT,
               _S_IREAD | _S_IWRITE);
  if (fd_ < 0) throw Error(SystemErrorText("open", path_, errno));
}

AppendFile::~AppendFile() { Close(); }

void AppendFile::Append(std::string_view data) {
  WriteAll(fd_, data, path_);
  if (_commit(fd_) != 0) throw Error(SystemErrorText("write", path_, errno));
}

void AppendFile::Close() {
  if (fd_ >= 0) _close(std::exchange(fd_, -1));
}

void RemoveFile(const std::string& path) {
  if (_wunlink(Widen(path).c_str()) != 0 && errno != ENOENT) throw Error(SystemErrorText("remove", path, errno));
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
  if (_wmkdir(Widen(path).c_str()) != 0 && errno != EEXIST) {
    throw Error(SystemErrorText("mkdir", path, errno));
  }
  if (!IsDir(path)) throw Error(SystemErrorText("mkdir", path, ENOTDIR));
}

bool IsAbsolutePath(std::string_view path) {
  auto separator = [](char c) { return c == '/' || c == '\\'; };
  if (!path.empty() && separator(path[0])) return true;  // \\server\share and \shop
  bool letter = path.size() >= 3 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  return letter && path[1] == ':' && separator(path[2]);
}

std::string ShownPath(std::string_view path) {
  std::string shown(path);
  std::replace(shown.begin(), shown.end(), '/', '\\');
  return shown;
}

bool Exists(const std::string& path) {
  struct _stat64 st;
  return _wstat64(Widen(path).c_str(), &st) == 0;
}

bool IsDir(const std::string& path) {
  struct _stat64 st;
  return _wstat64(Widen(path).c_str(), &st) == 0 && (st.st_mode & _S_IFDIR) != 0;
}

// Windows names %LOCALAPPDATA% for per-user caches.
std::string UserCacheDir() {
  const wchar_t* v = _wgetenv(L"LOCALAPPDATA");
  return v == nullptr ? "" : Slashed(v);
}

std::string TempDir() {
  wchar_t buf[MAX_PATH + 2];
  DWORD n = GetTempPathW(MAX_PATH + 2, buf);
  if (n == 0 || n > MAX_PATH + 1) return "C:/Windows/Temp";
  std::wstring dir(buf, n);
  while (dir.size() > 3 && (dir.back() == L'\\' || dir.back() == L'/')) dir.pop_back();
  return Slashed(dir);
}

}  // namespace marbek::util
