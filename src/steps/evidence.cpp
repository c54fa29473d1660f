#include "steps/evidence.h"

#include <chrono>

#include "util/files.h"
#include "util/gzip.h"

namespace marbek::steps {

namespace {
// A screenshot may take a moment on a heavy page; an odd page is not worth more.
constexpr auto kCaptureLimit = std::chrono::seconds(5);
}  // namespace

std::string EvidenceDir(const std::string& run_dir, const std::string& asin) {
  return util::JoinPath(run_dir, "evidence", asin);
}

Evidence::Evidence(std::string run_dir, int64_t max_products, int64_t max_bytes)
    : run_dir_(std::move(run_dir)), max_products_(max_products), max_bytes_(max_bytes) {}

void Evidence::Keep(browser::Page& page, const std::string& asin, const std::string& why) {
  std::lock_guard<std::mutex> lock(mu_);
  if (kept_.count(asin) > 0 || static_cast<int64_t>(kept_.size()) >= max_products_) return;
  std::string html, png;
  try {
    html = util::Gzip(page.Html(browser::Deadline::In(kCaptureLimit)));
    png = page.Screenshot(browser::Deadline::In(kCaptureLimit));
  } catch (const std::exception&) {
    if (page.GivenUp()) throw;
    if (html.empty()) return;  // the screenshot alone may fail; the page is what matters most
  }
  int64_t size = static_cast<int64_t>(html.size() + png.size());
  if (bytes_ + size > max_bytes_) return;
  std::string dir = EvidenceDir(run_dir_, asin);
  try {
    util::MakeDirs(dir);
    util::WriteFile(util::JoinPath(dir, "page.html.gz"), html);
    if (!png.empty()) util::WriteFile(util::JoinPath(dir, "screen.png"), png);
    util::WriteFile(util::JoinPath(dir, "why.txt"), why + "\n");
  } catch (const std::exception&) {
    return;
  }
  kept_.insert(asin);
  bytes_ += size;
}

}  // namespace marbek::steps
