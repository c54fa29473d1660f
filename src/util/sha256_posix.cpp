/*
 * Computes SHA-256 through OpenSSL's EVP calls, either in one go or piece by piece with a context
 * that State owns. Both ways end in the same hex writer, and a failing call becomes an Error.
 */
#include "util/sha256.h"

#include <openssl/evp.h>

#include "util/error.h"

namespace marbek::util {

namespace {

// High half of the byte first: 0xA7 gives "a7".
std::string Hex(const unsigned char* digest, unsigned int len) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0xF];
  }
  return out;
}

}  // namespace

std::string Sha256Hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr) != 1) {
    throw Error("computing SHA-256 failed");
  }
  return Hex(digest, len);
}

struct Sha256::State {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Also runs when the constructor throws, as state_ is complete by then; freeing a null context
  // does nothing.
  ~State() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  if (state_->ctx == nullptr || EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr) != 1) {
    throw Error("computing SHA-256 failed");
  }
}

// Defined here because unique_ptr needs the full State to delete it.
Sha256::~Sha256() = default;

void Sha256::Update(std::string_view data) {
  if (EVP_DigestUpdate(state_->ctx, data.data(), data.size()) != 1) throw Error("computing SHA-256 failed");
}

std::string Sha256::HexDigest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(state_->ctx, digest, &len) != 1) throw Error("computing SHA-256 failed");
  return Hex(digest, len);
}

}  // namespace marbek::util
