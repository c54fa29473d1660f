#include "storage/r2.h"

#include "util/error.h"

namespace marbek::storage {

std::unique_ptr<R2Client> NewR2Client(const config::Config& cfg) {
  if (!cfg.R2Enabled()) throw Error("R2 credentials not configured");
  throw Error("R2 upload is not available in this build yet");
}

}  // namespace marbek::storage
