#pragma once
// Time and pauses go through one small interface so tests of pacing need not sleep.

#include <chrono>

namespace marbek::util {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point Now() = 0;
  virtual void Sleep(std::chrono::milliseconds duration) = 0;
};

// The real clock of the machine.
Clock& SystemClock();

}  // namespace marbek::util
