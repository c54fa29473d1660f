/*
 * Small helpers that steps share: they place the fee file beside the configuration, insist on
 * --input, and find an unused name for a dated backup.
 */
#include "steps/context.h"

#include <chrono>
#include <ctime>

#include <fmt/format.h>

#include "util/error.h"
#include "util/files.h"
#include "util/platform.h"

namespace marbek::steps {

std::string FeesPath(const Options& opts) { return util::PathBeside(opts.config, opts.fees); }

void RequireInput(const Context& ctx) {
  if (ctx.opts.input.empty()) throw Error("--input is required", Error::Kind::kUsage);
}

std::string DatedBackupPath(const Context& ctx, const std::string& file) {
  std::time_t secs = std::chrono::system_clock::to_time_t(ctx.clock->Now());
  std::tm local = util::LocalTime(secs);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local);
  std::string path = fmt::format("{}.{}.bak", file, stamp);
  // Counting starts at 2 because the plain stamp is the first: a.csv.20250101120000.bak, then
  // a.csv.20250101120000_2.bak, then _3.
  for (int n = 2; util::Exists(path); ++n) path = fmt::format("{}.{}_{}.bak", file, stamp, n);
  return path;
}

}  // namespace marbek::steps
