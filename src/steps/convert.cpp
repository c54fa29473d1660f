#include <ostream>

#include "input/csv_reader.h"
#include "steps/steps.h"
#include "util/error.h"
#include "util/files.h"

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
  input::ConvertResult r = input::ConvertResearchCSV(ctx.opts.input, output, ctx.cfg, *ctx.err);
  *ctx.out << fmt::format("Converted: {} products, Skipped: {} (empty ASIN)\n", r.converted, r.skipped);
  *ctx.out << fmt::format("Output: {}\n", util::ShownPath(output));
}

}  // namespace marbek::steps
