#pragma once
// File-system helpers shared by every folder. Directories are made rwxr-xr-x and files
// rw-rw-rw- before the process's umask unless a caller asks for other bits.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace marbek::util {

// Reads a whole file; throws Error with the system's message ("open X: no such file or directory").
// With `max_bytes`, a file larger than that (or a device that never ends, such as /dev/zero)
// throws "X is larger than N MB" once that much is read, before it can fill the memory.
// `spare` bytes of room are kept beyond the text, for a parser that reads past its end.
std::string ReadFile(const std::string& path, uint64_t max_bytes = UINT64_MAX, size_t spare = 0);

// A file that appears whole or not at all. The bytes go to a temporary file beside the final
// one; Commit flushes them to disk and renames the file into place. Until then the final name
// keeps its earlier file (or stays free), so a run that fails or is killed never leaves a
// half-written file under it; a writer dropped before Commit removes its temporary file.
// Errors name the final path. The file gets `mode` less the process's umask.
//
// A path that names a device or a pipe (such as /dev/stdout) is written directly: there is
// no file there to replace.
class AtomicFile {
 public:
  // Throws "open <path>: ..." when no file can be made there (missing directory, no
  // permission, a directory at the path).
  explicit AtomicFile(std::string path, unsigned mode = 0666);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Throws "write <path>: ...".
  void Write(std::string_view data);
  // Throws "write <path>: ..." when the bytes cannot be flushed, "rename <path>: ..." when the
  // file cannot take its name.
  void Commit();

 private:
  std::string path_;
  std::string temp_;  // empty when writing directly
  int fd_ = -1;
};

// A file that grows by whole records: each Append reaches the disk before it returns, so a
// crash loses at most the record being written (a torn last line). Opening truncates what
// the path held. Errors name the path ("open <path>: ...", "write <path>: ...").
class AppendFile {
 public:
  explicit AppendFile(std::string path, unsigned mode = 0666);
  ~AppendFile();
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  void Append(std::string_view data);
  // Closes the file (also done by the destructor); errors are ignored.
  void Close();

 private:
  std::string path_;
  int fd_ = -1;
};

// Removes a file; a missing file is no error. Throws "remove <path>: ...".
void RemoveFile(const std::string& path);

// A fresh hidden name for a temporary file beside `path`: "." + its name + "." + 8 random
// characters + ".tmp".
std::string TempNameBeside(const std::string& path);

// Writes the bytes as one whole file through an AtomicFile.
void WriteFile(const std::string& path, std::string_view data, unsigned mode = 0666);

// Creates the directory and all missing ancestors with the given mode.
void MakeDirs(const std::string& path, unsigned mode = 0755);

// True when a status query on the path succeeds (a directory counts).
bool Exists(const std::string& path);
bool IsDir(const std::string& path);

// The bytes of the regular files in a folder and all its subfolders (symbolic links are
// neither followed nor counted); what cannot be read counts as nothing.
uint64_t TreeSize(const std::string& path);

// Joins path elements with '/', like Go's filepath.Join (cleans "a//b", keeps relative paths relative).
std::string JoinPath(std::string_view a, std::string_view b);
template <typename... Rest>
std::string JoinPath(std::string_view a, std::string_view b, Rest... rest) {
  return JoinPath(JoinPath(a, b), rest...);
}

// The directory part of a path ("." for a bare file name). On Windows a backslash separates too:
// C:\shop\config.yaml gives C:\shop, and C:\config.yaml gives C:\ (the drive's root).
std::string DirName(std::string_view path);

// True for a path that does not depend on the working folder: one starting with "/" on Linux;
// on Windows also a drive ("C:\\shop", "C:/shop"), a share ("\\\\server\\share") and a path from
// the drive's root ("\\shop").
bool IsAbsolutePath(std::string_view path);

// A path as the seller's system writes it, for the lines we print: on Windows every '/' becomes
// a backslash (output\20261216…\report.html); elsewhere the path unchanged.
std::string ShownPath(std::string_view path);

// The file:// address of a path (made absolute), which terminals let the seller click and
// browsers open: file:///home/me/output/20261216090000/report.html, file:///C:/shop/report.html.
// Bytes other than letters, digits and -._~/: are percent-encoded (a blank as %20).
std::string FileURL(std::string_view path);

// `path` as given when it is absolute, else taken from the folder of `file` (a fee file named
// in a configuration belongs beside that configuration, wherever the command runs).
std::string PathBeside(std::string_view file, std::string_view path);

// Command Prompt and PowerShell hand "Downloads\\*.xlsx" to the program as typed. Each argument
// after the program's name with "*" or "?" in its last element becomes the names that match
// it in its folder (ASCII letters in either case), sorted as a shell sorts them; flags ("-c",
// "/?") stay as they are. Throws Error("no file matches <pattern>") for a pattern that matches
// nothing.
std::vector<std::string> ExpandWildcards(const std::vector<std::string>& args);
bool MatchesWildcard(std::string_view pattern, std::string_view name);

// "open <path>: <strerror in lower case>" for the current errno.
std::string SystemErrorText(std::string_view op, std::string_view path, int err);

// The user's cache directory ($XDG_CACHE_HOME, else ~/.cache; %LOCALAPPDATA% on Windows);
// empty when none can be named.
std::string UserCacheDir();

// The system's temporary directory ($TMPDIR, else /tmp; GetTempPathW on Windows).
std::string TempDir();

}  // namespace marbek::util
