#pragma once
// File-system helpers shared by every folder. Directories are made rwxr-xr-x and files
// rw-rw-rw- before the process's umask unless a caller asks for other bits.

#include <string>
#include <string_view>

namespace marbek::util {

// Reads a whole file; throws Error with the system's message ("open X: no such file or directory").
std::string ReadFile(const std::string& path);

// Creates or truncates the file and writes the bytes in place.
void WriteFile(const std::string& path, std::string_view data, unsigned mode = 0666);

// Creates the directory and all missing ancestors with the given mode.
void MakeDirs(const std::string& path, unsigned mode = 0755);

// True when a status query on the path succeeds (a directory counts).
bool Exists(const std::string& path);
bool IsDir(const std::string& path);

// Joins path elements with '/', like Go's filepath.Join (cleans "a//b", keeps relative paths relative).
std::string JoinPath(std::string_view a, std::string_view b);
template <typename... Rest>
std::string JoinPath(std::string_view a, std::string_view b, Rest... rest) {
  return JoinPath(JoinPath(a, b), rest...);
}

// The directory part of a path ("." for a bare file name).
std::string DirName(std::string_view path);

// "open <path>: <strerror in lower case>" for the current errno.
std::string SystemErrorText(std::string_view op, std::string_view path, int err);

// The user's cache directory ($XDG_CACHE_HOME, else ~/.cache); empty when none can be named.
std::string UserCacheDir();

// The system's temporary directory ($TMPDIR, else /tmp).
std::string TempDir();

}  // namespace marbek::util
