// Linux only: starts processes the POSIX way; cli_runner_win.cpp is the Windows one.
#include "support/cli_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

// Runs a child process with its own directory, environment and input, collects its two output
// streams, and manages the temporary directories tests work in. RunCli prepares everything before
// the fork, feeds standard input, then polls both pipes until they close and only then reaps the
// child. TempDir creates its directory on construction and removes it on destruction.
extern char** environ;

namespace marbek::testing {

namespace fs = std::filesystem;

CliResult RunCli(const std::vector<std::string>& args, const CliOptions& options) {
  int out_pipe[2], err_pipe[2], in_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0 || pipe(in_pipe) != 0) throw std::runtime_error("pipe");
  std::string binary = options.binary.empty() ? MARBEK_BINARY : options.binary;

  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv = *e;
    size_t eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& name : options.unset_env) env.erase(name);
  // Applied after the removals, so a name in both unset_env and env ends up set.
  for (const auto& [k, v] : options.env) env[k] = v;
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);

  pid_t pid = fork();
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    // The child must not keep the write end of its own input pipe, or it would never see end of
    // input.
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1], in_pipe[0], in_pipe[1]}) close(fd);
    // The directory changes before execve, so a relative binary path is resolved against
    // options.cwd.
    if (chdir(options.cwd.c_str()) != 0) _exit(127);
    std::vector<char*> argv{const_cast<char*>(binary.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    execve(binary.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  // While the parent held these write ends, its reads would never report the end of the output.
  close(out_pipe[1]);
  close(err_pipe[1]);
  close(in_pipe[0]);
  // A child that exits without reading its input would otherwise kill the test process with
  // SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  if (!options.stdin_text.empty()) {
    ssize_t ignored = write(in_pipe[1], options.stdin_text.data(), options.stdin_text.size());
    (void)ignored;
  }
  // Closed even when nothing was written, so the child sees end of input instead of waiting.
  close(in_pipe[1]);

  CliResult result;
  // Without a signal_when this starts true, and poll can then block with no timeout.
  bool signalled = !options.signal_when;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_fds = 2;
  char buf[65536];
  // Both streams are drained together, since a child blocked on a full error pipe would never
  // finish its output.
  while (open_fds > 0) {
    if (!signalled && options.signal_when(result.out)) {
      kill(pid, options.signal);
      signalled = true;
    }
    if (poll(fds, 2, signalled ? -1 : 50) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP)) == 0) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        close(fds[i].fd);
        // poll skips negative descriptors, so the closed stream stays in its slot and the other
        // keeps its index.
        fds[i].fd = -1;
        --open_fds;
      } else {
        (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // Death by signal is reported the way shells do: SIGINT, 2, gives 130.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "marbek-test-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so tmpl holds the real name afterwards.
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error code overload keeps a failed removal from throwing out of the destructor.
  fs::remove_all(path_, ec);
}

std::string TempDir::Write(const std::string& rel, const std::string& content) const {
  fs::path p = fs::path(path_) / rel;
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary);
  f << content;
  return p.string();
}

// A file that cannot be opened reads as empty text, the same as an empty file.
std::string TempDir::Read(const std::string& rel) const {
  std::ifstream f(fs::path(path_) / rel, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::string OnlySubdir(const std::string& dir) {
  std::string found;
  int count = 0;
  std::error_code ec;
  // With the error code, a missing directory yields no entries and so empty text. Plain files
  // count as entries too.
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    found = e.path().string();
    ++count;
  }
  return count == 1 ? found : "";
}

}  // namespace marbek::testing
