#include "xlsx/zip.h"

#include <archive.h>
#include <archive_entry.h>
#include <libdeflate.h>

#include <cctype>
#include <clocale>
#include <cstdint>
#include <memory>
#include <mutex>

#include "util/encoding.h"
#include "util/error.h"

namespace marbek::xlsx {

namespace {

// libarchive converts entry names through the C library's character set and refuses names
// outside it, so a package with a non-ASCII part name needs a UTF-8 locale.
void UseUTF8Names() {
  static std::once_flag once;
  std::call_once(once, [] { std::setlocale(LC_CTYPE, "C.UTF-8"); });
}

// Entries get a fixed time so that the same workbook always gives the same bytes: 2000-01-01
// 00:00 in the MS-DOS form zip keeps.
constexpr uint16_t kEntryDate = (20 << 9) | (1 << 5) | 1;
constexpr uint16_t kEntryTime = 0;

// libdeflate's fastest level deflates the parts of filled workbooks in a third of the time zlib's
// level 2 (used before) took, and a little smaller.
constexpr int kDeflateLevel = 1;

constexpr uint16_t kUTF8Names = 1 << 11;  // general purpose flag: names are UTF-8
constexpr uint16_t kStored = 0, kDeflated = 8;
constexpr uint16_t kVersionNeeded = 20;
constexpr uint16_t kMadeOnUnix = (3 << 8) | kVersionNeeded;
constexpr uint32_t kRegularFile = 0100644u << 16;  // external attributes: a file, rw-r--r--

struct ReaderDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};

// Appends little-endian integers, as every field of a zip is written.
void Put16(std::string* out, uint16_t v) {
  out->push_back(static_cast<char>(v & 0xff));
  out->push_back(static_cast<char>(v >> 8));
}
void Put32(std::string* out, uint32_t v) {
  Put16(out, static_cast<uint16_t>(v & 0xffff));
  Put16(out, static_cast<uint16_t>(v >> 16));
}

uint32_t ZipSize(size_t n) {
  if (n > UINT32_MAX) throw Error("writing zip: the archive would be larger than 4 GiB");
  return static_cast<uint32_t>(n);
}

std::string ArchiveMessage(archive* a) {
  const char* msg = archive_error_string(a);
  return msg != nullptr ? msg : "unknown error";
}

// Appends the entry's bytes to `data`, taking them from what is left of the package's limit.
void ReadEntryData(archive* a, std::string* data, size_t* left, size_t limit) {
  char buf[1 << 16];
  for (;;) {
    la_ssize_t n = archive_read_data(a, buf, sizeof buf);
    if (n < 0) throw Error("reading zip: " + ArchiveMessage(a));
    if (n == 0) return;
    if (static_cast<size_t>(n) > *left)
      throw Error(fmt::format("reading zip: entries hold more than {} bytes unpacked", limit));
    *left -= static_cast<size_t>(n);
    data->append(buf, static_cast<size_t>(n));
  }
}

// An absolute name or one with a ".." step could lead a program that unpacks the workbook out
// of its folder; such an entry is never copied into a workbook of ours.
bool SafeEntryName(std::string_view name) {
  bool drive = name.size() > 1 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':';
  if (name.empty() || name[0] == '/' || name[0] == '\\' || drive) return false;
  for (size_t start = 0; start <= name.size();) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

std::vector<ZipEntry> ReadZip(std::string_view bytes, size_t limit) {
  UseUTF8Names();
  std::unique_ptr<archive, ReaderDeleter> a(archive_read_new());
  archive_read_support_format_zip(a.get());
  if (archive_read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
    throw Error("reading zip: " + ArchiveMessage(a.get()));
  }
  std::vector<ZipEntry> entries;
  size_t left = limit;
  for (;;) {
    archive_entry* e = nullptr;
    int rc = archive_read_next_header(a.get(), &e);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) throw Error("reading zip: " + ArchiveMessage(a.get()));
    const char* name = archive_entry_pathname_utf8(e);
    if (name == nullptr) name = archive_entry_pathname(e);
    if (name == nullptr) throw Error("reading zip: entry without a name");
    if (!SafeEntryName(name)) throw Error(fmt::format("reading zip: unsafe entry name \"{}\"", name));
    // Workbook part names are UTF-8; another name could not be written back as it was read.
    if (util::FindInvalidUTF8(name) != std::string_view::npos) throw Error("reading zip: entry name is not UTF-8");
    if (archive_entry_filetype(e) != AE_IFREG) continue;
    // A declared size over the limit is refused before any of it is unpacked.
    if (archive_entry_size_is_set(e) && static_cast<uint64_t>(archive_entry_size(e)) > left) {
      throw Error(fmt::format("reading zip: entries hold more than {} bytes unpacked", limit));
    }
    ZipEntry& entry = entries.emplace_back(ZipEntry{name, ""});
    ReadEntryData(a.get(), &entry.data, &left, limit);
  }
  return entries;
}

std::string WriteZip(const std::vector<ZipEntry>& entries) {
  ZipWriter zip;
  for (const auto& entry : entries) zip.Add(entry.name, {entry.data});
  return zip.Finish();
}

ZipWriter::ZipWriter() : compressor_(libdeflate_alloc_compressor(kDeflateLevel)) {
  if (compressor_ == nullptr) throw Error("writing zip: out of memory");
}

ZipWriter::~ZipWriter() { libdeflate_free_compressor(compressor_); }

void ZipWriter::Add(const std::string& name, const std::vector<std::string_view>& pieces) {
  if (util::FindInvalidUTF8(name) != std::string_view::npos) throw Error("writing zip: entry name is not UTF-8");
  if (name.size() > UINT16_MAX) throw Error("writing zip: entry name too long");
  if (entries_ == UINT16_MAX) throw Error("writing zip: more than 65535 entries");
  std::string_view data = pieces.size() == 1 ? pieces[0] : std::string_view();
  if (pieces.size() > 1) {
    joined_.clear();
    for (std::string_view piece : pieces) joined_.append(piece);
    data = joined_;
  }
  uint32_t crc = libdeflate_crc32(0, data.data(), data.size());
  // The bound is about the part's own size, of which deflate writes a tenth: the buffer is left
  // unwritten so that only what deflate writes costs memory.
  size_t bound = libdeflate_deflate_compress_bound(compressor_, data.size());
  if (bound > deflated_size_) {
    deflated_ = std::make_unique_for_overwrite<char[]>(bound);
    deflated_size_ = bound;
  }
  size_t packed = libdeflate_deflate_compress(compressor_, data.data(), data.size(), deflated_.get(), bound);
  // Data that deflate cannot shrink is kept as it is.
  const bool stored = packed == 0 || packed >= data.size();
  std::string_view body = stored ? data : std::string_view(deflated_.get(), packed);
  const uint32_t offset = ZipSize(out_.size());

  std::string common;  // the fields the local header and the directory share
  Put16(&common, kVersionNeeded);
  Put16(&common, kUTF8Names);
  Put16(&common, stored ? kStored : kDeflated);
  Put16(&common, kEntryTime);
  Put16(&common, kEntryDate);
  Put32(&common, crc);
  Put32(&common, ZipSize(body.size()));
  Put32(&common, ZipSize(data.size()));
  Put16(&common, static_cast<uint16_t>(name.size()));
  Put16(&common, 0);  // no extra field

  Put32(&out_, 0x04034b50);
  out_ += common;
  out_ += name;
  out_.append(body);
  ZipSize(out_.size());

  Put32(&directory_, 0x02014b50);
  Put16(&directory_, kMadeOnUnix);
  directory_ += common;
  Put16(&directory_, 0);  // no comment
  Put16(&directory_, 0);  // disk 0
  Put16(&directory_, 0);  // no internal attributes
  Put32(&directory_, kRegularFile);
  Put32(&directory_, offset);
  directory_ += name;
  ++entries_;
}

std::string ZipWriter::Finish() {
  const uint32_t at = ZipSize(out_.size());
  out_ += directory_;
  Put32(&out_, 0x06054b50);
  Put16(&out_, 0);  // this disk
  Put16(&out_, 0);  // the disk the directory starts on
  Put16(&out_, static_cast<uint16_t>(entries_));
  Put16(&out_, static_cast<uint16_t>(entries_));
  Put32(&out_, ZipSize(directory_.size()));
  Put32(&out_, at);
  Put16(&out_, 0);  // no comment
  ZipSize(out_.size());
  std::string().swap(directory_);
  std::string().swap(joined_);
  deflated_.reset();
  deflated_size_ = 0;
  return std::move(out_);
}

}  // namespace marbek::xlsx
