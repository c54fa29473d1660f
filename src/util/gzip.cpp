/*
 * Packs and unpacks a whole buffer through libarchive's raw format, which holds a single entry
 * with no archive structure around it. A failing libarchive call ends in an Error that carries the
 * library's text.
 */
#include "util/gzip.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>

#include <fmt/format.h>

#include "util/error.h"

namespace marbek::util {

namespace {

using ReaderPtr = std::unique_ptr<archive, decltype(&archive_read_free)>;
using WriterPtr = std::unique_ptr<archive, decltype(&archive_write_free)>;

std::string ArchiveError(archive* a) {
  // libarchive has no text when none of its calls failed, as when Gunzip turns input away by its
  // filter code.
  const char* text = archive_error_string(a);
  return text == nullptr ? "unknown error" : text;
}

}  // namespace

std::string Gzip(std::string_view bytes) {
  WriterPtr a(archive_write_new(), archive_write_free);
  // Leaves room for data that does not shrink: 10000 bytes get 10000 + 100 + 1024 = 11124.
  std::string out(bytes.size() + bytes.size() / 100 + 1024, '\0');
  size_t used = 0;
  for (;;) {
    archive_write_add_filter_gzip(a.get());
    archive_write_set_format_raw(a.get());
    archive_write_set_bytes_in_last_block(a.get(), 1);
    if (archive_write_open_memory(a.get(), out.data(), out.size(), &used) != ARCHIVE_OK) break;
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), archive_entry_free);
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_pathname(entry.get(), "page");
    archive_entry_set_size(entry.get(), static_cast<la_int64_t>(bytes.size()));
    if (archive_write_header(a.get(), entry.get()) != ARCHIVE_OK) break;
    if (archive_write_data(a.get(), bytes.data(), bytes.size()) < 0) break;
    // Closing flushes the compressor's last output, so `used` is final only after it.
    if (archive_write_close(a.get()) != ARCHIVE_OK) break;
    out.resize(used);
    return out;
  }
  throw Error(fmt::format("compressing: {}", ArchiveError(a.get())));
}

std::string Gunzip(std::string_view bytes, size_t limit) {
  ReaderPtr a(archive_read_new(), archive_read_free);
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_raw(a.get());
  archive_entry* entry = nullptr;
  // The raw format takes plain bytes too, so without the filter check they would come back
  // unchanged as content.
  if (archive_read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK ||
      archive_read_next_header(a.get(), &entry) != ARCHIVE_OK ||
      archive_filter_code(a.get(), 0) != ARCHIVE_FILTER_GZIP) {
    throw Error(fmt::format("not gzip data: {}", ArchiveError(a.get())));
  }
  std::string out;
  char chunk[65536];
  for (;;) {
    la_ssize_t n = archive_read_data(a.get(), chunk, sizeof chunk);
    if (n < 0) throw Error(fmt::format("not gzip data: {}", ArchiveError(a.get())));
    if (n == 0) return out;
    out.append(chunk, static_cast<size_t>(n));
    // Checked after each chunk to bound memory: with a limit of 100000, a second full chunk makes
    // 131072 and throws.
    if (out.size() > limit) throw Error(fmt::format("not gzip data: it unpacks to more than {} bytes", limit));
  }
}

}  // namespace marbek::util
