#include "cli/cli.h"
#include "util/error.h"

namespace marbek::cli {

void runImages(Context&) { throw Error("the images command is not available in this build yet"); }

}  // namespace marbek::cli
