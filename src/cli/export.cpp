#include "cli/cli.h"
#include "util/error.h"

namespace marbek::cli {

void runExport(Context&) { throw Error("the export command is not available in this build yet"); }

}  // namespace marbek::cli
