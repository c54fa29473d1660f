#include "cli/cli.h"
#include "util/error.h"

namespace marbek::cli {

void runPrice(Context&) { throw Error("the price command is not available in this build yet"); }

}  // namespace marbek::cli
