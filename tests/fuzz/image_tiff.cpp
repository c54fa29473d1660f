// The TIFF decoder, reached by content (either byte order).

#include "fuzz/fuzz_support.h"
#include "fuzz/image_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace std::string_view_literals;
  return marbek::fuzz::DecodeOne(marbek::fuzz::Bytes(data, size), {"II*\0"sv, "MM\0*"sv});
}
