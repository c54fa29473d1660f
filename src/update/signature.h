#pragma once
// Ed25519 signatures over update archives (internal to src/update). The SHA-256 of the service's
// answer comes from the same server as the archive, so only a signature made with the release
// key, checked against the public key built into the program, shows that we made the archive.

#include <array>
#include <string>

namespace marbek::update {

using PublicKey = std::array<unsigned char, 32>;
using Signature = std::array<unsigned char, 64>;

// The raw key from its Base64 form. Throws Error.
PublicKey DecodePublicKey(const std::string& base64);

// The raw signature from the Base64 form of the service's answer (blanks around are ignored).
// Throws Error when it is missing or not Base64 of 64 bytes.
Signature DecodeSignature(const std::string& base64);

// What a release signature covers: the version, the build target and the archive's digest, so
// that a signed archive cannot be passed off as another version or for another platform.
// "marbek-update 1\nversion 1.4.0\ntarget windows-amd64\nsha256 <hex>\n", the version without
// a leading "v" (cmake/windows/release.sh writes the same text).
std::string ReleaseManifest(const std::string& version, const std::string& target, const std::string& sha256_hex);

// Throws Error unless `signature` is `key`'s signature of exactly these bytes.
void VerifySignature(const std::string& data, const Signature& signature, const PublicKey& key);

}  // namespace marbek::update
