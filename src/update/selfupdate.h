#pragma once
// Download of the newest build and replacement of the running program file.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace marbek::update {

// The build target's platform as the update service names it, and the executable's name
// inside the update archives. A program only ever installs a build for its own platform.
// Defined in selfupdate_posix.cpp ("linux-amd64", "marbek-linux-amd64") and selfupdate_win.cpp
// ("windows-amd64", "marbek-windows-amd64.exe").
extern const char* const kPlatform;
extern const char* const kMemberName;

// Larger downloads and archive members are refused.
inline constexpr size_t kMaxBinaryBytes = size_t{512} << 20;

// What the service answers to the request for an update.
struct Descriptor {
  std::string URL;
  std::string Version;
  std::string File;       // the archive's file name; its ending selects the unpacker
  std::string Error;      // the service's reason when it refuses
  std::string SHA256;     // the archive's digest in hex, when the service gives one
  std::string Signature;  // Base64 of the Ed25519 signature over the release manifest
};

// Asks the service at `base` (https only) for the descriptor of the newest build.
Descriptor requestUpdateToken(const std::string& base, const std::string& platform);

// Told how many bytes of the archive have arrived and how many the server announced (0 when
// it did not say); may be empty.
using DownloadProgress = std::function<void(uint64_t received, uint64_t announced)>;

// Writes the archive at `url` (https only) into a new file at `path` as it arrives, refusing
// it once it passes kMaxBinaryBytes ("GET <url>: response body exceeds N bytes"). Ctrl-C ends
// it (Error kInterrupted). The caller removes the file.
void downloadArchive(const std::string& url, const std::string& path, const DownloadProgress& progress);

// The content of the first regular file whose last path component is `member`.
std::string extractBinaryFromTarGz(const std::string& data, const std::string& member);
std::string extractBinaryFromZip(const std::string& data, const std::string& member);

// Writes the bytes to a new "marbek-update-*" file beside `program`, makes it rwxr-xr-x and
// renames it over `program` (on Windows the running program is first renamed to
// "<program>.old" and renamed back when the move fails). On failure `program` is untouched
// and the temporary file gone.
void installBinary(const std::string& program, const std::string& bytes);

// The running executable with symbolic links resolved.
std::string ProgramPath();

// Removes what an update on Windows left behind: the replaced program, renamed to
// "<program>.old" because Windows cannot overwrite a running executable. Nothing elsewhere.
void RemoveReplacedProgram();

// What `update` says in a build made without MARBEK_UPDATE_PUBLIC_KEY.
extern const char* const kNoPublicKeyText;

// Installs the newest build over the running program; returns the installed version. Only a
// version newer than `running_version` is installed, and only when the service's signature is
// `public_key`'s (Base64 of the raw Ed25519 key, the build's MARBEK_UPDATE_PUBLIC_KEY) over the
// release manifest of that version, this platform and the archive's bytes; with an empty key
// nothing is asked or downloaded. The archive goes to a hidden temporary file beside the
// program (never whole into memory) and is removed once done, whatever happened.
std::string SelfUpdate(const std::string& public_key, const std::string& running_version,
                       const DownloadProgress& progress);

}  // namespace marbek::update
