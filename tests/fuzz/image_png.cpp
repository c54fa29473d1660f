// The PNG decoder, chosen by the PNG signature.

#include "fuzz/fuzz_support.h"
#include "fuzz/image_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace std::string_view_literals;
  return marbek::fuzz::DecodeOne(marbek::fuzz::Bytes(data, size), {"\x89PNG\r\n\x1A\n"sv});
}
