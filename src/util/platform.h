#pragma once
// The few things that differ between Linux and Windows, behind one interface:
// platform_posix.cpp and platform_win.cpp implement it. Texts are UTF-8 on both.

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace marbek::util {

// A file-system path from UTF-8 text, and back (Windows keeps paths as UTF-16).
std::filesystem::path FsPath(std::string_view utf8);
std::string PathText(const std::filesystem::path& path);

// Sets an environment variable unless it is set already.
void SetEnvDefault(const std::string& name, const std::string& value);

// Prepares the console for UTF-8 output and returns the program's arguments as UTF-8
// (Windows hands them over as UTF-16; argv there is in the ANSI code page).
std::vector<std::string> StartProcess(int argc, char** argv);

// True when standard output is a terminal on which lines can be redrawn in place (on Windows a
// console, whose handling of cursor movements this turns on).
bool StdoutIsLiveTerminal();

// True when standard error is a terminal (a console on Windows), where a line can be redrawn
// by returning to its start.
bool StderrIsTerminal();

// True when the program has a console window of its own, as when a seller double-clicks
// marbek.exe in Explorer: it is the only program attached to its console and reads its input
// from it. Always false on Linux, and on Windows from Command Prompt, PowerShell, a script or a
// pipe.
bool OwnConsoleWindow();

// Prints "Press Enter to close this window." and waits for a line (or the end of the input), so
// that a window of its own does not close before its lines can be read.
void WaitForEnter();

// Opens the file in the seller's default program for it (the browser, for a page): the shell's
// "open" on Windows, xdg-open on Linux when it is installed. False when nothing could open it.
bool OpenWithDefaultProgram(const std::string& path);

namespace detail {
// The decision of OwnConsoleWindow from what Windows says: the number of programs attached to
// the console (0 without one) and whether standard input is that console.
bool KeepWindowOpen(unsigned programs_on_console, bool input_is_console);
}  // namespace detail

// Broken-down time in UTC and in the local time zone, and the local zone's offset from UTC
// in seconds at that moment (daylight saving included).
std::tm UtcTime(std::time_t t);
std::tm LocalTime(std::time_t t);
long UtcOffsetSeconds(std::time_t t);

// Creates one directory that only the user may enter (rwx------ on Linux); false when it
// exists already. Throws Error("mkdir <path>: <reason>") on other failures.
bool MakeNewPrivateDir(const std::string& path);

// mkdir(2) of one directory: 0 when it was made, else the errno value (EEXIST when the name
// is taken). rmdir(2): true when the empty directory was removed.
int MakeOneDir(const std::string& path, unsigned mode);
bool RemoveEmptyDir(const std::string& path);

// Removes a directory tree, retrying for a few seconds while files in it are still locked
// (Windows keeps a program's files busy for a moment after it ended).
void RemoveTree(const std::string& path);

// A lock on a directory, held until the object goes away; the system drops it with the process
// however the process ends, so a crash never leaves a folder marked as in use. Writers share
// the lock: every invocation that writes into a run directory holds it. `marbek clean` takes it
// alone, without waiting, before it removes a folder, so it never removes one being written.
class DirLock {
 public:
  enum class Mode {
    kWriting,   // shared; on Linux waits while the folder is being removed
    kRemoving,  // alone; fails at once while any writer holds the folder
  };
  DirLock(const std::string& dir, Mode mode);
  ~DirLock();
  DirLock(const DirLock&) = delete;
  DirLock& operator=(const DirLock&) = delete;

  // 0 when the lock is held; EBUSY when another process holds the folder against `mode`; else
  // the errno value of opening the folder (ENOENT, EACCES, ...).
  int error() const { return error_; }

 private:
  intptr_t handle_ = -1;  // a file descriptor on Linux, a HANDLE on Windows
  int error_ = 0;
};

// Hands the memory of freed blocks back to the system, where the allocator keeps it for reuse
// (glibc's does, up to its trim threshold): between a command's phases, so that the next one
// does not add its peak to the last one's.
void ReturnFreedMemory();

// Ctrl-C and SIGTERM (Ctrl-C and Ctrl-Break on Windows) while a step that visits sites runs:
// while any InterruptScope lives (the steps that `run` overlaps each hold one), the first one
// only sets the flag that Interrupted() reads, so that each step saves its finished products,
// closes its browser and ends by itself; a second one ends the process at once with status
// 130. Outside every scope they end the process as usual. The flag stays set for the rest of
// the process, so a step that starts after it sees it at once.
class InterruptScope {
 public:
  InterruptScope();
  ~InterruptScope();
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;
};

// True once an interrupt came within a scope.
bool Interrupted();

// True while an InterruptScope lives (the browser's console handler on Windows then leaves
// Ctrl-C to the step).
bool InterruptScopeActive();

// Sets or clears the flag (the handlers set it; tests clear it again).
void SetInterrupted(bool interrupted);

// The directories that Ctrl-C outside every InterruptScope removes, deepest first, when they
// are still empty. On Windows, where nothing ends the process by itself there (Wine even
// reports status 0), such a Ctrl-C ends it with status 130 after removing them; on Linux the
// signal ends the process as usual.
void RemoveOnInterrupt(const std::vector<std::string>& dirs);

}  // namespace marbek::util
