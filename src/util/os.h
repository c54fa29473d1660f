#pragma once
// The few calls of the operating system that the file helpers (files.h) and the interrupt flag
// (platform.h) are written on. os_posix.cpp and os_win.cpp implement them and nothing else;
// everything above is written once, so the two builds cannot drift apart.
//
// Paths are UTF-8 (the Windows build hands them to the wide calls). Each call that can fail
// returns 0 or an errno value (ENOENT, EEXIST, EACCES, ...); SystemErrorText gives its words. On
// Windows a file that another program keeps open (Excel does) reports EBUSY when it is replaced.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace marbek::util::os {

enum class Type { kMissing, kFile, kDirectory, kOther };  // kOther: a device or a pipe

enum class Open {
  kRead,            // an existing file, for reading
  kCreateNew,       // a new file for writing; EEXIST when the name is taken
  kTruncate,        // an existing file, device or pipe, for writing from its start
  kAppendTruncate,  // a file made empty (or new), each write at its end
};

// The file system as the build's system offers it. A test may put a wrapper in its place (see
// ScopedSystem) to fail one call; every method of this class is the real call.
class System {
 public:
  virtual ~System() = default;

  virtual Type TypeOf(const std::string& path);
  // Sets *fd. `mode`: the permission bits of a new file (less the umask; Windows keeps its own).
  virtual int OpenFile(const std::string& path, Open how, unsigned mode, int* fd);
  // The size of an open regular file; 0 for a pipe or a device.
  virtual uint64_t SizeOf(int fd);
  // Reads at most `size` bytes; *got is 0 at the end of the file.
  virtual int Read(int fd, char* buf, size_t size, size_t* got);
  // Writes all of `data`, resuming after partial writes.
  virtual int Write(int fd, std::string_view data);
  // Puts what was written on the disk. A pipe or device that cannot be synced counts as done.
  virtual int Sync(int fd);
  virtual int Close(int fd);
  // Renames `from` to `to`, replacing a file there.
  virtual int Replace(const std::string& from, const std::string& to);
  virtual int MakeDir(const std::string& path, unsigned mode);
  virtual int RemoveFile(const std::string& path);
  virtual int RemoveDir(const std::string& path);  // an empty one
  // The names of a folder's entries, "." and ".." left out, in no particular order.
  virtual int ListNames(const std::string& dir, std::vector<std::string>* names);
};

// The system every helper uses: the real one, or a test's wrapper while a ScopedSystem lives.
System& Current();

// Puts `replacement` in place of the system until it goes away (tests only; not thread-safe
// against calls in flight).
class ScopedSystem {
 public:
  explicit ScopedSystem(System* replacement);
  ~ScopedSystem();
  ScopedSystem(const ScopedSystem&) = delete;
  ScopedSystem& operator=(const ScopedSystem&) = delete;

 private:
  System* previous_;
};

// Where the last element of a path starts, less one (npos: none): after a '/', and on Windows
// after a '\\' too.
size_t LastSeparator(std::string_view path);

// An environment variable as UTF-8, empty when it is not set. Windows reads its wide environment,
// so that a Japanese folder in CHROMIUM_PATH or a key with any character survives on every
// Windows 10, whatever its code page.
std::string EnvVar(const char* name);

// Ctrl-C and SIGTERM (Ctrl-C and Ctrl-Break on Windows) call `handler` instead of ending the
// process while installed. `handler` must be safe to call from a signal handler.
void InstallInterruptHandler(void (*handler)());
void RemoveInterruptHandler();

// Ends the process at once with `status`, without running destructors (safe in a signal handler).
[[noreturn]] void ExitNow(int status);

}  // namespace marbek::util::os
