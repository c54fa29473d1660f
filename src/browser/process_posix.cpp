// The browser's process on Linux: posix_spawn into its own process group, the protocol on
// two socket pairs mapped to its descriptors 3 and 4.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "browser/process.h"
#include "util/error.h"

namespace marbek::browser {

namespace {

std::string ExitText(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return fmt::format("browser exited unexpectedly (exit status {})", info.si_status);
  return fmt::format("browser exited unexpectedly (killed by signal {})", info.si_status);
}

struct Channels {
  int ours_send = -1, ours_recv = -1, theirs_read = -1, theirs_write = -1;
  ~Channels() {
    for (int fd : {theirs_read, theirs_write}) {
      if (fd >= 0) close(fd);
    }
  }
};

// Two socket pairs rather than pipes: writing to a vanished browser then fails with an
// error (MSG_NOSIGNAL) instead of raising SIGPIPE in the whole process.
void OpenChannels(Channels* ch) {
  int to_browser[2], from_browser[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, to_browser) != 0) {
    throw Error(fmt::format("creating browser channel: {}", std::strerror(errno)));
  }
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, from_browser) != 0) {
    int err = errno;
    close(to_browser[0]);
    close(to_browser[1]);
    throw Error(fmt::format("creating browser channel: {}", std::strerror(err)));
  }
  ch->ours_send = to_browser[0];
  ch->theirs_read = to_browser[1];
  ch->ours_recv = from_browser[0];
  ch->theirs_write = from_browser[1];
}

std::vector<char*> Pointers(const std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (const auto& t : texts) out.push_back(const_cast<char*>(t.c_str()));
  out.push_back(nullptr);
  return out;
}

pid_t Spawn(const std::string& executable, const std::vector<std::string>& args, const std::vector<std::string>& env,
            const Channels& ch) {
  std::vector<std::string> command = {executable};
  command.insert(command.end(), args.begin(), args.end());
  std::vector<char*> argv = Pointers(command);
  std::vector<char*> envp = Pointers(env);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ch.theirs_read, 3);
  posix_spawn_file_actions_adddup2(&actions, ch.theirs_write, 4);
  // Our standard streams carry only our own lines; the browser's chatter goes nowhere.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own process group, so that closing can end every helper process it started.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, executable.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) throw Error(fmt::format("starting {}: {}", executable, std::strerror(rc)));
  return pid;
}

class PosixProcess : public Process {
 public:
  PosixProcess(int send_fd, int recv_fd, pid_t pid) : send_fd_(send_fd), recv_fd_(recv_fd), pid_(pid) {}

  void Write(std::string_view text) override {
    size_t off = 0;
    while (off < text.size()) {
      ssize_t n = ::send(send_fd_, text.data() + off, text.size() - off, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw Error(fmt::format("sending to browser: {}", std::strerror(errno)));
      off += static_cast<size_t>(n);
    }
  }

  long Read(char* buffer, size_t size, std::chrono::milliseconds wait) override {
    for (;;) {
      pollfd p{recv_fd_, POLLIN, 0};
      int rc = poll(&p, 1, static_cast<int>(wait.count()));
      if (rc < 0 && errno == EINTR) continue;
      if (rc == 0) return 0;
      ssize_t n = read(recv_fd_, buffer, size);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      return n <= 0 ? -1 : static_cast<long>(n);
    }
  }

  std::optional<std::string> Ended() override {
    std::lock_guard<std::mutex> lock(mu_);  // the reader thread asks too
    if (ended_) return ended_;
    // WNOWAIT leaves the process a zombie, so its id (and its group's) stays ours until
    // Kill has ended any helpers left in the group and Release reaps it.
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      ended_ = "browser process lost";
    } else if (info.si_pid != 0) {
      ended_ = ExitText(info);
    }
    return ended_;
  }

  void Kill() override {
    if (!Ended()) {
      kill(-pid_, SIGKILL);
      while (!Ended()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Helpers of the browser that outlived it must not keep writing into the profile. The
    // unreaped browser still holds the group's id, so this reaches nobody else.
    kill(-pid_, SIGKILL);
  }

  void Release() override {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    close(send_fd_);
    close(recv_fd_);
  }

 private:
  int send_fd_;
  int recv_fd_;
  pid_t pid_;
  std::mutex mu_;
  std::optional<std::string> ended_;
};

}  // namespace

std::unique_ptr<Process> Process::Start(const std::string& executable, std::vector<std::string> args,
                                        const std::vector<std::string>& env) {
  Channels ch;
  try {
    OpenChannels(&ch);
    pid_t pid = Spawn(executable, args, env, ch);
    return std::make_unique<PosixProcess>(ch.ours_send, ch.ours_recv, pid);
  } catch (...) {
    if (ch.ours_send >= 0) close(ch.ours_send);
    if (ch.ours_recv >= 0) close(ch.ours_recv);
    throw;
  }
}

bool RunningAsRoot() { return geteuid() == 0; }

}  // namespace marbek::browser
