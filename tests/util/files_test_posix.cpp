// Linux only: umask, fork and kill, and named pipes are POSIX means.
// Whole-file writes as POSIX systems see them.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "support/cli_runner.h"
#include "util/files.h"

namespace marbek::util {
namespace {

TEST(WriteFile, CreatesFilesWithTheModeLessTheUmask) {
  testing::TempDir dir;
  mode_t old = umask(022);
  WriteFile(dir.Path("a"), "x");
  WriteFile(dir.Path("b"), "x", 0644);
  umask(0);
  WriteFile(dir.Path("c"), "x");
  umask(old);
  for (const auto& [name, want] : {std::pair{"a", 0644}, {"b", 0644}, {"c", 0666}}) {
    struct stat st;
    ASSERT_EQ(stat(dir.Path(name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, static_cast<mode_t>(want)) << name;
  }
}

// Regression: a run killed during a write left a half-written file under the final name.
TEST(WriteFile, AKillDuringTheWriteLeavesTheEarlierFile) {
  testing::TempDir dir;
  std::string path = dir.Write("product_list.xlsx", "earlier workbook");
  pid_t pid = fork();
  if (pid == 0) {
    rlimit limit{64 << 10, RLIM_INFINITY};
    setrlimit(RLIMIT_FSIZE, &limit);  // the kernel stops the process at 64 KiB
    WriteFile(path, std::string(1 << 20, 'x'));
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
  EXPECT_EQ(dir.Read("product_list.xlsx"), "earlier workbook");
}

// A pipe named as the output (as /dev/stdout may be) has no file to replace: it is written
// directly and stays a pipe.
TEST(AtomicFile, WritesAPipeDirectly) {
  testing::TempDir dir;
  std::string fifo = dir.Path("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  WriteFile(fifo, "through the pipe");
  char buf[64] = {};
  ssize_t n = read(reader, buf, sizeof buf);
  close(reader);
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "through the pipe");
  struct stat st;
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(testing::NamesIn(dir.path()), std::vector<std::string>{"pipe"});
}

}  // namespace
}  // namespace marbek::util
