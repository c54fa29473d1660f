#pragma once
// The report of a `sync` run: report.html in its run directory with the counts, the workbooks
// to upload, and each row of marbek's that changed, was held back or was left unchanged, as
// sync.csv lists it. As in the products' report, the rows travel as one JSON block that the
// page's own script draws, and the page may run nothing else.

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace marbek::report {

// A row of marbek's in a Sales Info download and what sync did with it.
struct SyncLine {
  std::string file;  // the download's file name
  std::string asin, product_id, variation_id;
  std::map<std::string, std::pair<std::string, std::string>> prices;  // market: old, new
  std::string old_stock, new_stock;
  std::string reason;  // empty: nothing changed
};

struct SyncCounts {
  int rows = 0;
  int price_changed = 0;
  int stock_changed = 0;
  int held_back = 0;
  int failed = 0;
  int others = 0;  // rows that are not marbek's
};

struct SyncPage {
  std::string run_dir;
  std::string shop_market;  // its price column comes first
  SyncCounts counts;
  std::vector<std::string> uploads;  // the synced copies' file names, in the run directory
  std::vector<SyncLine> lines;       // every row of marbek's; the page shows those with a reason
  std::set<std::string> evidence;    // ASINs whose odd page is kept in evidence/<ASIN>/
};

std::string RenderSyncHTML(const SyncPage& page);
// Writes the page into `path` so that it appears whole or not at all. Throws Error.
void WriteSyncHTML(const SyncPage& page, const std::string& path);

}  // namespace marbek::report
