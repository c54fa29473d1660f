// Linux only: needs the npm S3 server (s3rver) and OpenSSL.
#include "storage/s3rver.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <vector>

namespace marbek::testing {

namespace {

// Reads s3rver's standard output until it names its port; 0 when it never does.
int WaitForPort(int fd) {
  const std::string marker = "listening on 127.0.0.1:";
  std::string seen;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  char buf[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    // Waits in steps of 200 ms so that the deadline of 20 seconds is looked at even when the
    // server prints nothing.
    if (poll(&p, 1, 200) <= 0) continue;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return 0;
    seen.append(buf, static_cast<size_t>(n));
    size_t at = seen.find(marker);
    // The port may arrive split over two reads, so it is parsed only once its line is complete;
    // otherwise 45123 could be taken for 45.
    if (at != std::string::npos && seen.find('\n', at) != std::string::npos) {
      return std::stoi(seen.substr(at + marker.size()));
    }
  }
  return 0;
}

}  // namespace

S3rver::S3rver(const std::string& bucket) {
  std::string program = std::string(MARBEK_SOURCE_DIR) + "/tests/node_modules/.bin/s3rver";
  if (access(program.c_str(), X_OK) != 0) return;
  int out[2];
  if (pipe(out) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    dup2(out[1], 1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    close(out[0]);
    close(out[1]);
    // Port 0 lets the system pick a free one, which is why it has to be read from the output.
    std::vector<std::string> args = {program, "-d", data_.path(), "-a", "127.0.0.1", "-p", "0", "-s",
                                     "--configure-bucket", bucket};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    // Reached only if execv fails; _exit skips the exit handlers the child inherited from the test
    // program.
    _exit(127);
  }
  // Must precede the wait: while this end is open, a child that died would never show as end of
  // file.
  close(out[1]);
  port_ = WaitForPort(out[0]);
  close(out[0]);
}

S3rver::~S3rver() {
  // A failed fork leaves -1, and kill with -1 would signal every process it may reach.
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

}  // namespace marbek::testing
