// clean: removes old run directories from the output folder, keeping the newest ones.

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "price/engine.h"
#include "price/exchange.h"
#include "steps/steps.h"
#include "store/kinds.h"
#include "util/error.h"
#include "util/files.h"
#include "util/os.h"
#include "util/platform.h"
#include "util/run_dir.h"
#include "util/text.h"

namespace marbek::steps {

namespace {

constexpr std::time_t kSecondsPerDay = 24 * 60 * 60;

// The first entry of a run directory that marbek does not write there; empty when there is none.
std::string ForeignEntry(const std::string& dir) {
  std::vector<std::string> names;
  util::os::Current().ListNames(dir, &names);
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    bool ours = name == util::kRunMarker || name == "intermediate" || name == "images" || name == "report.html" ||
                name == "needs_fixing.csv" || name == "product_list.xlsx" || name == price::kRatesCacheFile ||
                (util::StartsWith(name, "mass_upload") && util::EndsWith(name, ".xlsx"));
    if (!ours) return name;
  }
  return "";
}

// The runs kept whatever the flags say, each with why: the newest run holding each kind of
// result a later export or report takes (a failure record hides older results, so it counts
// too), and any folder holding a file marbek did not write.
std::map<std::string, std::string> KeptRuns(const std::vector<std::string>& runs) {
  std::map<std::string, std::string> why;
  for (const char* kind : {store::kImages.name, store::kImageFailures.name, store::kJAN.name, store::kPrices.name,
                           price::kLocalPrices.name, store::kTitles.name}) {
    for (const auto& run : runs) {
      if (store::FileOf(run, kind).empty()) continue;
      std::string& text = why[run];
      text += text.empty() ? fmt::format("the newest {} results", kind) : fmt::format(", {}", kind);
      break;
    }
  }
  for (const auto& run : runs) {
    std::string foreign = ForeignEntry(run);
    if (!foreign.empty() && why.count(run) == 0)
      why[run] = fmt::format("holds {}, which marbek did not write", foreign);
  }
  return why;
}

// The run directories (newest first) that the flags let go, oldest first: never the newest one,
// none of the newest --keep, none of `kept`, and with --older-than only those started more than
// that many days ago.
std::vector<std::string> Removable(const Context& ctx, const std::vector<std::string>& runs,
                                   const std::map<std::string, std::string>& kept) {
  size_t keep = std::max(ctx.opts.keep, 1);
  std::time_t now = std::chrono::system_clock::to_time_t(ctx.clock->Now());
  std::vector<std::string> removable;
  for (size_t i = runs.size(); i > keep; --i) {
    const std::string& dir = runs[i - 1];
    if (kept.count(dir) > 0) continue;
    if (ctx.opts.older_than >= 0 && now - *util::RunDirStart(dir) <= ctx.opts.older_than * kSecondsPerDay) {
      continue;
    }
    removable.push_back(dir);
  }
  return removable;
}

// Beyond the newest --keep, the runs kept and why ("  kept output/20250101000000: the newest
// titles results").
void PrintKept(const Context& ctx, const std::vector<std::string>& runs,
               const std::map<std::string, std::string>& kept) {
  size_t keep = std::max(ctx.opts.keep, 1);
  for (size_t i = keep; i < runs.size(); ++i) {
    auto it = kept.find(runs[i]);
    if (it != kept.end()) *ctx.out << fmt::format("  kept {}: {}\n", util::ShownPath(runs[i]), it->second);
  }
}

std::string Heading(const Context& ctx, const std::string& output_dir, size_t runs) {
  std::string text = fmt::format("Cleaning {}: {} run folders, keeping the newest {}", util::ShownPath(output_dir),
                                 runs, std::max(ctx.opts.keep, 1));
  if (ctx.opts.older_than >= 0) text += fmt::format(" and those of the last {} days", ctx.opts.older_than);
  return text + (ctx.opts.dry_run ? " (dry run: nothing is removed)\n" : "\n");
}

struct Tally {
  size_t removed = 0, failed = 0;
  uint64_t freed = 0;
};

// Removes one run directory unless a running marbek writes into it: the folder stays locked
// against every writer while it goes.
void RemoveRun(const Context& ctx, const std::string& dir, Tally* tally) {
  std::string shown = util::ShownPath(dir);
  std::optional<util::DirLock> lock;
  lock.emplace(dir, util::DirLock::Mode::kRemoving);
  if (lock->error() == EBUSY) {
    *ctx.out << fmt::format("  skipped {}: in use by a running marbek\n", shown);
    return;
  }
  if (lock->error() != 0) {
    *ctx.out << fmt::format("  warning: not removed: {}\n", util::SystemErrorText("open", shown, lock->error()));
    ++tally->failed;
    return;
  }
  uint64_t size = util::TreeSize(dir);
  if (ctx.opts.dry_run) {
    *ctx.out << fmt::format("  would remove {} ({})\n", shown, util::ByteSize(size));
    ++tally->removed, tally->freed += size;
    return;
  }
  util::RemoveTree(dir);
  lock.reset();  // Windows deletes a folder once the last handle to it closes
  if (util::Exists(dir)) {
    uint64_t left = util::TreeSize(dir);
    *ctx.out << fmt::format("  warning: could not remove all of {} ({} left)\n", shown, util::ByteSize(left));
    ++tally->failed, tally->freed += size - std::min(size, left);
    return;
  }
  *ctx.out << fmt::format("  removed {} ({})\n", shown, util::ByteSize(size));
  ++tally->removed, tally->freed += size;
}

}  // namespace

void runClean(Context& ctx) {
  std::string output_dir = util::JoinPath(ctx.cfg.OutputDir, "");  // "./output" as "output", as its runs show
  std::vector<std::string> future;
  std::vector<std::string> runs = util::RunDirsNewestFirst(output_dir, &future);
  *ctx.out << Heading(ctx, output_dir, runs.size());
  for (const auto& dir : future) {
    *ctx.out << fmt::format("  warning: kept {}: its name or marker says it starts more than a day from now\n",
                            util::ShownPath(dir));
  }
  std::map<std::string, std::string> kept = KeptRuns(runs);
  PrintKept(ctx, runs, kept);
  std::vector<std::string> removable = Removable(ctx, runs, kept);
  if (removable.empty()) {
    *ctx.out << "Nothing to remove\n";
    return;
  }
  Tally tally;
  for (const auto& dir : removable) RemoveRun(ctx, dir, &tally);
  if (ctx.opts.dry_run) {
    *ctx.out << fmt::format("\nWould remove {} run folders, freeing {}\n", tally.removed, util::ByteSize(tally.freed));
    return;
  }
  *ctx.out << fmt::format("\nRemoved {} run folders, {} freed\n", tally.removed, util::ByteSize(tally.freed));
  if (tally.failed > 0) throw Error(fmt::format("{} run folders could not be removed", tally.failed));
}

}  // namespace marbek::steps
