// Decoding by content, as for downloaded photos whose name says nothing, followed by the
// fitting that framing does with every photo.

#include "fuzz/fuzz_support.h"
#include "fuzz/image_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  marbek::image::Image img;
  try {
    img = marbek::image::decodeImage(marbek::fuzz::Bytes(data, size));
  } catch (const marbek::Error&) {
    return 0;
  }
  marbek::fuzz::CheckDecoded(img);
  marbek::image::Image fitted = marbek::image::fitImage(img, 48, 40);
  if (fitted.width > 48 || fitted.height > 40) std::abort();
  return 0;
}
