/*
 * Draws one progress line per running step and redraws them all whenever something changes. A step
 * reports through its Line, which passes the counts to the board's Count; mu_ guards the lines
 * there and in Start, Finish and Print. Clear and Draw take no lock themselves, so their caller
 * must hold mu_. DownloadLine is separate, with neither board nor lock.
 */
#include "steps/progress.h"

#include <algorithm>
#include <ostream>

#include <fmt/format.h>

namespace marbek::steps {

// One step's line: what its loop reported last.
class ProgressBoard::Line final : public util::Progress {
 public:
  Line(ProgressBoard* owner, std::string name, std::chrono::system_clock::time_point started)
      : board(owner), step(std::move(name)), start(started) {}
  void Done(size_t d, size_t t, bool ok) override { board->Count(this, d, t, ok); }

  ProgressBoard* const board;
  const std::string step;
  const std::chrono::system_clock::time_point start;
  size_t done = 0, total = 0, failed = 0;
};

namespace {

std::string TimeLeft(std::chrono::milliseconds left) {
  // Rounded up, so 1 ms left still reads as 1 s. From 90 s on the nearest minute is shown: 149 s
  // gives 2 min, 150 s gives 3.
  auto seconds = (left.count() + 999) / 1000;
  if (seconds < 90) return fmt::format("about {} s left", seconds);
  return fmt::format("about {} min left", (seconds + 30) / 60);
}

}  // namespace

std::string ProgressText(const std::string& step, size_t done, size_t total, size_t failed,
                         std::chrono::milliseconds spent) {
  if (total == 0) return step + ": starting";
  std::string text = fmt::format("{}: {}/{}", step, done, total);
  if (failed > 0) text += fmt::format(", {} failed", failed);
  // Without a finished product there is no pace to go by and the division would be by zero; at the
  // end nothing is left to estimate.
  if (done > 0 && done < total) {
    // With 3 of 10 done in 18 s, 18000 * 7 / 3 = 42000 ms, shown as "about 42 s left".
    text += ", " + TimeLeft(spent * static_cast<int64_t>(total - done) / static_cast<int64_t>(done));
  }
  return text;
}

void DownloadLine::Show(uint64_t received, uint64_t announced) {
  if (!live_) return;
  std::string text = fmt::format("ダウンロード中... {:.1f}", received / 1e6);
  text += announced > 0 ? fmt::format(" / {:.1f} MB", announced / 1e6) : " MB";
  if (text == shown_) return;
  shown_ = text;
  out_ << "\r" << text << std::flush;
}

ProgressBoard::ProgressBoard(std::ostream& out, util::Clock& clock, bool live)
    : out_(out), clock_(clock), live_(live) {}

ProgressBoard::~ProgressBoard() {
  std::lock_guard<std::mutex> lock(mu_);
  Clear();
}

util::Progress* ProgressBoard::Start(const std::string& step) {
  std::lock_guard<std::mutex> lock(mu_);
  lines_.push_back(std::make_unique<Line>(this, step, clock_.Now()));
  Draw();
  // The pointer stays valid while lines_ grows, because the vector holds unique_ptrs; it ends with
  // Finish.
  return lines_.back().get();
}

void ProgressBoard::Finish(util::Progress* line) {
  std::lock_guard<std::mutex> lock(mu_);
  // Erasing destroys the Line, so the step must not report through its pointer afterwards.
  lines_.erase(std::remove_if(lines_.begin(), lines_.end(), [&](const auto& l) { return l.get() == line; }),
               lines_.end());
  Draw();
}

void ProgressBoard::Print(const std::function<void()>& print) {
  std::lock_guard<std::mutex> lock(mu_);
  Clear();
  // Runs with mu_ held: a `print` that called back into the board would deadlock.
  print();
  Draw();
}

void ProgressBoard::Count(Line* line, size_t done, size_t total, bool ok) {
  std::lock_guard<std::mutex> lock(mu_);
  line->done = done;
  line->total = total;
  // done and total arrive as absolute counts, but a report tells only whether one product went
  // well, so failures are added up here.
  line->failed += ok ? 0 : 1;
  Draw();
}

// Back to the first drawn line and away with everything below it.
void ProgressBoard::Clear() {
  if (drawn_ > 0) out_ << fmt::format("\x1b[{}F\x1b[J", drawn_) << std::flush;
  drawn_ = 0;
}

void ProgressBoard::Draw() {
  // Without a terminal drawn_ stays 0, so Clear writes nothing either.
  if (!live_) return;
  Clear();
  auto now = clock_.Now();
  for (const auto& l : lines_) {
    auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(now - l->start);
    out_ << "  " << ProgressText(l->step, l->done, l->total, l->failed, spent) << "\n";
  }
  drawn_ = lines_.size();
  out_ << std::flush;
}

}  // namespace marbek::steps
