#include "cli/cli.h"
#include "util/error.h"

namespace marbek::cli {

void runPriceLocal(Context&) { throw Error("the price-local command is not available in this build yet"); }

}  // namespace marbek::cli
