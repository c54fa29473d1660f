#pragma once
// One image decoder on arbitrary bytes. Decoders without an extension of their own are
// reached by content, so their targets keep only inputs that start with the decoder's
// signature: the fuzzer's mutations stay with that decoder.

#include <cstdlib>
#include <initializer_list>
#include <string_view>

#include "image/raster.h"
#include "util/error.h"

namespace marbek::fuzz {

// A decoded picture is whole: it has pixels, and its buffer holds exactly all of them.
inline void CheckDecoded(const image::Image& img) {
  size_t pixels = static_cast<size_t>(img.width) * static_cast<size_t>(img.height) * 4;
  size_t held = img.bits == 16 ? img.px16.size() : img.px8.size();
  if (img.empty() || held != pixels) std::abort();
}

inline int DecodeOne(std::string_view bytes, std::initializer_list<std::string_view> magics = {}) {
  bool wanted = magics.size() == 0;
  for (std::string_view m : magics) wanted = wanted || bytes.substr(0, m.size()) == m;
  if (!wanted) return -1;  // not kept in the corpus
  try {
    CheckDecoded(image::decodeImage(bytes));
  } catch (const Error&) {
  }
  return 0;
}

}  // namespace marbek::fuzz
