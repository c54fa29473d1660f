#pragma once
// Signs update archives for the tests as the release script does: the openssl command with an
// Ed25519 private key in PEM form. Linux only.

#include <string>

namespace marbek::testing {

// The committed test key pair (never a release key): the private key in PEM and the Base64 of
// the raw public key that the test builds embed.
std::string TestPrivateKeyPath();
std::string TestPublicKey();

// Base64 of `openssl pkeyutl -sign -rawin` over `data` with the private key at `pem_path`.
std::string OpensslSign(const std::string& data, const std::string& pem_path = TestPrivateKeyPath());

// Base64 of the release signature as cmake/windows/release.sh makes it: over the manifest that
// names the version (without a leading "v"), the build target and the archive's SHA-256.
std::string OpensslSignRelease(const std::string& archive, const std::string& version, const std::string& target,
                               const std::string& pem_path = TestPrivateKeyPath());

// A fresh Ed25519 private key in PEM, made by `openssl genpkey`, at `pem_path`.
void OpensslNewKey(const std::string& pem_path);

}  // namespace marbek::testing
