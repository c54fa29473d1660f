// The product CSV reader (ReadCSV) on arbitrary files.

#include <sstream>

#include "fuzz/fuzz_support.h"
#include "input/csv_reader.h"
#include "util/error.h"

// Feeds the input to the reader through an in-memory file and absorbs only marbek::Error, so any
// other exception escapes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  marbek::fuzz::MemoryFile file(marbek::fuzz::Bytes(data, size));
  std::ostringstream warnings;
  try {
    marbek::input::ReadCSV(file.path(), "https://www.amazon.co.jp", warnings);
  } catch (const marbek::Error&) {
  }
  // Refused input also returns 0, so it stays eligible for the corpus.
  return 0;
}
