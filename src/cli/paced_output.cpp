#include "cli/paced_output.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <thread>

namespace marbek::cli {

namespace {

constexpr auto kDelay = std::chrono::milliseconds(50);
// Beyond this much held text the complete lines go out at once, whatever the time.
constexpr size_t kMaxHeld = 64 << 10;

}  // namespace

// Keeps no put area of its own: every write takes the lock, so the pacing thread can take the
// text out at any time.
class PacedOutput::Buffer : public std::streambuf {
 public:
  explicit Buffer(std::streambuf* target) : target_(target), thread_([this] { Pace(); }) {}

  ~Buffer() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    WriteOut(held_.size());
  }

 protected:
  int overflow(int c) override {
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    char ch = traits_type::to_char_type(c);
    Hold(&ch, 1);
    return c;
  }

  std::streamsize xsputn(const char* s, std::streamsize n) override {
    Hold(s, static_cast<size_t>(n));
    return n;
  }

  int sync() override {
    std::lock_guard<std::mutex> lock(mutex_);
    WriteOut(held_.size());
    return 0;
  }

 private:
  void Hold(const char* s, size_t n) {
    std::lock_guard<std::mutex> lock(mutex_);
    bool was_empty = held_.empty();
    held_.append(s, n);
    if (held_.size() > kMaxHeld) WriteOut(CompleteLines());
    if (was_empty) wake_.notify_one();
  }

  // The length of the held text up to its last line feed, or all of it when it holds none.
  size_t CompleteLines() const {
    size_t last = held_.rfind('\n');
    return last == std::string::npos ? held_.size() : last + 1;
  }

  // Writes the first `n` held bytes; the caller holds the lock.
  void WriteOut(size_t n) {
    if (n == 0) return;
    target_->sputn(held_.data(), static_cast<std::streamsize>(n));
    target_->pubsync();
    held_.erase(0, n);
  }

  // The pacing thread: once text is held, waits the delay and writes the complete lines.
  void Pace() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
      wake_.wait(lock, [this] { return stop_ || !held_.empty(); });
      if (stop_) break;
      if (wake_.wait_for(lock, kDelay, [this] { return stop_; })) break;
      WriteOut(CompleteLines());
    }
  }

  std::streambuf* target_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::string held_;
  bool stop_ = false;
  std::thread thread_;  // last: it starts once everything it uses is made
};

PacedOutput::PacedOutput(std::ostream& stream)
    : stream_(stream), original_(stream.rdbuf()), buffer_(std::make_unique<Buffer>(original_)) {
  stream_.rdbuf(buffer_.get());
}

PacedOutput::~PacedOutput() {
  stream_.rdbuf(original_);
  buffer_.reset();  // writes what is left
}

}  // namespace marbek::cli
