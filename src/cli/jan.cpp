#include "cli/cli.h"
#include "util/error.h"

namespace marbek::cli {

void runJAN(Context&) { throw Error("the jan command is not available in this build yet"); }

}  // namespace marbek::cli
