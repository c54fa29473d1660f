/*
 * Reads, writes and names files, turning system error numbers into Error texts. Most access goes
 * through os::Current(); TreeSize and FileURL use std::filesystem. AtomicFile opens a temporary
 * file, fills it through Write and puts it in place in Commit, while AppendFile writes and syncs
 * straight into the final file. DirName and JoinPath work on the text of a path alone and tidy it
 * with Clean. Wildcard expansion lists a folder and matches its names against the pattern.
 */
#include "util/files.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>
#include <utility>
#include <vector>

#include "util/error.h"
#include "util/os.h"
#include "util/platform.h"
#include "util/text.h"

namespace marbek::util {

// The error number is a parameter, so a caller can save it before clean-up calls overwrite errno.
std::string SystemErrorText(std::string_view op, std::string_view path, int err) {
  std::string msg = std::strerror(err);
  if (!msg.empty()) msg[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(msg[0])));
  return fmt::format("{} {}: {}", op, ShownPath(path), msg);
}

std::string ReadFile(const std::string& path, uint64_t max_bytes, size_t spare) {
  os::System& sys = os::Current();
  int fd = -1;
  if (int err = sys.OpenFile(path, os::Open::kRead, 0, &fd)) {
    throw Error(SystemErrorText("open", path, err), err == ENOENT ? Error::Kind::kNotFound : Error::Kind::kGeneric);
  }
  uint64_t size = sys.SizeOf(fd);
  if (size > max_bytes) {  // refused before a byte is read
    sys.Close(fd);
    throw Error(fmt::format("{} is larger than {} MB", ShownPath(path), max_bytes >> 20));
  }
  std::string data;
  data.reserve(static_cast<size_t>(size) + spare);
  char buf[1 << 16];
  for (;;) {
    size_t got = 0;
    if (int err = sys.Read(fd, buf, sizeof buf, &got)) {
      sys.Close(fd);
      throw Error(SystemErrorText("read", path, err));
    }
    if (got == 0) break;
    // The size reported at opening may be too low for a device or a growing file, so each chunk is
    // checked too. The subtraction cannot wrap, because `data` never passes the limit: with a
    // limit of 100 and 60 bytes held, a chunk of 50 exceeds the 40 left and is refused before it
    // is appended.
    if (got > max_bytes - data.size()) {
      sys.Close(fd);
      throw Error(fmt::format("{} is larger than {} MB", ShownPath(path), max_bytes >> 20));
    }
    data.append(buf, got);
  }
  sys.Close(fd);
  return data;
}

AtomicFile::AtomicFile(std::string path, unsigned mode) : path_(std::move(path)) {
  os::System& sys = os::Current();
  os::Type type = sys.TypeOf(path_);
  if (type == os::Type::kDirectory) throw Error(SystemErrorText("open", path_, EISDIR));
  if (type == os::Type::kOther) {  // a device or a pipe: no file there to replace
    if (int err = sys.OpenFile(path_, os::Open::kTruncate, mode, &fd_))
      throw Error(SystemErrorText("open", path_, err));
    // `temp_` stays empty here, which tells Commit to skip the flush and the rename, and the
    // destructor that there is nothing to remove.
    return;
  }
  // kCreateNew fails with EEXIST when the name is taken, so only that error leads to another
  // random name; any other ends the attempts at once.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temp = TempNameBeside(path_);
    int err = sys.OpenFile(temp, os::Open::kCreateNew, mode, &fd_);
    if (err == 0) {
      temp_ = std::move(temp);
      return;
    }
    if (err != EEXIST) throw Error(SystemErrorText("open", path_, err));
  }
  throw Error(SystemErrorText("open", path_, EEXIST));
}

// After a successful Commit `fd_` is -1 and `temp_` is empty, so nothing happens here. Otherwise
// the file is closed first, since Windows may refuse to remove an open one.
AtomicFile::~AtomicFile() {
  if (fd_ >= 0) os::Current().Close(fd_);
  if (!temp_.empty()) os::Current().RemoveFile(temp_);
}

void AtomicFile::Write(std::string_view data) {
  if (int err = os::Current().Write(fd_, data)) throw Error(SystemErrorText("write", path_, err));
}

