// The JPEG decoder, chosen by the JPEG start marker.

#include "fuzz/fuzz_support.h"
#include "fuzz/image_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace std::string_view_literals;
  return marbek::fuzz::DecodeOne(marbek::fuzz::Bytes(data, size), {"\xFF\xD8\xFF"sv});
}
