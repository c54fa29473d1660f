#pragma once
// SHA-256 digests (OpenSSL on Linux, the system's CNG on Windows), for request signing and download checks.

#include <string>
#include <string_view>

namespace marbek::util {

// The SHA-256 digest of the bytes as 64 lower-case hex digits.
std::string Sha256Hex(std::string_view data);

}  // namespace marbek::util
