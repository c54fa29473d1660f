/*
 * Turns a URL and a pinned SHA-256 into an unpacked browser folder. InstallSnapshot holds the
 * whole zip in memory, and unpacking starts only once its digest has matched. Unpack then takes
 * the entries one at a time: CheckEntry judges the name and type, the path is moved under the
 * target folder, and CopyData carries the contents over. A failure while unpacking is thrown as
 * Error, and InstallSnapshot clears the partial tree before passing it on.
 */
#include "browser/snapshot.h"

#include <archive.h>
#include <archive_entry.h>

#include <chrono>
#include <clocale>
#include <filesystem>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "net/http.h"
#include "util/error.h"
#include "util/files.h"
#include "util/platform.h"
#include "util/sha256.h"
#include "util/text.h"

namespace marbek::browser {

namespace {

// A snapshot build is about 150 MB; a slow line still gets it within the limit.
constexpr std::chrono::minutes kDownloadTimeLimit{10};
// 512 * 2^20 = 536,870,912 bytes. The body is kept in memory as one string, so the limit concerns
// memory as well as traffic.
constexpr size_t kMaxDownloadBytes = size_t{512} << 20;

using ReaderPtr = std::unique_ptr<archive, decltype(&archive_read_free)>;
using WriterPtr = std::unique_ptr<archive, decltype(&archive_write_free)>;

// libarchive may have no message to give, and building a std::string from a null pointer is
// undefined, hence the fallback text.
std::string ArchiveError(archive* a) {
  const char* text = archive_error_string(a);
  return text != nullptr ? text : "damaged archive";
}

// The result is later compared as plain text with the computed digest, so surrounding space and
// capitals are removed here; anything but 64 hex digits throws.
std::string NormalizedDigest(const std::string& text) {
  std::string digest = util::AsciiLower(util::TrimSpace(text));
  bool hex = digest.size() == 64 && digest.find_first_not_of("0123456789abcdef") == std::string::npos;
  if (!hex) throw Error(fmt::format("the pinned checksum \"{}\" is not a SHA-256 (64 hex digits)", text));
  return digest;
}

std::string Download(const std::string& url) {
  net::Request req;
  req.url = url;
  req.timeout = kDownloadTimeLimit;
  req.https_only = true;
  req.max_body_bytes = kMaxDownloadBytes;
  net::Response resp = net::Send(req);
  if (resp.status != 200) throw Error(fmt::format("download failed: HTTP {}", resp.status));
  return std::move(resp.body);
}

// Splits at both kinds of slash and keeps empty parts: "a//b" gives "a", "", "b", and "a/" gives
// "a", "". Even an empty path yields one empty part, so the result is never empty and callers may
// pop from it.
std::vector<std::string> Components(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find_first_of("/\\", start);
    if (end == std::string::npos) end = path.size();
    parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

bool HasDotDot(const std::string& path) {
  for (const std::string& part : Components(path)) {
    if (part == "..") return true;
  }
  return false;
}

// Whether a link placed at `name` with this target stays inside the folder it is unpacked in.
bool LinkStaysInside(const std::string& name, const std::string& target) {
  if (target.empty() || target[0] == '/') return false;
  // Walks the target from the link's own folder. For "lib/a/x" pointing to "../../y" the stack
  // goes lib,a then lib, then empty, then y, which is accepted; one more ".." would find it empty.
  std::vector<std::string> at = Components(name);
  at.pop_back();  // the link itself
  for (const std::string& part : Components(target)) {
    if (part.empty() || part == ".") continue;
    if (part != "..") {
      at.push_back(part);
    } else if (at.empty()) {
      // Refused at the first step above the root, even if later parts of the target would lead
      // back in.
      return false;
    } else {
      at.pop_back();
    }
  }
  return true;
}

// Must see the name as the archive gives it, before Unpack puts the target folder in front. Each
// refusal throws, which ends the whole unpack and not just this entry.
void CheckEntry(archive_entry* entry, const std::string& name) {
  auto refuse = [&](const char* why) { throw Error(fmt::format("unsafe entry \"{}\" in the archive: {}", name, why)); };
  if (name.empty() || name[0] == '/' || name[0] == '\\') refuse("absolute path");
  if (HasDotDot(name)) refuse("path leads out of the folder");
  // libarchive keeps a hard link's target apart from the file type, so the switch below would not
  // tell such an entry from a plain file.
  if (archive_entry_hardlink(entry) != nullptr) refuse("hard link");
  switch (archive_entry_filetype(entry)) {
    case AE_IFREG:
    case AE_IFDIR:
      return;
    case AE_IFLNK: {
      const char* target = archive_entry_symlink(entry);
      if (target == nullptr || !LinkStaysInside(name, target)) refuse("link leads out of the folder");
      return;
    }
    default:
      refuse("not a file, folder or link");
  }
}

// Prefers the UTF-8 form and falls back to the name as stored. An entry without either gets an
// empty name, which CheckEntry refuses.
std::string EntryName(archive_entry* entry) {
  const char* name = archive_entry_pathname_utf8(entry);
  if (name == nullptr) name = archive_entry_pathname(entry);
  return name != nullptr ? name : "";
}

// Each block is written at the offset it was read with, so gaps in a file are kept. Results below
// ARCHIVE_WARN are failures; plain warnings do not stop the copy.
void CopyData(archive* in, archive* out) {
  const void* block = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  while (true) {
    int rc = archive_read_data_block(in, &block, &size, &offset);
    if (rc == ARCHIVE_EOF) return;
    if (rc < ARCHIVE_WARN) throw Error(ArchiveError(in));
    if (archive_write_data_block(out, block, size, offset) < ARCHIVE_WARN) throw Error(ArchiveError(out));
  }
}

// Expects `dir` to exist and throws at the first failure, leaving what was already written to the
// caller. The first call also sets the character locale of the whole process.
void Unpack(const std::string& data, const std::string& dir) {
  // libarchive refuses entry names outside ASCII in the "C" locale.
  static const bool locale_set = std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr;
  (void)locale_set;
  ReaderPtr in(archive_read_new(), &archive_read_free);
  WriterPtr out(archive_write_disk_new(), &archive_write_free);
  if (!in || !out) throw Error("cannot create archive reader");
  // The seekable reader goes by the central directory, which holds the Unix modes.
  archive_read_support_format_zip_seekable(in.get());
  // The reader works directly on `data` without copying it, so the string must outlive the reader.
  if (archive_read_open_memory(in.get(), data.data(), data.size()) != ARCHIVE_OK) throw Error(ArchiveError(in.get()));
  // Never write through a link, whatever the entry names say.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  archive_entry* entry = nullptr;
  while (true) {
    int rc = archive_read_next_header(in.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc < ARCHIVE_WARN) throw Error(ArchiveError(in.get()));
    std::string name = EntryName(entry);
    CheckEntry(entry, name);
    archive_entry_set_pathname_utf8(entry, util::JoinPath(dir, name).c_str());
    // Executable bits stay; set-user-id and group- or world-writable bits do not.
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0755);
    if (archive_write_header(out.get(), entry) < ARCHIVE_WARN) throw Error(ArchiveError(out.get()));
    CopyData(in.get(), out.get());
    if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN) throw Error(ArchiveError(out.get()));
  }
  // Closed explicitly because the deleter would drop the result, and libarchive applies postponed
  // work, such as folder permissions, at this point.
  if (archive_write_close(out.get()) < ARCHIVE_WARN) throw Error(ArchiveError(out.get()));
}

}  // namespace

