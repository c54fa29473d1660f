#pragma once
// The live lines of the steps that `run` overlaps: one per running step (products done,
// failures, time left), redrawn in place below what has been printed. Without a terminal
// nothing is drawn, so logs and scripts see the same output as ever.

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "util/clock.h"
#include "util/progress.h"

namespace marbek::steps {

class ProgressBoard {
 public:
  ProgressBoard(std::ostream& out, util::Clock& clock, bool live);
  ~ProgressBoard();
  ProgressBoard(const ProgressBoard&) = delete;
  ProgressBoard& operator=(const ProgressBoard&) = delete;

  // A line for a step that starts now; it shows until Finish.
  util::Progress* Start(const std::string& step);
  void Finish(util::Progress* line);
  // Runs `print` with the lines taken away, then draws them again below its output.
  void Print(const std::function<void()>& print);

 private:
  class Line;
  void Count(Line* line, size_t done, size_t total, bool ok);
  void Clear();
  void Draw();

  std::ostream& out_;
  util::Clock& clock_;
  const bool live_;
  std::mutex mu_;
  std::vector<std::unique_ptr<Line>> lines_;
  size_t drawn_ = 0;  // lines on the screen now
};

// The update's download line, "ダウンロード中... 12.3 / 45.6 MB" (the total when the server
// announced one), redrawn in place as the bytes arrive and only when its text changes. Without
// a terminal nothing is drawn: the line stays "ダウンロード中..." as it was printed.
class DownloadLine {
 public:
  DownloadLine(std::ostream& out, bool live) : out_(out), live_(live) {}
  void Show(uint64_t received, uint64_t announced);

 private:
  std::ostream& out_;
  const bool live_;
  std::string shown_;
};

// "images: 3/10, 1 failed, about 40 s left" from the counts and the time spent so far.
std::string ProgressText(const std::string& step, size_t done, size_t total, size_t failed,
                         std::chrono::milliseconds spent);

}  // namespace marbek::steps
