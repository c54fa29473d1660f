// SHA-256 on Windows, from the system's own cryptography (CNG), so no OpenSSL is needed there.

#include "util/sha256.h"

#include "util/error.h"
#include "util/win.h"

#include <bcrypt.h>

namespace marbek::util {

std::string Sha256Hex(std::string_view data) {
  unsigned char digest[32];
  BCRYPT_ALG_HANDLE alg = nullptr;
  NTSTATUS rc = BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
  if (rc == 0) {
    rc = BCryptHash(alg, nullptr, 0, reinterpret_cast<unsigned char*>(const_cast<char*>(data.data())),
                    static_cast<ULONG>(data.size()), digest, sizeof digest);
    BCryptCloseAlgorithmProvider(alg, 0);
  }
  if (rc != 0) throw Error("computing SHA-256 failed");
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : digest) {
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out;
}

}  // namespace marbek::util
