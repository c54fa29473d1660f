// A template file as it is on disk: the zip reader and the workbook layer behind it.

#include "fuzz/fuzz_support.h"
#include "fuzz/xlsx_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  marbek::fuzz::OpenEditSave(marbek::fuzz::Bytes(data, size));
  return 0;
}
