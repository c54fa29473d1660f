#pragma once
// Zip packages in memory, on libarchive.

#include <string>
#include <string_view>
#include <vector>

namespace marbek::xlsx {

struct ZipEntry {
  std::string name;
  std::string data;
};

// The regular files of a zip archive, in archive order. Throws Error when the bytes are not a
// readable zip.
std::vector<ZipEntry> ReadZip(std::string_view bytes);

// A deflated zip archive of the entries, in the order given.
std::string WriteZip(const std::vector<ZipEntry>& entries);

}  // namespace marbek::xlsx
