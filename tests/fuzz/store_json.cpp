// The intermediate store's readers: a JSON file decoded as each of the four result lists.
// What decodes must also survive the way back: encoded by our writer, it reads back the same,
// as one step's saved results are read by the next.

#include <cstdlib>

#include "fuzz/fuzz_support.h"
#include "model/model.h"
#include "store/json.h"
#include "util/error.h"

namespace {

using marbek::store::Json;

template <typename T>
void DecodeAndReencode(const Json& j) {
  std::vector<T> records;
  try {
    records = marbek::model::ListFromJson<T>(j);
  } catch (const marbek::Error&) {
    return;
  }
  Json again = marbek::model::ListToJson(records);
  if (marbek::store::ParseJSON(marbek::store::EncodeJSON(again)) != again) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Json j;
  try {
    j = marbek::store::ParseJSON(std::string(marbek::fuzz::Bytes(data, size)));
  } catch (const marbek::Error&) {
    return 0;
  }
  DecodeAndReencode<marbek::model::ImageInfo>(j);
  DecodeAndReencode<marbek::model::JANResult>(j);
  DecodeAndReencode<marbek::model::PriceResult>(j);
  DecodeAndReencode<marbek::model::TitleResult>(j);
  return 0;
}
