#pragma once
// Zip packages in memory, on libarchive.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

struct archive;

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

// A deflated zip archive made entry by entry, an entry's data given in pieces that are written
// one after another (a filled sheet is never copied into one text). Throws Error as WriteZip.
class ZipWriter {
 public:
  ZipWriter();
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  void Add(const std::string& name, const std::vector<std::string_view>& pieces);
  // The archive; nothing may be added afterwards.
  std::string Finish();

 private:
  archive* a_;
  std::string out_;
};

}  // namespace marbek::xlsx
