#pragma once
// Time and pauses go through one small interface so tests of pacing need not sleep.

#include <chrono>
#include <functional>

namespace marbek::util {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point Now() = 0;
  // The real clock's pause ends early once util::Interrupted() is true (within 50 ms).
  virtual void Sleep(std::chrono::milliseconds duration) = 0;
};

// The real clock of the machine.
Clock& SystemClock();

// Asks `ready` (given the time left) every `step` until it answers true or `limit` has passed;
// true when it did. The last pause is cut short so that the whole never outlasts the limit.
bool PollUntil(Clock& clock, std::chrono::milliseconds limit, std::chrono::milliseconds step,
               const std::function<bool(std::chrono::milliseconds left)>& ready);

}  // namespace marbek::util
