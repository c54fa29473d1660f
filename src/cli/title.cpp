#include "cli/cli.h"
#include "util/error.h"

namespace marbek::cli {

void runTitle(Context&) { throw Error("the title command is not available in this build yet"); }

}  // namespace marbek::cli
