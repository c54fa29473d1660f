// The research CSV conversion (ConvertResearchCSV) on arbitrary files, with a category table
// that maps names both ways.

#include <sstream>

#include "config/config.h"
#include "fuzz/fuzz_support.h"
#include "input/csv_reader.h"
#include "util/error.h"
#include "util/files.h"

namespace {

marbek::config::Config MakeConfig() {
  marbek::config::Config cfg = marbek::config::DefaultConfig();
  cfg.CategoryMap = {{"Beauty", 100665}, {"美容・健康", 100665}, {"Food", 100645}, {"食品", 100645}};
  cfg.HasCategoryMap = true;
  return cfg;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const marbek::fuzz::ScratchDir scratch;
  static const marbek::config::Config cfg = MakeConfig();
  marbek::fuzz::MemoryFile file(marbek::fuzz::Bytes(data, size));
  try {
    std::ostringstream notices;
    marbek::input::ConvertResearchCSV(file.path(), marbek::util::JoinPath(scratch.path(), "products.csv"), cfg, notices);
  } catch (const marbek::Error&) {
  }
  return 0;
}
