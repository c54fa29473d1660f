#pragma once
// Zip packages in memory: read with libarchive, written with libdeflate (a workbook part is
// deflated whole, which libdeflate does several times faster than zlib).

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct libdeflate_compressor;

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

// A deflated zip archive made entry by entry, an entry's data given in pieces (a filled sheet
// is put together only once, to be deflated). Names are UTF-8, entries carry a fixed time, so
// the same entries always give the same bytes. Throws Error for a name that is not UTF-8 and
// for an archive beyond what a zip without its 64-bit extension holds (4 GiB, 65,535 entries).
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
  libdeflate_compressor* compressor_;
  std::string out_;
  std::string directory_;  // the central directory, written at the end
  size_t entries_ = 0;
  std::string joined_;  // an entry given in several pieces
  std::unique_ptr<char[]> deflated_;
  size_t deflated_size_ = 0;
};

}  // namespace marbek::xlsx
