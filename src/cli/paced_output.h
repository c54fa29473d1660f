#pragma once
// Standard output written in batches: a step that prints a progress line per product would
// otherwise make one system call per line.

#include <memory>
#include <ostream>

namespace marbek::cli {

// While it lives, what goes to `stream` is gathered and written out by a thread of its own at most
// about 50 ms after it was printed, in complete lines (a partial line goes out alone once nothing
// else follows it within that time). An explicit flush writes everything at once; as std::cerr
// is tied to std::cout, so does anything printed to standard error, which keeps the two streams
// interleaved as they were printed.
class PacedOutput {
 public:
  explicit PacedOutput(std::ostream& stream);
  // Writes what is left and gives the stream its own buffer back.
  ~PacedOutput();
  PacedOutput(const PacedOutput&) = delete;
  PacedOutput& operator=(const PacedOutput&) = delete;

 private:
  class Buffer;
  std::ostream& stream_;
  std::streambuf* original_;
  std::unique_ptr<Buffer> buffer_;
};

}  // namespace marbek::cli
