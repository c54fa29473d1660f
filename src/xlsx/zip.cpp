#include "xlsx/zip.h"

#include <archive.h>
#include <archive_entry.h>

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

// Entries get a fixed time so that the same workbook always gives the same bytes.
constexpr time_t kEntryTime = 946684800;  // 2000-01-01

struct ReaderDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriterDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};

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
    if (static_cast<size_t>(n) > *left) throw Error(fmt::format("reading zip: entries hold more than {} bytes unpacked", limit));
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

la_ssize_t AppendToString(archive*, void* client, const void* buf, size_t n) {
  static_cast<std::string*>(client)->append(static_cast<const char*>(buf), n);
  return static_cast<la_ssize_t>(n);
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

ZipWriter::ZipWriter() : a_(archive_write_new()) {
  UseUTF8Names();
  std::unique_ptr<archive, WriterDeleter> a(a_);
  archive_write_set_format_zip(a_);
  // zlib's level 2 deflates a filled workbook in about a third of the time of the default
  // level 6; the files of 10,000 products per family came out 7 to 10 % larger (level 1 was no
  // quicker and let the product list grow by 14 %).
  if (archive_write_set_format_option(a_, "zip", "compression-level", "2") != ARCHIVE_OK) {
    throw Error("writing zip: " + ArchiveMessage(a_));
  }
  archive_write_set_bytes_in_last_block(a_, 1);
  if (archive_write_open2(a_, &out_, nullptr, AppendToString, nullptr, nullptr) != ARCHIVE_OK) {
    throw Error("writing zip: " + ArchiveMessage(a_));
  }
  a.release();
}

ZipWriter::~ZipWriter() { archive_write_free(a_); }

void ZipWriter::Add(const std::string& name, const std::vector<std::string_view>& pieces) {
  // libarchive keeps no name for text that is not UTF-8 and would then crash writing the header.
  if (util::FindInvalidUTF8(name) != std::string_view::npos) throw Error("writing zip: entry name is not UTF-8");
  size_t size = 0;
  for (std::string_view piece : pieces) size += piece.size();
  std::unique_ptr<archive_entry, void (*)(archive_entry*)> e(archive_entry_new(), archive_entry_free);
  archive_entry_set_pathname_utf8(e.get(), name.c_str());
  archive_entry_set_filetype(e.get(), AE_IFREG);
  archive_entry_set_perm(e.get(), 0644);
  archive_entry_set_size(e.get(), static_cast<la_int64_t>(size));
  archive_entry_set_mtime(e.get(), kEntryTime, 0);
  if (archive_write_header(a_, e.get()) != ARCHIVE_OK) throw Error("writing zip: " + ArchiveMessage(a_));
  for (std::string_view piece : pieces) {
    if (archive_write_data(a_, piece.data(), piece.size()) != static_cast<la_ssize_t>(piece.size())) {
      throw Error("writing zip: " + ArchiveMessage(a_));
    }
  }
}

std::string ZipWriter::Finish() {
  if (archive_write_close(a_) != ARCHIVE_OK) throw Error("writing zip: " + ArchiveMessage(a_));
  return std::move(out_);
}

}  // namespace marbek::xlsx
