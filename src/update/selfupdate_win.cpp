// Replacing the program file on Windows. A running executable cannot be overwritten or
// removed there, but it can be renamed: the old program moves aside to "<program>.old", the
// new one takes its place, and the next start removes the old one.

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <random>

#include "update/selfupdate.h"
#include "util/error.h"
#include "util/files.h"
#include "util/win.h"

namespace marbek::update {

const char* const kPlatform = "windows-amd64";
const char* const kMemberName = "marbek-windows-amd64.exe";

namespace {

bool WriteAll(int fd, const std::string& bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    unsigned chunk = static_cast<unsigned>(std::min<size_t>(bytes.size() - off, 1u << 30));
    int n = _write(fd, bytes.data() + off, chunk);
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  // The rename must not be able to put an unwritten file in place after a crash.
  return _commit(fd) == 0;
}

// A new file "marbek-update-" + 6 random characters beside the program, like mkstemp.
int CreateTemp(const std::string& dir, std::string* name) {
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string suffix;
    for (int i = 0; i < 6; ++i) suffix += kChars[rd() % (sizeof kChars - 1)];
    *name = util::JoinPath(dir, "marbek-update-" + suffix);
    int fd = _wopen(util::WidePath(*name).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                    _S_IREAD | _S_IWRITE);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

bool Move(const std::string& from, const std::string& to) {
  return MoveFileExW(util::WidePath(from).c_str(), util::WidePath(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

std::string OldName(const std::string& program) { return program + ".old"; }

}  // namespace

std::string ProgramPath() {
  std::wstring path(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  if (n == 0 || n >= path.size()) {
    throw Error("実行ファイルのパス取得に失敗: GetModuleFileName: " + util::WinErrorText(GetLastError()));
  }
  path.resize(n);
  HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    throw Error("シンボリックリンク解決に失敗: open " + util::Narrow(path) + ": " + util::WinErrorText(GetLastError()));
  }
  std::wstring real(32768, L'\0');
  DWORD m = GetFinalPathNameByHandleW(h, real.data(), static_cast<DWORD>(real.size()), FILE_NAME_NORMALIZED);
  DWORD err = GetLastError();
  CloseHandle(h);
  if (m == 0 || m >= real.size()) {
    throw Error("シンボリックリンク解決に失敗: " + util::Narrow(path) + ": " + util::WinErrorText(err));
  }
  real.resize(m);
  if (real.rfind(L"\\\\?\\UNC\\", 0) == 0) {
    real = L"\\\\" + real.substr(8);
  } else if (real.rfind(L"\\\\?\\", 0) == 0) {
    real = real.substr(4);
  }
  return util::Narrow(real);
}

void RemoveReplacedProgram() {
  std::string old;
  try {
    old = OldName(ProgramPath());
  } catch (const Error&) {
    return;
  }
  DeleteFileW(util::WidePath(old).c_str());
}

void installBinary(const std::string& program, const std::string& bytes) {
  std::string temp;
  int fd = CreateTemp(util::DirName(program), &temp);
  if (fd < 0) {
    throw Error("一時ファイル作成に失敗: " +
                util::SystemErrorText("open", util::JoinPath(util::DirName(program), "marbek-update-XXXXXX"), errno));
  }
  if (!WriteAll(fd, bytes)) {
    int err = errno;
    _close(fd);
    _wunlink(util::WidePath(temp).c_str());
    throw Error("書き込みに失敗: " + util::SystemErrorText("write", temp, err));
  }
  _close(fd);  // everything is on disk already; a failing close changes nothing
  // Permission bits mean nothing to Windows; any file named .exe may run.
  bool moved_aside = !util::IsDir(program) && Move(program, OldName(program));
  if (!Move(temp, program)) {
    DWORD err = GetLastError();
    if (moved_aside) Move(OldName(program), program);
    _wunlink(util::WidePath(temp).c_str());
    throw Error("バイナリの置き換えに失敗: rename " + temp + " " + program + ": " + util::WinErrorText(err));
  }
}

}  // namespace marbek::update
