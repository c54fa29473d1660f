#pragma once
// Odd product pages kept for a look later: for each, evidence/<ASIN>/ of the run directory holds
// the document as its scripts left it (page.html.gz), what the first screen showed (screen.png)
// and what was odd about it (why.txt). A run keeps at most `evidence_max_products` products and
// `evidence_max_mb` megabytes; a page past either limit is only reported as odd.

#include <cstdint>
#include <mutex>
#include <set>
#include <string>

#include "browser/browser.h"

namespace marbek::steps {

class Evidence {
 public:
  Evidence(std::string run_dir, int64_t max_products, int64_t max_bytes);
  // Keeps the page, once per product; a failure to keep it is no failure of the product and only leaves it out.
  void Keep(browser::Page& page, const std::string& asin, const std::string& why);

 private:
  std::mutex mu_;
  std::string run_dir_;
  int64_t max_products_;
  int64_t max_bytes_;
  std::set<std::string> kept_;  // a product tried again is kept once
  int64_t bytes_ = 0;
};

// The folder of a product's evidence in a run directory.
std::string EvidenceDir(const std::string& run_dir, const std::string& asin);

}  // namespace marbek::steps
