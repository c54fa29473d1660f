// SHA-256 on Windows, from the system's own cryptography (CNG), so no OpenSSL is needed there.

#include "util/sha256.h"

#include <algorithm>

#include "util/error.h"
#include "util/win.h"

#include <bcrypt.h>

namespace marbek::util {

namespace {

std::string Hex(const unsigned char* digest, size_t len) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < len; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0xF];
  }
  return out;
}

}  // namespace

// Goes through the class, so data of any size is cut into pieces by Update and failures throw from
// there.
std::string Sha256Hex(std::string_view data) {
  Sha256 hash;
  hash.Update(data);
  return hash.HexDigest();
}

struct Sha256::State {
  BCRYPT_ALG_HANDLE alg = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  ~State() {
    // The hash goes before the provider it was created from. The null tests cover a constructor
    // that threw halfway, when one or both handles were never set.
    if (hash != nullptr) BCryptDestroyHash(hash);
    if (alg != nullptr) BCryptCloseAlgorithmProvider(alg, 0);
  }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  // Zero is success, and the hash is created only once the provider is open.
  if (BCryptOpenAlgorithmProvider(&state_->alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0 ||
      BCryptCreateHash(state_->alg, &state_->hash, nullptr, 0, nullptr, 0, 0) != 0) {
    throw Error("computing SHA-256 failed");
  }
}

Sha256::~Sha256() = default;

void Sha256::Update(std::string_view data) {
  // BCryptHashData takes at most 4 GB at once.
  while (!data.empty()) {
    // Pieces of 1 GiB fit the 32-bit length: 2.5 GiB takes three calls. The const_cast is for the
    // parameter type; the bytes are only read.
    auto n = static_cast<ULONG>(std::min<size_t>(data.size(), 1u << 30));
    if (BCryptHashData(state_->hash, reinterpret_cast<unsigned char*>(const_cast<char*>(data.data())), n, 0) != 0) {
      throw Error("computing SHA-256 failed");
    }
    data.remove_prefix(n);
  }
}

std::string Sha256::HexDigest() {
  // Must be exactly the digest's length, 256 bits, or BCryptFinishHash refuses it.
  unsigned char digest[32];
  if (BCryptFinishHash(state_->hash, digest, sizeof digest, 0) != 0) throw Error("computing SHA-256 failed");
  return Hex(digest, sizeof digest);
}

}  // namespace marbek::util
