#pragma once
// What a step's product loop reports for a live display of its progress.

#include <cstddef>

namespace marbek::util {

class Progress {
 public:
  virtual ~Progress() = default;
  // `done` of `total` products are finished; `ok` is false when the last one failed.
  virtual void Done(size_t done, size_t total, bool ok) = 0;
};

}  // namespace marbek::util