void AtomicFile::Commit() {
  os::System& sys = os::Current();
  // Without the flush, a crash soon after the rename could leave the new name on an empty file.
  if (!temp_.empty()) {
    if (int err = sys.Sync(fd_)) throw Error(SystemErrorText("write", path_, err));
  }
  // `fd_` becomes -1 before the result is known, so the destructor cannot close the same
  // descriptor again after a failure. Closing comes before the rename, which Windows may refuse
  // for an open file.
  if (int err = sys.Close(std::exchange(fd_, -1))) throw Error(SystemErrorText("write", path_, err));
  if (temp_.empty()) return;
  if (int err = sys.Replace(temp_, path_)) {
    if (err == EBUSY && sys.TypeOf(path_) == os::Type::kFile) {
      throw Error(fmt::format("{} is open in another program (Excel?): close it and run again", ShownPath(path_)));
    }
    throw Error(SystemErrorText("rename", path_, err));
  }
  // Cleared only once the rename has worked; after any earlier throw the destructor still finds
  // the name and removes the temporary file.
  temp_.clear();
}

AppendFile::AppendFile(std::string path, unsigned mode) : path_(std::move(path)) {
  if (int err = os::Current().OpenFile(path_, os::Open::kAppendTruncate, mode, &fd_)) {
    throw Error(SystemErrorText("open", path_, err));
  }
}

AppendFile::~AppendFile() { Close(); }

void AppendFile::Append(std::string_view data) {
  os::System& sys = os::Current();
  if (int err = sys.Write(fd_, data)) throw Error(SystemErrorText("write", path_, err));
  if (int err = sys.Sync(fd_)) throw Error(SystemErrorText("write", path_, err));
}

// Setting `fd_` to -1 makes a second call harmless, so the destructor may follow an explicit
// Close.
void AppendFile::Close() {
  if (fd_ >= 0) os::Current().Close(std::exchange(fd_, -1));
}

void RemoveFile(const std::string& path) {
  int err = os::Current().RemoveFile(path);
  if (err != 0 && err != ENOENT) throw Error(SystemErrorText("remove", path, err));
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
  // Ancestors are made first: "a/b/c" recurses to "a/b", then "a", whose parent "." ends it. The
  // comparison with `path` stops the recursion at a root that is its own parent, such as a Windows
  // drive's.
  if (parent != path && parent != "." && parent != "/") MakeDirs(parent, mode);
  int err = os::Current().MakeDir(path, mode);
  // EEXIST is accepted because another process may have made the folder since the check, or the
  // recursion has: "a/b/" has the parent "a/b". As a plain file gives EEXIST too, the type is
  // checked afterwards.
  if (err != 0 && err != EEXIST) throw Error(SystemErrorText("mkdir", path, err));
  if (!IsDir(path)) throw Error(SystemErrorText("mkdir", path, ENOTDIR));
}

bool Exists(const std::string& path) { return os::Current().TypeOf(path) != os::Type::kMissing; }

bool IsDir(const std::string& path) { return os::Current().TypeOf(path) == os::Type::kDirectory; }

// A name for the temporary file beside `path`: hidden, and marked as ours.
std::string TempNameBeside(const std::string& path) {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  std::string suffix(8, ' ');
  for (char& c : suffix) c = kChars[random() % (sizeof kChars - 1)];
  size_t slash = os::LastSeparator(path);
  size_t base = slash == std::string::npos ? 0 : slash + 1;
  // Staying in the target's folder keeps the later rename within one file system.
  return path.substr(0, base) + "." + path.substr(base) + "." + suffix + ".tmp";
}

namespace {

// Lexical clean like Go's filepath.Clean.
std::string Clean(std::string_view p) {
  if (p.empty()) return ".";
  bool rooted = p[0] == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view part = p.substr(i, j - i);
    if (part.empty() || part == ".") {
    } else if (part == "..") {
      // ".." removes the element before it, is dropped at the root, and is kept at the start of a
      // relative path: "/a/../../b" gives "/b", "a/../.." gives "..". Symbolic links are not
      // consulted.
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
    } else {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

}  // namespace

// Two empty parts give an empty string, not ".". An absolute `b` is still placed under `a`: "x"
// and "/y" give "x/y", which is why PathBeside tests for an absolute path first.
std::string JoinPath(std::string_view a, std::string_view b) {
  if (a.empty()) return b.empty() ? "" : Clean(b);
  if (b.empty()) return Clean(a);
  std::string joined(a);
  joined += '/';
  joined += b;
  return Clean(joined);
}

std::string FileURL(std::string_view path) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(FsPath(path), ec);
  std::string text = ec ? std::string(path) : PathText(absolute.lexically_normal());
  std::replace(text.begin(), text.end(), '\\', '/');
  // A path starting with "/" brings the third slash itself; "C:/shop" needs it added.
  std::string url = text.rfind('/', 0) == 0 ? "file://" : "file:///";
  // Works byte by byte, so a UTF-8 character becomes several escapes: "é" gives %C3%A9. The
  // unsigned type keeps bytes above 0x7F from turning negative.
  for (unsigned char c : text) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (plain || std::string_view("-._~/:").find(static_cast<char>(c)) != std::string_view::npos) {
      url += static_cast<char>(c);
    } else {
      url += fmt::format("%{:02X}", c);
    }
  }
  return url;
}

