#pragma once
// A clock for tests: time stands still except in its pauses, which pass at once and are recorded.

#include <chrono>
#include <mutex>
#include <vector>

#include "util/clock.h"

namespace marbek::testing {

class FakeClock final : public util::Clock {
 public:
  explicit FakeClock(std::chrono::system_clock::time_point start = {}) : now_(start) {}
  std::chrono::system_clock::time_point Now() override {
    std::lock_guard<std::mutex> lock(mu_);
    return now_;
  }
  void Sleep(std::chrono::milliseconds d) override {
    std::lock_guard<std::mutex> lock(mu_);
    pauses_.push_back(d);
    now_ += d;
  }
  std::vector<std::chrono::milliseconds> pauses() {
    std::lock_guard<std::mutex> lock(mu_);
    return pauses_;
  }

 private:
  std::mutex mu_;
  std::chrono::system_clock::time_point now_;
  std::vector<std::chrono::milliseconds> pauses_;
};

}  // namespace marbek::testing
