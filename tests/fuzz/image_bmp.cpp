// The BMP decoder, reached by content.

#include "fuzz/fuzz_support.h"
#include "fuzz/image_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return marbek::fuzz::DecodeOne(marbek::fuzz::Bytes(data, size), {"BM"});
}
