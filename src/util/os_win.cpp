// The system calls of os.h on Windows: every path goes to the wide (UTF-16) calls, so Japanese
// names work; permission bits reduce to Windows' defaults.

#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "util/os.h"
#include "util/win.h"

namespace marbek::util::os {

namespace {

// The errno value for what MoveFileEx reports. Excel keeps a file it has open locked against
// being replaced; Windows then answers a sharing violation or "access denied".
int ReplaceError(DWORD code, const std::wstring& to) {
  switch (code) {
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EBUSY;
    case ERROR_ACCESS_DENIED: {
      DWORD attributes = GetFileAttributesW(to.c_str());
      bool file = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
      return file ? EBUSY : EACCES;
    }
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ENOENT;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    default:
      return EIO;
  }
}

}  // namespace

// GetFileAttributesW takes the \\?\ form of WidePath, which the C runtime's stat refuses.
Type System::TypeOf(const std::string& path) {
  DWORD attributes = GetFileAttributesW(WidePath(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return Type::kMissing;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return Type::kDirectory;
  return (attributes & FILE_ATTRIBUTE_DEVICE) != 0 ? Type::kOther : Type::kFile;
}

int System::OpenFile(const std::string& path, Open how, unsigned, int* fd) {
  int flags = _O_BINARY | _O_NOINHERIT;
  switch (how) {
    case Open::kRead:
      flags |= _O_RDONLY;
      break;
    case Open::kCreateNew:
      flags |= _O_WRONLY | _O_CREAT | _O_EXCL;
      break;
    case Open::kTruncate:
      flags |= _O_WRONLY | _O_TRUNC;
      break;
    case Open::kAppendTruncate:
      flags |= _O_WRONLY | _O_CREAT | _O_TRUNC | _O_APPEND;
      break;
  }
  *fd = _wopen(WidePath(path).c_str(), flags, _S_IREAD | _S_IWRITE);
  return *fd < 0 ? errno : 0;
}

uint64_t System::SizeOf(int fd) {
  struct _stat64 st;
  return _fstat64(fd, &st) == 0 && (st.st_mode & _S_IFREG) != 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

int System::Read(int fd, char* buf, size_t size, size_t* got) {
  int n = _read(fd, buf, static_cast<unsigned>(std::min<size_t>(size, 1u << 30)));
  if (n < 0) return errno;
  *got = static_cast<size_t>(n);
  return 0;
}

// In pieces that _write's unsigned count can hold.
int System::Write(int fd, std::string_view data) {
  size_t off = 0;
  while (off < data.size()) {
    unsigned chunk = static_cast<unsigned>(std::min<size_t>(data.size() - off, 1u << 30));
    int n = _write(fd, data.data() + off, chunk);
    if (n < 0) return errno;
    off += static_cast<size_t>(n);
  }
  return 0;
}

int System::Sync(int fd) { return _commit(fd) == 0 || errno == EBADF ? 0 : errno; }

int System::Close(int fd) { return _close(fd) == 0 ? 0 : errno; }

// Windows' rename does not replace; MoveFileEx does, as rename(2) does on Linux.
int System::Replace(const std::string& from, const std::string& to) {
  std::wstring wide_to = WidePath(to);
  if (MoveFileExW(WidePath(from).c_str(), wide_to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return 0;
  return ReplaceError(GetLastError(), wide_to);
}

int System::MakeDir(const std::string& path, unsigned) { return _wmkdir(WidePath(path).c_str()) == 0 ? 0 : errno; }

int System::RemoveFile(const std::string& path) { return _wunlink(WidePath(path).c_str()) == 0 ? 0 : errno; }

int System::RemoveDir(const std::string& path) { return _wrmdir(WidePath(path).c_str()) == 0 ? 0 : errno; }

// FindFirstFileW takes the \\?\ form of a long path, which the C runtime's folder listing refuses.
int System::ListNames(const std::string& dir, std::vector<std::string>* names) {
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileW(WidePath((dir.empty() ? std::string(".") : dir) + "/*").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND ? 0 : ENOENT;
  do {
    std::wstring_view name = found.cFileName;
    if (name != L"." && name != L"..") names->push_back(Narrow(name));
  } while (FindNextFileW(h, &found));
  FindClose(h);
  return 0;
}

size_t LastSeparator(std::string_view path) { return path.find_last_of("/\\"); }

namespace {

void (*g_handler)() = nullptr;

// Runs on a thread of its own. Closing the console window or logging off still end the
// process (the browser's job object ends the browser with it).
BOOL WINAPI OnConsoleInterrupt(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
  g_handler();
  return TRUE;
}

}  // namespace

void InstallInterruptHandler(void (*handler)()) {
  g_handler = handler;
  SetConsoleCtrlHandler(OnConsoleInterrupt, TRUE);
}

void RemoveInterruptHandler() { SetConsoleCtrlHandler(OnConsoleInterrupt, FALSE); }

std::string EnvVar(const char* name) {
  const wchar_t* v = _wgetenv(Widen(name).c_str());
  return v == nullptr ? "" : Narrow(v);
}

void ExitNow(int status) { ExitProcess(static_cast<UINT>(status)); }

}  // namespace marbek::util::os
