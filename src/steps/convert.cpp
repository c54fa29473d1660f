/*
 * Converts the research CSV named by --input into a product CSV and reports the converted and
 * skipped counts. Without --output the result goes into the run directory's intermediate folder,
 * which is created first. With --output, a file already there is copied to a dated backup before
 * the conversion, and that copy is removed again if the conversion throws.
 */
#include <ostream>

#include "input/csv_reader.h"
#include "steps/steps.h"
#include "util/error.h"
#include "util/files.h"
#include "util/os.h"

namespace marbek::steps {

void runConvert(Context& ctx) {
  RequireInput(ctx);
  std::string output = ctx.opts.output;
  if (output.empty()) {
    std::string dir = util::JoinPath(ctx.run_dir, "intermediate");
    try {
      util::MakeDirs(dir);
    } catch (const std::exception& e) {
      throw Wrap("creating intermediate dir", e);
    }
    output = util::JoinPath(dir, "products.csv");
  }
  // A product CSV the seller may have edited by hand is kept before it is replaced.
  std::string backup;
  // The default path is left out, and so is an output that does not exist yet; backup then stays
  // empty, which the later steps test.
  if (!ctx.opts.output.empty() && util::os::Current().TypeOf(output) == util::os::Type::kFile) {
    backup = DatedBackupPath(ctx, output);
    util::WriteFile(backup, util::ReadFile(output));
  }
  input::ConvertResult r;
  try {
    r = input::ConvertResearchCSV(ctx.opts.input, output, ctx.cfg, *ctx.err);
  } catch (...) {
    if (!backup.empty()) util::RemoveFile(backup);  // the file stands as it was
    throw;
  }
  *ctx.out << fmt::format("Converted: {} products, Skipped: {} (empty ASIN)\n", r.converted, r.skipped);
  *ctx.out << fmt::format("Output: {}\n", util::ShownPath(output));
  if (!backup.empty()) *ctx.out << fmt::format("Previous file kept as {}\n", util::ShownPath(backup));
}

}  // namespace marbek::steps
