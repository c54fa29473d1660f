/*
 * Turns a list of entries into the bytes of a tar.gz or zip archive with libarchive, all in one
 * growing string: both public functions call Build, which writes a header and body per entry in
 * list order while libarchive hands the finished blocks to Append.
 */
#include "update/archive_builder.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <stdexcept>

namespace marbek::testing {

namespace {

// Write callback for libarchive; `out` is the string passed to archive_write_open. Returning the
// full size reports the whole block as taken.
la_ssize_t Append(archive*, void* out, const void* data, size_t size) {
  static_cast<std::string*>(out)->append(static_cast<const char*>(data), size);
  return static_cast<la_ssize_t>(size);
}

std::string Build(const std::vector<ArchiveEntry>& entries, bool zip) {
  // Declared before `a` so that it is destroyed after it: freeing an archive that is still open
  // closes it, which can call Append again.
  std::string out;
  std::unique_ptr<archive, decltype(&archive_write_free)> a(archive_write_new(), &archive_write_free);
  if (zip) {
    archive_write_set_format_zip(a.get());
  } else {
    archive_write_add_filter_gzip(a.get());
    archive_write_set_format_pax_restricted(a.get());
  }
  // By default the last block is padded to the full block size. With 1 the data ends where the
  // archive ends, which matters to a test that cuts bytes off the end.
  archive_write_set_bytes_in_last_block(a.get(), 1);
  if (archive_write_open(a.get(), &out, nullptr, Append, nullptr) != ARCHIVE_OK) {
    throw std::runtime_error(archive_error_string(a.get()));
  }
  for (const auto& e : entries) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), &archive_entry_free);
    archive_entry_set_pathname(entry.get(), e.name.c_str());
    archive_entry_set_filetype(entry.get(), e.directory ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(entry.get(), e.directory ? 0755 : 0644);
    // The size goes into the header, so it must be known before the body is written. A directory
    // gets 0 and its content is ignored.
    archive_entry_set_size(entry.get(), e.directory ? 0 : static_cast<la_int64_t>(e.content.size()));
    archive_write_header(a.get(), entry.get());
    if (!e.directory) archive_write_data(a.get(), e.content.data(), e.content.size());
  }
  // Closing writes the end of the archive and flushes what is buffered; before that `out` is
  // incomplete.
  archive_write_close(a.get());
  return out;
}

}  // namespace

std::string MakeTarGz(const std::vector<ArchiveEntry>& entries) { return Build(entries, false); }
std::string MakeZip(const std::vector<ArchiveEntry>& entries) { return Build(entries, true); }

}  // namespace marbek::testing
