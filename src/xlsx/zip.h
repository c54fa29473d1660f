#pragma once
// Zip packages in memory, on libarchive.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace marbek::xlsx {

struct ZipEntry {
  std::string name;
  std::string data;
};

// The most that the entries of a package may hold unpacked, in all. Shopee's templates hold a
// few megabytes; a package far beyond that is damaged or made to exhaust memory.
constexpr size_t kMaxPackageBytes = size_t{256} << 20;

// The regular files of a zip archive, in archive order. Throws Error when the bytes are not a
// readable zip, when the entries hold more than `limit` bytes unpacked, or when an entry name
// is absolute or contains "..".
std::vector<ZipEntry> ReadZip(std::string_view bytes, size_t limit = kMaxPackageBytes);

// A deflated zip archive of the entries, in the order given.
std::string WriteZip(const std::vector<ZipEntry>& entries);

}  // namespace marbek::xlsx
