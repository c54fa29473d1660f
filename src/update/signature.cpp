/*
 * Decodes Base64 keys and signatures into fixed-size arrays, builds the text a release signature
 * covers, and checks a detached signature with libsodium. Both decoders share one template that
 * takes the expected length from the array type. Bad input and failed checks reach the caller as
 * Error, not as a return value.
 */
#include "update/signature.h"

#include <sodium.h>

#include "util/error.h"
#include "util/text.h"

namespace marbek::update {

namespace {

// The static is set on the first call. sodium_init gives 1 when the library is already set up, so
// only a negative result is a failure.
void InitSodium() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw Error("libsodium を初期化できません");
}

// True when `text` is the standard Base64 (with padding) of exactly out.size() bytes.
template <size_t N>
bool DecodeBase64(const std::string& text, std::array<unsigned char, N>& out) {
  InitSodium();
  size_t len = 0;
  const char* end = nullptr;
  int rc = sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                             sodium_base64_VARIANT_ORIGINAL);
  // Since `end` is passed, the decoder may stop early at a foreign character and still return 0;
  // the last test refuses such trailing text.
  return rc == 0 && len == out.size() && end == text.data() + text.size();
}

}  // namespace

PublicKey DecodePublicKey(const std::string& base64) {
  PublicKey key{};
  if (!DecodeBase64(base64, key)) throw Error("組み込みの公開鍵が不正です（32バイトのBase64ではありません）");
  return key;
}

Signature DecodeSignature(const std::string& base64) {
  std::string text(util::TrimSpace(base64));
  if (text.empty()) throw Error("署名がありません（更新サービスの応答に signature がありません）");
  Signature sig{};
  if (!DecodeBase64(text, sig)) throw Error("署名の形式が不正です（64バイトのBase64ではありません）");
  return sig;
}

std::string ReleaseManifest(const std::string& version, const std::string& target, const std::string& sha256_hex) {
  std::string_view v = version;
  if (util::StartsWith(v, "v")) v.remove_prefix(1);
  return fmt::format("marbek-update 1\nversion {}\ntarget {}\nsha256 {}\n", v, target, sha256_hex);
}

void VerifySignature(const std::string& data, const Signature& signature, const PublicKey& key) {
  InitSodium();
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  if (crypto_sign_verify_detached(signature.data(), bytes, data.size(), key.data()) != 0) {
    throw Error("署名が一致しません（アーカイブが改ざんされたか、別の鍵で署名されています）");
  }
}

}  // namespace marbek::update