// `dir` should come without a trailing slash: the partial folder's name is made by appending to
// it, and "x/" would put that folder inside the one cleared before the rename.
void InstallSnapshot(const std::string& url, const std::string& sha256, const std::string& dir) {
  // Checked first, so that a malformed checksum fails before anything is downloaded.
  std::string expected = NormalizedDigest(sha256);
  std::string data = Download(url);
  std::string actual = util::Sha256Hex(data);
  if (actual != expected) {
    throw Error(fmt::format("its SHA-256 is {}, not the pinned {}, so it was not unpacked", actual, expected));
  }
  // Unpacked beside its place and renamed into it, so that a kill during the unpack leaves no
  // half tree where the browser is looked for.
  std::string partial = dir + ".partial";
  // What a killed run left here would otherwise mix with the new files.
  util::RemoveTree(partial);
  try {
    util::MakeDirs(partial);
    Unpack(data, partial);
  } catch (const Error& e) {
    util::RemoveTree(partial);
    throw Wrap("unpacking", e);
  }
  // A rename cannot replace a folder that has files in it, so the old tree goes first, and only
  // now that the new one is complete.
  util::RemoveTree(dir);
  std::error_code ec;
  std::filesystem::rename(util::FsPath(partial), util::FsPath(dir), ec);
  if (ec) {
    util::RemoveTree(partial);
    throw Error(fmt::format("unpacking: rename {}: {}", util::ShownPath(dir), ec.message()));
  }
}

}  // namespace marbek::browser
