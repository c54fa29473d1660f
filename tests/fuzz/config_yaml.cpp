// The configuration loader (config::Load) on arbitrary YAML files.

#include "config/config.h"
#include "fuzz/fuzz_support.h"
#include "util/error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  marbek::fuzz::MemoryFile file(marbek::fuzz::Bytes(data, size));
  try {
    marbek::config::LoadReport report;  // with the warnings about likely mistakes
    marbek::config::Load(file.path(), &report);
  } catch (const marbek::Error&) {
  }
  return 0;
}
