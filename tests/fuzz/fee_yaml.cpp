// The fee file loader (LoadFeeConfig) on arbitrary YAML files, and the two lookups every
// price computation makes on what it loaded.

#include "fuzz/fuzz_support.h"
#include "price/fees.h"
#include "util/error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  marbek::fuzz::MemoryFile file(marbek::fuzz::Bytes(data, size));
  try {
    marbek::price::FeeConfig fees = marbek::price::LoadFeeConfig(file.path());
    for (const auto& [code, country] : fees.Countries) {
      (void)country.TotalFeeRate();
      (void)country.LookupSLSRate(500);
    }
  } catch (const marbek::Error&) {
  }
  return 0;
}
