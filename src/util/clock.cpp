/*
 * Provides the machine's clock and a polling loop that runs on whichever Clock it is given. The
 * loop measures its limit with the same Clock it sleeps on, so a Clock whose Sleep moves Now
 * forward runs it without waiting.
 */
#include "util/clock.h"

#include <algorithm>
#include <thread>

#include "util/platform.h"

namespace marbek::util {

namespace {

// How soon a pause notices Ctrl-C.
constexpr auto kInterruptCheck = std::chrono::milliseconds(50);

class RealClock final : public Clock {
 public:
  std::chrono::system_clock::time_point Now() override { return std::chrono::system_clock::now(); }
  void Sleep(std::chrono::milliseconds duration) override {
    // The steady clock keeps the pause's length right when the system time is changed meanwhile.
    auto until = std::chrono::steady_clock::now() + duration;
    for (;;) {
      if (Interrupted()) return;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return;
      std::this_thread::sleep_for(std::min(left, kInterruptCheck));
    }
  }
};

}  // namespace

Clock& SystemClock() {
  static RealClock clock;
  return clock;
}

bool PollUntil(Clock& clock, std::chrono::milliseconds limit, std::chrono::milliseconds step,
               const std::function<bool(std::chrono::milliseconds left)>& ready) {
  using std::chrono::milliseconds;
  const auto end = clock.Now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<milliseconds>(end - clock.Now());
    if (left <= milliseconds(0)) return false;
    if (ready(left)) return true;
    // Read again because `ready` may take time itself: with 100 ms left, a 70 ms call and a 40 ms
    // step, the pause is 30 ms.
    left = std::chrono::duration_cast<milliseconds>(end - clock.Now());
    clock.Sleep(std::min(step, std::max(left, milliseconds(0))));
  }
}

}  // namespace marbek::util
