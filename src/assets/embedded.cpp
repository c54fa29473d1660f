/*
 * Finds a built-in file by comparing the exact path with each table entry until the null path ends
 * the scan.
 */
#include "assets/embedded.h"

namespace marbek::assets {

std::optional<std::string_view> FindEmbedded(std::string_view path) {
  for (const EmbeddedFile* f = kEmbeddedFiles; f->path != nullptr; ++f) {
    if (path == f->path) {
      return std::string_view(reinterpret_cast<const char*>(f->begin),
                              static_cast<size_t>(f->end - f->begin));
    }
  }
  return std::nullopt;
}

}  // namespace marbek::assets
