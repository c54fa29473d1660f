#pragma once
// Time and pauses go through one small interface so tests of pacing need not sleep.

#include <chrono>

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

}  // namespace marbek::util
