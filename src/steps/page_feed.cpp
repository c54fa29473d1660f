/*
 * Passes page weights between threads through a map guarded by mu_. Done and End change the state
 * under the lock and wake all waiters; the waits also wake every 100 ms to poll util::Interrupted,
 * since Ctrl-C does not notify changed_.
 */
#include "steps/page_feed.h"

#include <chrono>

#include "util/error.h"
#include "util/platform.h"

namespace marbek::steps {

void PageFeed::Done(const std::string& asin, std::optional<int64_t> weight_g) {
  std::lock_guard<std::mutex> lock(mu_);
  done_[asin] = weight_g;
  changed_.notify_all();
}

void PageFeed::End() {
  std::lock_guard<std::mutex> lock(mu_);
  ended_ = true;
  changed_.notify_all();
}

bool PageFeed::WaitForFirst() {
  std::unique_lock<std::mutex> lock(mu_);
  while (done_.empty() && !ended_ && !util::Interrupted()) changed_.wait_for(lock, std::chrono::milliseconds(100));
  return !util::Interrupted();
}

std::optional<int64_t> PageFeed::WaitFor(const std::string& asin) {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    // Looked up before ended_ is tested, so a product done before the end still yields its weight.
    if (auto it = done_.find(asin); it != done_.end()) return it->second;
    if (ended_) return std::nullopt;
    if (util::Interrupted()) throw Error("interrupted", Error::Kind::kInterrupted);
    changed_.wait_for(lock, std::chrono::milliseconds(100));
  }
}

}  // namespace marbek::steps