std::string PathBeside(std::string_view file, std::string_view path) {
  return IsAbsolutePath(path) ? std::string(path) : JoinPath(DirName(file), path);
}

std::string DirName(std::string_view path) {
  size_t slash = os::LastSeparator(path);
  if (slash == std::string_view::npos) return ".";
  // The separator is kept so that "/a" yields "/"; without it the text would be empty and Clean
  // would answer ".".
  std::string_view dir = path.substr(0, slash + 1);
  // Clean splits at '/' only; a backslash that ends the folder goes, except at a drive's root.
  if (dir.back() == '\\' && !(dir.size() == 3 && dir[1] == ':')) dir.remove_suffix(1);
  return Clean(dir);
}

bool MatchesWildcard(std::string_view pattern, std::string_view name) {
  auto fold = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
  // The last "*" seen and where its match ends so far, for backtracking.
  size_t p = 0, n = 0, star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || fold(pattern[p]) == fold(name[n]))) {
      size_t len = 1;
      if (pattern[p] == '?') DecodeRune(name, n, &len);  // "?" stands for one character
      ++p;
      n += len;
    } else if (star != std::string_view::npos) {
      // On a mismatch the last "*" takes one more character and matching resumes after it. "*b"
      // against "abb" first lets "*" take "a", finds a "b" left over, then lets it take "ab" and
      // succeeds. Stepping by whole characters keeps a retry from starting inside a multi-byte
      // one.
      p = star + 1;
      size_t len = 1;
      DecodeRune(name, resume, &len);
      n = resume += len;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Pattern left over here means the name was too short: "a?" does not match "a".
  return p == pattern.size();
}

namespace {

bool IsWildcardArgument(std::string_view arg) {
  if (arg.empty() || arg[0] == '-' || arg == "/?") return false;
  size_t sep = arg.find_last_of("/\\");
  return arg.find_first_of("*?", sep == std::string_view::npos ? 0 : sep + 1) != std::string_view::npos;
}

bool MatchesShortExtension(std::string_view pattern, std::string_view name) {
  // Windows also matches a pattern's three-letter extension against the short name of a file
  // ("book.xlsx" is BOOK.XLS there), so "*.xls" takes .xlsx files too.
  size_t dot = pattern.rfind('.'), name_dot = name.rfind('.');
  if (dot == std::string_view::npos || name_dot == std::string_view::npos || pattern.size() - dot != 4) return false;
  if (pattern.find_first_of("*?", dot) != std::string_view::npos || name.size() - name_dot <= 4) return false;
  // For "*.xls" and "book.xlsx" the name's dot is at 4, so its first 8 characters, "book.xls", are
  // matched.
  return MatchesWildcard(pattern, name.substr(0, name_dot + 4));
}

std::vector<std::string> MatchingNames(const std::string& pattern) {
  size_t sep = pattern.find_last_of("/\\");
  // The folder is kept as typed, separator included, and put before each match; a bare pattern
  // lists "." but returns names without a prefix.
  std::string dir = sep == std::string::npos ? "" : pattern.substr(0, sep + 1);
  std::string_view wanted = std::string_view(pattern).substr(dir.size());
  std::vector<std::string> found;
  std::vector<std::string> names;
  os::Current().ListNames(dir.empty() ? "." : dir, &names);
  for (const auto& name : names) {
    if (MatchesWildcard(wanted, name) || MatchesShortExtension(wanted, name)) found.push_back(dir + name);
  }
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace

std::vector<std::string> ExpandWildcards(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i == 0 || !IsWildcardArgument(args[i])) {
      out.push_back(args[i]);
      continue;
    }
    std::vector<std::string> names = MatchingNames(args[i]);
    if (names.empty()) throw Error("no file matches " + args[i]);
    // Matches take the pattern's place, so the order of the other arguments is kept.
    out.insert(out.end(), names.begin(), names.end());
  }
  return out;
}

uint64_t TreeSize(const std::string& path) {
  namespace fs = std::filesystem;
  uint64_t total = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(FsPath(path), fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    // A separate error code lets a file that vanishes or cannot be queried be skipped; an error in
    // `ec` ends the walk with the total so far. is_regular_file follows links, hence the extra
    // is_symlink test.
    std::error_code size_ec;
    if (!it->is_regular_file(size_ec) || it->is_symlink(size_ec)) continue;
    uint64_t size = it->file_size(size_ec);
    if (!size_ec) total += size;
  }
  return total;
}

}  // namespace marbek::util
