#pragma once
// The weights that the images step reads off product pages, handed product by product to a
// price step that runs beside it (`run` with parallel_sites), so that each product is priced
// as soon as its page has been read rather than after the last page.

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace marbek::steps {

class PageFeed {
 public:
  // The images step is done with the product: its page gave this weight (0: none shown), or,
  // without one, the product failed.
  void Done(const std::string& asin, std::optional<int64_t> weight_g);
  // The images step has ended, however it ended: no further product comes.
  void End();
  // Waits until the images step is done with a first product or has ended; false when Ctrl-C
  // came first.
  bool WaitForFirst();
  // Waits until the images step is done with the product or has ended: the page's weight
  // when this run read the page, nothing when it did not. Ctrl-C ends the wait with
  // Error(kInterrupted).
  std::optional<int64_t> WaitFor(const std::string& asin);

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::map<std::string, std::optional<int64_t>> done_;
  bool ended_ = false;
};

}  // namespace marbek::steps
