#include "steps/context.h"

#include "util/error.h"
#include "util/files.h"

namespace marbek::steps {

std::string FeesPath(const Options& opts) { return util::PathBeside(opts.config, opts.fees); }

void RequireInput(const Context& ctx) {
  if (ctx.opts.input.empty()) throw Error("--input is required", Error::Kind::kUsage);
}

}  // namespace marbek::steps
