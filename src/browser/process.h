#pragma once
// The browser's process and our ends of its two protocol channels. What differs between
// Linux and Windows (starting it, the channels, ending it with its helpers) lives in
// process_posix.cpp and process_win.cpp; the protocol itself is the same on both.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marbek::browser {

class Process {
 public:
  // Starts `executable` with `args`, the environment `env` (NAME=value entries) and its
  // standard streams going nowhere. The browser reads
  // our commands from its descriptor 3 and writes its answers to descriptor 4; on Windows the
  // two pipe handles are also named by --remote-debugging-io-pipes, which is added to `args`.
  // The browser and every helper it starts end with it: a process group on Linux, a job
  // object on Windows (which also ends them when we exit, by Ctrl-C or otherwise).
  static std::unique_ptr<Process> Start(const std::string& executable, std::vector<std::string> args,
                                        const std::vector<std::string>& env);

  virtual ~Process() = default;
  // Writes all of the text to the browser; throws Error("sending to browser: ...").
  virtual void Write(std::string_view text) = 0;
  // Waits at most `wait` for the browser's bytes: how many were read, 0 when none came in
  // time, -1 once the browser has closed its end.
  virtual long Read(char* buffer, size_t size, std::chrono::milliseconds wait) = 0;
  // Without waiting: how the process ended ("browser exited unexpectedly (exit status 1)"),
  // or nothing while it runs. The ended process stays ours until Release.
  virtual std::optional<std::string> Ended() = 0;
  // Ends the browser and every helper it started, and waits until the browser is gone.
  virtual void Kill() = 0;
  // Lets go of the ended process and closes our channels.
  virtual void Release() = 0;
};

// True when we run as root (Chromium refuses its sandbox then); false on Windows.
bool RunningAsRoot();

}  // namespace marbek::browser
