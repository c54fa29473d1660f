/*
 * Replaces the running program with a newer signed build. SelfUpdate drives the steps in a fixed
 * order: descriptor, version comparison, download to a temporary file, digest, signature,
 * unpacking, installation. Each step reports failure by throwing, so the program file is not
 * touched until the ones before it have succeeded. Small owning types close descriptors, free the
 * archive reader and remove the download on every way out. The in-memory extractors share the
 * member search and reader setup with the file-based path.
 */
#include "update/selfupdate.h"

#include <archive.h>
#include <archive_entry.h>

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <memory>
#include <vector>

#include "net/http.h"
#include "update/answer.h"
#include "update/check.h"
#include "update/signature.h"
#include "util/error.h"
#include "util/files.h"
#include "util/os.h"
#include "util/platform.h"
#include "util/sha256.h"
#include "util/text.h"

namespace marbek::update {

namespace {

constexpr std::chrono::seconds kTokenTimeLimit{10};
constexpr std::chrono::seconds kDownloadTimeLimit{300};

using ArchivePtr = std::unique_ptr<archive, decltype(&archive_read_free)>;

// The static makes setlocale run once, at the first reader. The deleter travels with the pointer,
// so the reader is freed also when a later step throws.
ArchivePtr NewReader() {
  // libarchive refuses entry names outside ASCII in the "C" locale.
  static const bool locale_set = std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr;
  (void)locale_set;
  ArchivePtr a(archive_read_new(), &archive_read_free);
  if (!a) throw Error("cannot create archive reader");
  return a;
}

std::string ReaderError(archive* a) {
  const char* text = archive_error_string(a);
  return text != nullptr ? text : "damaged archive";
}

// libarchive gives null when a name cannot be converted to UTF-8; the name as stored is tried
// next. An entry with neither gets an empty name, which matches no real member.
std::string EntryName(archive_entry* entry) {
  const char* name = archive_entry_pathname_utf8(entry);
  if (name == nullptr) name = archive_entry_pathname(entry);
  return name != nullptr ? name : "";
}

// Both separators count, so "dist/tool" and "dist\tool" each give "tool".
std::string LastComponent(const std::string& name) {
  size_t sep = name.find_last_of("/\\");
  return sep == std::string::npos ? name : name.substr(sep + 1);
}

std::string ReadEntry(archive* a) {
  std::string content;
  char buf[1 << 16];
  while (true) {
    la_ssize_t n = archive_read_data(a, buf, sizeof buf);
    if (n == 0) return content;
    if (n < 0) throw Error(ReaderError(a));
    // Tested before the append, so `content` never grows past the limit. The cap on the download
    // does not cover this: a small archive can unpack to far more than its own size.
    if (content.size() + static_cast<size_t>(n) > kMaxBinaryBytes) {
      throw Error(fmt::format("アーカイブ内のバイナリが大きすぎます（上限 {} MiB）", kMaxBinaryBytes >> 20));
    }
    content.append(buf, static_cast<size_t>(n));
  }
}

// Reads entries in archive order until the member turns up.
std::string ExtractMember(archive* a, const std::string& member) {
  archive_entry* entry = nullptr;
  while (true) {
    int rc = archive_read_next_header(a, &entry);
    if (rc == ARCHIVE_EOF) throw Error(fmt::format("アーカイブ内にバイナリが見つかりません: {}", member));
    // ARCHIVE_WARN still delivers a usable entry; only the codes below it, ARCHIVE_FAILED and
    // ARCHIVE_FATAL, end the search.
    if (rc < ARCHIVE_WARN) throw Error(ReaderError(a));
    // The type test passes over a directory or link of the same name. The entry's path is only
    // compared, not used as a place to write to.
    if (archive_entry_filetype(entry) == AE_IFREG && LastComponent(EntryName(entry)) == member) {
      return ReadEntry(a);
    }
  }
}

ArchivePtr TarGzReader() {
  ArchivePtr a = NewReader();
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  return a;
}

// The seekable reader goes by the central directory, as zip readers should.
ArchivePtr ZipReader() {
  ArchivePtr a = NewReader();
  archive_read_support_format_zip_seekable(a.get());
  return a;
}

// `a` must already be open, because libarchive chooses its filters from the first bytes of the
// data when it opens.
std::string ExtractFromTarGz(archive* a, const std::string& member) {
  // Without this check a plain tar would pass for a tar.gz.
  if (archive_filter_code(a, 0) != ARCHIVE_FILTER_GZIP) throw Error("gzip: invalid header");
  return ExtractMember(a, member);
}

// A file opened for reading, closed when this goes.
struct ReadableFile {
  int fd = -1;
  explicit ReadableFile(const std::string& path) {
    // When this throws, the destructor does not run, so the unset descriptor is not closed.
    if (int err = util::os::Current().OpenFile(path, util::os::Open::kRead, 0, &fd)) {
      throw Error(util::SystemErrorText("open", path, err));
    }
  }
  ~ReadableFile() { util::os::Current().Close(fd); }
  ReadableFile(const ReadableFile&) = delete;
  ReadableFile& operator=(const ReadableFile&) = delete;
};

// The downloaded archive's file, removed when this goes, whatever happened.
struct Download {
  std::string path;
  // A destructor must not let an exception out: that would end the program, so a failed removal is
  // swallowed.
  ~Download() {
    try {
      util::RemoveFile(path);
    } catch (const std::exception&) {
    }
  }
};

// The format comes from `file`, the name the service gave, because `path` is a temporary name. An
// unknown ending is refused before the file is opened.
std::string ExtractBinary(const std::string& file, const std::string& path) {
  bool tar = util::EndsWith(file, ".tar.gz");
  if (!tar && !util::EndsWith(file, ".zip")) throw Error(fmt::format("未対応のアーカイブ形式: {}", file));
  ReadableFile in(path);
  ArchivePtr a = tar ? TarGzReader() : ZipReader();
  // libarchive does not close a descriptor it is given; `in` owns it. Being declared before the
  // reader, `in` is destroyed after it, so the descriptor stays open as long as the reader lives.
  if (archive_read_open_fd(a.get(), in.fd, 1 << 16) != ARCHIVE_OK) throw Error(ReaderError(a.get()));
  return tar ? ExtractFromTarGz(a.get(), kMemberName) : ExtractMember(a.get(), kMemberName);
}

// The SHA-256 of the file's bytes, read in pieces.
std::string FileSha256(const std::string& path) {
  ReadableFile in(path);
  util::Sha256 hash;
  std::string buf(1 << 16, '\0');
  for (;;) {
    size_t got = 0;
    if (int err = util::os::Current().Read(in.fd, buf.data(), buf.size(), &got)) {
      throw Error(util::SystemErrorText("read", path, err));
    }
    // A read of zero bytes is the end of the file. An empty file therefore gives the digest of no
    // data, not an error.
    if (got == 0) return hash.HexDigest();
    hash.Update(std::string_view(buf.data(), got));
  }
}

void VerifyChecksum(const std::string& actual, const std::string& expected) {
  // The service may leave the digest out. SelfUpdate still checks the signature over a manifest
  // made with the computed digest.
  if (expected.empty()) return;
  // Only the service's value is trimmed and lowered, so " AB12 " matches "ab12"; `actual` has to
  // be in lower case already.
  if (util::AsciiLower(util::TrimSpace(expected)) != actual) {
    throw Error(fmt::format("SHA-256が一致しません（期待値: {}、実際: {}）", expected, actual));
  }
}

}  // namespace

const char* const kNoPublicKeyText =
    "このビルドは更新の署名を確認できないため、自動更新できません。新しいバージョンを手動でダウンロードしてください";

Descriptor requestUpdateToken(const std::string& base, const std::string& platform) {
  net::Request req;
  req.method = "POST";
  req.url = base + "/api/update-token";
  req.headers = {{"Content-Type", "application/json"}};
  req.body = nlohmann::json{{"platform", platform}}.dump();
  req.timeout = kTokenTimeLimit;
  req.https_only = true;
  req.max_body_bytes = 1 << 20;
  net::Response resp = net::Send(req);
  // Decoded before the status is looked at, because a refusal carries its reason in the body's
  // "error" field; the bare status serves only when that is empty.
  nlohmann::json answer = DecodeAnswer(resp.body);
  Descriptor d{TextField(answer, "url"),   TextField(answer, "version"), TextField(answer, "file"),
               TextField(answer, "error"), TextField(answer, "sha256"),  TextField(answer, "signature")};
  if (resp.status != 200) throw Error(d.Error.empty() ? fmt::format("HTTP {}", resp.status) : d.Error);
  return d;
}

void downloadArchive(const std::string& url, const std::string& path, const DownloadProgress& progress) {
  int fd = -1;
  // Opened before the request, so a directory that cannot be written to fails before anything is
  // fetched.
  if (int err = util::os::Current().OpenFile(path, util::os::Open::kCreateNew, 0600, &fd)) {
    throw Error(util::SystemErrorText("open", path, err));
  }
  net::Request req;
  req.url = url;
  req.timeout = kDownloadTimeLimit;
  req.https_only = true;
  req.interruptible = true;
  req.max_body_bytes = kMaxBinaryBytes;
  // Each piece goes straight to the file, which keeps memory use independent of the archive's
  // size.
  req.body_sink = [&](std::string_view piece) {
    if (int err = util::os::Current().Write(fd, piece)) throw Error(util::SystemErrorText("write", path, err));
  };
  req.progress = progress;
  net::Response resp;
  try {
    resp = net::Send(req);
  } catch (...) {
    util::os::Current().Close(fd);
    throw;
  }
  // Closed before the status test, so that its throw leaves no descriptor open. The result is kept
  // because a delayed write error may show up only at closing; a bad status is reported ahead of
  // it.
  int closed = util::os::Current().Close(fd);
  if (resp.status != 200) throw Error(fmt::format("ダウンロード失敗: HTTP {}", resp.status));
  if (closed != 0) throw Error(util::SystemErrorText("write", path, closed));
}

std::string extractBinaryFromTarGz(const std::string& data, const std::string& member) {
  ArchivePtr a = TarGzReader();
  if (archive_read_open_memory(a.get(), data.data(), data.size()) != ARCHIVE_OK) throw Error(ReaderError(a.get()));
  return ExtractFromTarGz(a.get(), member);
}

std::string extractBinaryFromZip(const std::string& data, const std::string& member) {
  ArchivePtr a = ZipReader();
  if (archive_read_open_memory(a.get(), data.data(), data.size()) != ARCHIVE_OK) throw Error(ReaderError(a.get()));
  return ExtractMember(a.get(), member);
}

std::string SelfUpdate(const std::string& public_key, const std::string& running_version,
                       const DownloadProgress& progress) {
  if (public_key.empty()) throw Error(kNoPublicKeyText);
  PublicKey key = DecodePublicKey(public_key);
  // kPlatform is used for the request and again for the manifest below, so a signature made for
  // another platform's build does not fit.
  Descriptor d = requestUpdateToken(apiBaseURL(), kPlatform);
  // An older release is signed as well: installing it would bring back what a later one fixed.
  if (!IsNewer(d.Version, running_version)) {
    throw Error(
        fmt::format("提供されたバージョン {} は現在のバージョン {} より新しくありません", d.Version, running_version));
  }
  // A missing or malformed signature is refused before the download.
  Signature signature = DecodeSignature(d.Signature);
  std::string program = ProgramPath();
  // Ctrl-C ends the download and removes its file instead of leaving it beside the program.
  util::InterruptScope interrupts;
  // Set up before the download starts, so a partly written file is removed too. It is destroyed
  // before `interrupts`, so the removal still happens within that scope.
  Download archive{util::TempNameBeside(program)};
  downloadArchive(d.URL, archive.path, progress);
  // Computed from the file as it lies on disk; the same digest serves the checksum and the signed
  // manifest.
  std::string digest = FileSha256(archive.path);
  VerifyChecksum(digest, d.SHA256);
  // The signature covers the version and platform with the bytes: a signed archive of another
  // version or platform does not pass for this one.
  VerifySignature(ReleaseManifest(d.Version, kPlatform, digest), signature, key);
  // Unpacking waits for both checks, so libarchive does not parse the archive before they have
  // passed.
  std::string binary = ExtractBinary(d.File, archive.path);
  // An empty file in place of the program would leave nothing to run, not even `update`.
  if (binary.empty()) throw Error(fmt::format("アーカイブ内のバイナリが空です: {}", kMemberName));
  // Catches a Ctrl-C that came after the download, during hashing or unpacking. This is the last
  // point where stopping leaves the installed program as it was.
  if (util::Interrupted()) throw Error("interrupted", Error::Kind::kInterrupted);
  installBinary(program, binary);
  return d.Version;
}

}  // namespace marbek::update
