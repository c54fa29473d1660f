#pragma once
// The command tree: global options, the per-invocation context and the step handlers.

#include <iosfwd>
#include <string>
#include <vector>

#include "config/config.h"
#include "util/progress.h"

namespace marbek::cli {

// Values bound to the command-line flags.
struct Options {
  std::string input;
  std::string config = "config.yaml";
  bool config_set = false;  // --config given on the command line
  std::string frame;
  bool resume = false;  // images, jan, price and run: reuse the newest earlier run's results
  int profit = 20;
  bool profit_set = false;
  std::string output;                  // convert only
  std::string fees = "data/fees.yaml";  // price-local and run
  std::string run_dir;                  // report: empty means the newest run directory
  std::vector<std::string> install;     // templates
  std::string family;                   // templates
};

// The fee file: a relative --fees path is taken beside the configuration file.
std::string FeesPath(const Options& opts);

// What every handler works with: the flags, the loaded configuration (OutputDir already the
// run directory) and the two output streams.
struct Context {
  Options opts;
  config::Config cfg;
  std::string version;
  std::ostream* out;
  std::ostream* err;
  // The exit status after a handler that returns: 3 when `run` finished with failed steps.
  int status = 0;
  // Told about each finished product by the images, jan and price loops; null when unused.
  util::Progress* progress = nullptr;
};

void SetVersion(std::string version);
const std::string& Version();

// Runs the command tree on the process arguments and returns the exit status.
int Execute(int argc, char** argv);

// Step handlers. Each throws marbek::Error with the text the user reads.
void runConvert(Context& ctx);
void runImages(Context& ctx);
void runJAN(Context& ctx);
void runPrice(Context& ctx);
void runPriceLocal(Context& ctx);
void runTitle(Context& ctx);
void runExport(Context& ctx);
void runAll(Context& ctx);
void runReport(Context& ctx);
void runTemplates(Context& ctx);
// `update` skips the pre-run; it gets the context with only options and version set.
void runUpdate(Context& ctx);

// "--input is required" unless the flag was given.
void RequireInput(const Context& ctx);

// The exit status after Ctrl-C: a step that was interrupted saved its finished products and
// throws Error(kInterrupted); `run` starts no further step.
inline constexpr int kInterruptedStatus = 130;

}  // namespace marbek::cli
