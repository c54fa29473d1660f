/*
 * Refuses the command by throwing at once, without using its context.
 */
#include "cli/cli.h"
#include "util/error.h"

namespace marbek::cli {

void runUpdate(Context&) { throw Error("the update command is not available in this build yet"); }

}  // namespace marbek::cli
