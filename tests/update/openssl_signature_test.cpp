// Linux only: runs the openssl command.
// The release script signs with the openssl command; the program checks with libsodium. Pure
// Ed25519 (RFC 8032) is the same in both, and these tests hold them to it.

#include <gtest/gtest.h>

#include "support/cli_runner.h"
#include "update/signature.h"
#include "update/test_signing.h"
#include "util/error.h"

namespace marbek::update {
namespace {

// Pseudo-random bytes, so that a large archive is not all one byte.
std::string Bytes(size_t n) {
  std::string s(n, '\0');
  uint32_t x = 2463534242u;
  for (char& c : s) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = static_cast<char>(x);
  }
  return s;
}

TEST(UpdateSignature, OpensslSignaturesVerifyWithLibsodium) {
  PublicKey key = DecodePublicKey(testing::TestPublicKey());
  // (openssl 3.0 cannot sign an empty file with -rawin; no archive is empty.)
  for (size_t size : {size_t{1}, size_t{3} << 20}) {
    std::string data = Bytes(size);
    Signature sig = DecodeSignature(testing::OpensslSign(data));
    EXPECT_NO_THROW(VerifySignature(data, sig, key)) << size << " bytes";
    data[size / 2] ^= 1;
    EXPECT_THROW(VerifySignature(data, sig, key), Error) << size << " bytes, one bit changed";
  }
}

TEST(UpdateSignature, ThePublicKeyAsTheReleaseScriptDerivesItVerifies) {
  // release.sh: the last 32 bytes of `openssl pkey -pubout -outform DER` are the raw key.
  testing::TempDir dir;
  std::string pem = dir.Path("release.pem");
  testing::OpensslNewKey(pem);
  testing::CliResult der = testing::RunCli({"pkey", "-in", pem, "-pubout", "-outform", "DER"},
                                           {.cwd = dir.path(), .binary = "/usr/bin/openssl"});
  ASSERT_EQ(der.status, 0) << der.err;
  ASSERT_EQ(der.out.size(), 44u) << "the SubjectPublicKeyInfo of an Ed25519 key";
  PublicKey key{};
  std::copy(der.out.end() - 32, der.out.end(), key.begin());
  std::string data = Bytes(1000);
  EXPECT_NO_THROW(VerifySignature(data, DecodeSignature(testing::OpensslSign(data, pem)), key));
  EXPECT_THROW(VerifySignature(data, DecodeSignature(testing::OpensslSign(data)), key), Error)
      << "the test key's signature passed for the new key's";
}

}  // namespace
}  // namespace marbek::update
