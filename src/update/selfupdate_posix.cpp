// Replacing the program file on Linux and other POSIX systems: a rename over the running
// program is allowed there.

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "update/selfupdate.h"
#include "util/error.h"
#include "util/files.h"

namespace marbek::update {

const char* const kPlatform = "linux-amd64";
const char* const kMemberName = "marbek-linux-amd64";

namespace {

bool WriteAll(int fd, const std::string& bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  // The rename must not be able to put an unwritten file in place after a crash.
  return fsync(fd) == 0;
}

}  // namespace

std::string ProgramPath() {
  char link[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", link, sizeof link - 1);
  if (n < 0) throw Error("実行ファイルのパス取得に失敗: " + util::SystemErrorText("readlink", "/proc/self/exe", errno));
  link[n] = '\0';
  char real[PATH_MAX];
  if (realpath(link, real) == nullptr) {
    throw Error("シンボリックリンク解決に失敗: " + util::SystemErrorText("lstat", link, errno));
  }
  return real;
}

void RemoveReplacedProgram() {}

void installBinary(const std::string& program, const std::string& bytes) {
  std::string pattern = util::JoinPath(util::DirName(program), "marbek-update-XXXXXX");
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd = mkstemp(name.data());
  if (fd < 0) throw Error("一時ファイル作成に失敗: " + util::SystemErrorText("open", pattern, errno));
  std::string temp = name.data();
  if (!WriteAll(fd, bytes)) {
    int err = errno;
    close(fd);
    unlink(temp.c_str());
    throw Error("書き込みに失敗: " + util::SystemErrorText("write", temp, err));
  }
  close(fd);  // everything is on disk already; a failing close changes nothing
  if (chmod(temp.c_str(), 0755) != 0) {
    int err = errno;
    unlink(temp.c_str());
    throw Error("実行権限の設定に失敗: " + util::SystemErrorText("chmod", temp, err));
  }
  if (rename(temp.c_str(), program.c_str()) != 0) {
    int err = errno;
    unlink(temp.c_str());
    throw Error("バイナリの置き換えに失敗: " + util::SystemErrorText("rename", temp + " " + program, err));
  }
}

}  // namespace marbek::update
