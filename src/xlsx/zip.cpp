#include "xlsx/zip.h"

#include <archive.h>
#include <archive_entry.h>

#include <clocale>
#include <memory>
#include <mutex>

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

std::string ReadEntryData(archive* a) {
  std::string data;
  char buf[1 << 16];
  for (;;) {
    la_ssize_t n = archive_read_data(a, buf, sizeof buf);
    if (n < 0) throw Error("reading zip: " + ArchiveMessage(a));
    if (n == 0) return data;
    data.append(buf, static_cast<size_t>(n));
  }
}

la_ssize_t AppendToString(archive*, void* client, const void* buf, size_t n) {
  static_cast<std::string*>(client)->append(static_cast<const char*>(buf), n);
  return static_cast<la_ssize_t>(n);
}

}  // namespace

std::vector<ZipEntry> ReadZip(std::string_view bytes) {
  UseUTF8Names();
  std::unique_ptr<archive, ReaderDeleter> a(archive_read_new());
  archive_read_support_format_zip(a.get());
  if (archive_read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
    throw Error("reading zip: " + ArchiveMessage(a.get()));
  }
  std::vector<ZipEntry> entries;
  for (;;) {
    archive_entry* e = nullptr;
    int rc = archive_read_next_header(a.get(), &e);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) throw Error("reading zip: " + ArchiveMessage(a.get()));
    if (archive_entry_filetype(e) != AE_IFREG) continue;
    const char* name = archive_entry_pathname_utf8(e);
    if (name == nullptr) name = archive_entry_pathname(e);
    if (name == nullptr) throw Error("reading zip: entry without a name");
    entries.push_back({name, ReadEntryData(a.get())});
  }
  return entries;
}

std::string WriteZip(const std::vector<ZipEntry>& entries) {
  UseUTF8Names();
  std::string out;
  std::unique_ptr<archive, WriterDeleter> a(archive_write_new());
  archive_write_set_format_zip(a.get());
  archive_write_set_bytes_in_last_block(a.get(), 1);
  if (archive_write_open2(a.get(), &out, nullptr, AppendToString, nullptr, nullptr) != ARCHIVE_OK) {
    throw Error("writing zip: " + ArchiveMessage(a.get()));
  }
  for (const auto& entry : entries) {
    std::unique_ptr<archive_entry, void (*)(archive_entry*)> e(archive_entry_new(), archive_entry_free);
    archive_entry_set_pathname_utf8(e.get(), entry.name.c_str());
    archive_entry_set_filetype(e.get(), AE_IFREG);
    archive_entry_set_perm(e.get(), 0644);
    archive_entry_set_size(e.get(), static_cast<la_int64_t>(entry.data.size()));
    archive_entry_set_mtime(e.get(), kEntryTime, 0);
    if (archive_write_header(a.get(), e.get()) != ARCHIVE_OK ||
        archive_write_data(a.get(), entry.data.data(), entry.data.size()) != static_cast<la_ssize_t>(entry.data.size())) {
      throw Error("writing zip: " + ArchiveMessage(a.get()));
    }
  }
  if (archive_write_close(a.get()) != ARCHIVE_OK) throw Error("writing zip: " + ArchiveMessage(a.get()));
  return out;
}

}  // namespace marbek::xlsx
