#pragma once
// What every step works with: the flags of the command line, the configuration as read, the run
// directory claimed for this invocation, the clock and the console.

#include <chrono>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "config/config.h"
#include "util/clock.h"
#include "util/progress.h"

namespace marbek::browser {
class SharedBrowser;
}

namespace marbek::steps {

class PageFeed;

// Values bound to the command-line flags.
struct Options {
  std::string input;
  std::string config = "config.yaml";
  bool config_set = false;  // --config given on the command line
  std::string frame;
  bool resume = false;  // images, jan, price and run: reuse the newest earlier run's results
  int profit = 20;
  bool profit_set = false;
  std::string output;                   // convert only
  std::string fees = "data/fees.yaml";  // price-local, run, export and report
  std::string run_dir;                  // report: empty means the newest run directory
  bool open = false;                    // report: open the page in the default browser
  bool check = false;                   // report: status 4 when the workbooks' market would refuse a product
  std::vector<std::string> install;     // templates
  std::string family;                   // templates
  std::string folder;                   // init: empty means the current folder
  int keep = 30;                        // clean: the newest run directories kept
  int older_than = -1;                  // clean: days; -1 when not given
  bool dry_run = false;                 // clean: only list what would be removed
  std::vector<std::string> sync_files;  // sync: workbooks or folders after --input
  std::string market = "SG";            // sync: the market of the shop's own price column
  bool market_set = false;
  bool accept_large_changes = false;  // sync: write price changes beyond sync_max_change_percent
  std::string products;               // sync: a product CSV whose weights serve when a page states none
  std::string result;                 // sync: Shopee's result file of an upload
  std::string pages;                  // images, run and sync: read product pages saved in this folder
  bool json = false;                  // doctor: print the checks as JSON
  std::string bundle;                 // doctor: pack the last run's evidence into this zip
};

// The fee file: a relative --fees path is taken beside the configuration file.
std::string FeesPath(const Options& opts);

// The exit status of a step that finished while some of its work failed (`run` with a failed
// step, `images` with products not uploaded): scripts tell it from success and from an error (1).
inline constexpr int kStatusStepsFailed = 3;

struct Context {
  Options opts;
  config::Config cfg;   // as read; cfg.OutputDir is the folder that holds the run directories
  std::string run_dir;  // this invocation's run directory inside cfg.OutputDir
  std::string version;
  std::string update_public_key;  // Base64; empty: `update` cannot check signatures
  std::ostream* out;
  std::ostream* err;
  util::Clock* clock = &util::SystemClock();
  // The exit status after a handler that returns: 3 when `run` finished with failed steps.
  int status = 0;
  // Told about each finished product by the images, jan and price loops; null when unused.
  util::Progress* progress = nullptr;
  // `run` with parallel_sites: the images step tells the price step beside it of each product
  // whose page it has read; null otherwise.
  PageFeed* page_feed = nullptr;
  // `run` with parallel_sites: the browser the site steps share, each in a context of its own;
  // null when each step starts its own.
  std::shared_ptr<browser::SharedBrowser> shared_browser;

  // The pause between two visits of the same site.
  std::chrono::milliseconds pause() const { return std::chrono::milliseconds(cfg.RequestIntervalMS); }
};

// "--input is required" unless the flag was given.
void RequireInput(const Context& ctx);

// Where a file about to be replaced is kept: <file>.<YYYYMMDDhhmmss>.bak beside it, so that
// every earlier version stays, not only the last. A second one within the same second gets
// "_2" (not "-2"), so that the names still sort oldest first.
std::string DatedBackupPath(const Context& ctx, const std::string& file);

}  // namespace marbek::steps
