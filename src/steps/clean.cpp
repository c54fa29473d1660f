// clean: removes old run directories from the output folder, keeping the newest ones.

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "steps/steps.h"
#include "util/error.h"
#include "util/files.h"
#include "util/platform.h"
#include "util/run_dir.h"
#include "util/text.h"

namespace marbek::steps {

namespace {

constexpr std::time_t kSecondsPerDay = 24 * 60 * 60;

std::string BaseName(const std::string& dir) { return util::PathText(util::FsPath(dir).filename()); }

// The run directories (newest first) that the flags let go, oldest first: never the newest one,
// none of the newest --keep, and with --older-than only those started more than that many days
// ago.
std::vector<std::string> Removable(const Context& ctx, const std::vector<std::string>& runs) {
  size_t keep = std::max(ctx.opts.keep, 1);
  std::time_t now = std::chrono::system_clock::to_time_t(ctx.clock->Now());
  std::vector<std::string> removable;
  for (size_t i = runs.size(); i > keep; --i) {
    const std::string& dir = runs[i - 1];
    if (ctx.opts.older_than >= 0 && now - *util::RunStart(BaseName(dir)) <= ctx.opts.older_than * kSecondsPerDay) {
      continue;
    }
    removable.push_back(dir);
  }
  return removable;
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
  std::vector<std::string> runs = util::RunDirsNewestFirst(output_dir);
  *ctx.out << Heading(ctx, output_dir, runs.size());
  std::vector<std::string> removable = Removable(ctx, runs);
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
