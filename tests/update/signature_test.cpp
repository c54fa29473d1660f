/*
 * Checks how update signatures and public keys are decoded from Base64, and that a decoded
 * signature is accepted for nothing but the signed bytes and the matching key. Both tests are
 * tables: each row runs through Failure, which turns a thrown Error into its text, and the result
 * is compared with the expected message or with nullopt for success. Keys and signatures are made
 * in memory with libsodium, so no key file or outside command is needed.
 */
#include "update/signature.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <optional>

#include "util/error.h"

namespace marbek::update {
namespace {

// The encoded length that libsodium reports includes a terminating NUL: 64 bytes give 88
// characters, so the buffer has 89 and the last one is dropped. The variant picks the alphabet;
// both variants used here write padding.
std::string Base64(const std::string& bytes, int variant = sodium_base64_VARIANT_ORIGINAL) {
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), variant), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    variant);
  text.pop_back();  // the terminating NUL
  return text;
}

// The error text, or nothing when `f` succeeds.
template <typename F>
std::optional<std::string> Failure(F f) {
  // Only Error becomes text. An exception of an unrelated type passes through and fails the
  // running test, so it can't be mistaken for an expected rejection.
  try {
    f();
    return std::nullopt;
  } catch (const Error& e) {
    return e.what();
  }
}

// The messages are compared in full, so a change of wording in the decoder or verifier has to be
// made here too.
const char kMissing[] = "署名がありません（更新サービスの応答に signature がありません）";
const char kMalformed[] = "署名の形式が不正です（64バイトのBase64ではありません）";
const char kBadKey[] = "組み込みの公開鍵が不正です（32バイトのBase64ではありません）";
const char kMismatch[] = "署名が一致しません（アーカイブが改ざんされたか、別の鍵で署名されています）";

TEST(UpdateSignature, OnlyStandardBase64OfExactlyTheRightLengthDecodes) {
  // All 0xff: the standard alphabet gives '/', the URL-safe one '_'.
  std::string sig(64, '\xff');
  std::string key(32, '\xff');
  // Blanks around a signature are accepted, blanks inside it are not, and a key may not even have
  // a trailing one. 64 bytes encode to 86 characters plus "==", so the row that keeps 86
  // characters loses nothing but the padding.
  struct Case {
    const char* name;
    bool signature;  // else a public key
    std::string text;
    std::optional<std::string> want;
  } cases[] = {
      {"signature", true, Base64(sig), std::nullopt},
      {"signature with a line end, as a .sig file has it", true, " " + Base64(sig) + "\r\n", std::nullopt},
      {"no signature", true, "", kMissing},
      {"only blanks", true, " \n", kMissing},
      {"not Base64", true, "署名", kMalformed},
      {"63 bytes", true, Base64(sig.substr(1)), kMalformed},
      {"65 bytes", true, Base64(sig + "x"), kMalformed},
      {"padding left off", true, Base64(sig).substr(0, 86), kMalformed},
      {"URL-safe alphabet", true, Base64(sig, sodium_base64_VARIANT_URLSAFE), kMalformed},
      {"line break inside", true, Base64(sig).insert(40, "\n"), kMalformed},
      {"a public key for a signature", true, Base64(key), kMalformed},
      {"key", false, Base64(key), std::nullopt},
      {"31-byte key", false, Base64(key.substr(1)), kBadKey},
      {"33-byte key", false, Base64(key + "x"), kBadKey},
      {"key with a blank", false, Base64(key) + " ", kBadKey},
      {"a signature for a key", false, Base64(sig), kBadKey},
  };
  for (const auto& c : cases) {
    // The two decoders return different types; casting both to void lets them share one
    // conditional expression.
    auto got = Failure([&] { c.signature ? (void)DecodeSignature(c.text) : (void)DecodePublicKey(c.text); });
    EXPECT_EQ(got, c.want) << c.name;
  }
  // The table shows only that good text is accepted. This checks that the decoded bytes are the
  // original ones, even with a line end behind the text.
  Signature decoded = DecodeSignature(Base64(sig) + "\n");
  EXPECT_EQ(std::string(decoded.begin(), decoded.end()), sig);
}

TEST(UpdateSignature, OnlyTheKeysSignatureOfTheseExactBytesVerifies) {
  // sodium_init returns 0 the first time, 1 when the library is already set up and -1 on failure,
  // so both 0 and 1 are fine.
  ASSERT_GE(sodium_init(), 0);
  PublicKey key{}, other_key{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret{}, other_secret{};
  crypto_sign_keypair(key.data(), secret.data());
  crypto_sign_keypair(other_key.data(), other_secret.data());
  // Signs with the secret key directly, without the code under test. The null pointer skips the
  // length output, as a detached signature has a fixed size.
  auto sign = [](const std::string& data, const auto& sk) {
    Signature s{};
    crypto_sign_detached(s.data(), nullptr, reinterpret_cast<const unsigned char*>(data.data()), data.size(), sk.data());
    return s;
  };
  std::string archive(100000, 'a');
  archive[500] = 'b';
  Signature good = sign(archive, secret);
  Signature flipped = good;
  flipped[10] ^= 1;
  std::string tampered = archive;
  // The very last byte differs, so a check that stopped short of the end of the data would miss
  // it.
  tampered[99999] = 'c';
  struct Case {
    const char* name;
    std::string data;
    Signature signature;
    PublicKey key;
    std::optional<std::string> want;
  } cases[] = {
      {"signed by the key", archive, good, key, std::nullopt},
      {"empty archive signed by the key", "", sign("", secret), key, std::nullopt},
      {"one byte changed", tampered, good, key, kMismatch},
      {"one byte added", archive + "x", good, key, kMismatch},
      {"cut short", archive.substr(0, 99999), good, key, kMismatch},
      {"signed by another key", archive, sign(archive, other_secret), key, kMismatch},
      {"checked against another key", archive, good, other_key, kMismatch},
      {"one bit of the signature changed", archive, flipped, key, kMismatch},
      {"a signature of other bytes", archive, sign("other bytes", secret), key, kMismatch},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Failure([&] { VerifySignature(c.data, c.signature, c.key); }), c.want) << c.name;
  }
}

}  // namespace
}  // namespace marbek::update
