#pragma once
// Files built into the executable at build time (see cmake/embed.cmake).

#include <optional>
#include <string_view>

namespace marbek::assets {

struct EmbeddedFile {
  const char* path;  // relative to the source tree, e.g. "assets/frame.png"
  const unsigned char* begin;
  const unsigned char* end;
};

// Terminated by an entry whose path is null.
extern const EmbeddedFile kEmbeddedFiles[];

// The bytes of a built-in file by its source-tree path, or nothing.
std::optional<std::string_view> FindEmbedded(std::string_view path);

}  // namespace marbek::assets
