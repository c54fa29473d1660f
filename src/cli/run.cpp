#include "cli/cli.h"
#include "util/error.h"

namespace marbek::cli {

void runAll(Context&) { throw Error("the run command is not available in this build yet"); }

}  // namespace marbek::cli
