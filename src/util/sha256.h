#pragma once
// SHA-256 digests (OpenSSL on Linux, the system's CNG on Windows), for request signing and download checks.

#include <memory>
#include <string>
#include <string_view>

namespace marbek::util {

// The SHA-256 digest of the bytes as 64 lower-case hex digits.
std::string Sha256Hex(std::string_view data);

// The same digest over bytes given piece by piece, for files too large to hold at once.
// Throws Error("computing SHA-256 failed").
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(std::string_view data);
  // The digest of everything given; called once, after the last Update.
  std::string HexDigest();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace marbek::util
