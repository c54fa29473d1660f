// Linux only: runs the openssl command.
#include "update/test_signing.h"

#include <sodium.h>

#include <stdexcept>

#include "support/cli_runner.h"
#include "util/files.h"
#include "util/sha256.h"
#include "util/text.h"

namespace marbek::testing {

namespace {

constexpr const char* kOpenssl = "/usr/bin/openssl";

// Runs in a new temporary directory, so a relative path in `args` would not be looked up in the
// caller's directory. Returns the raw standard output, which may be binary; a nonzero exit status
// throws with the command's error text.
std::string Openssl(const std::vector<std::string>& args) {
  TempDir dir;
  CliResult r = RunCli(args, {.cwd = dir.path(), .binary = kOpenssl});
  if (r.status != 0) throw std::runtime_error("openssl failed: " + r.err);
  return r.out;
}

std::string Base64(const std::string& bytes) {
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  text.pop_back();  // the terminating NUL
  return text;
}

}  // namespace

std::string TestPrivateKeyPath() { return util::JoinPath(MARBEK_SOURCE_DIR, "tests/update/test_only_update_key.pem"); }

std::string TestPublicKey() {
  // The trim removes the file's line end, because DecodePublicKey rejects a key with a blank after
  // it.
  return std::string(util::TrimSpace(util::ReadFile(util::JoinPath(MARBEK_SOURCE_DIR, "tests/update/test_only_update_key.pub"))));
}

// The data goes through a file, which `dir` must keep in place until the command has finished.
// With -rawin openssl signs the message itself, not a digest computed beforehand, and prints the
// raw signature that is then encoded.
std::string OpensslSign(const std::string& data, const std::string& pem_path) {
  TempDir dir;
  std::string file = dir.Write("archive", data);
  return Base64(Openssl({"pkeyutl", "-sign", "-rawin", "-inkey", pem_path, "-in", file}));
}

std::string OpensslSignRelease(const std::string& archive, const std::string& version, const std::string& target,
                               const std::string& pem_path) {
  // The archive is covered only through its hash. Each byte counts, including the final newline,
  // and `version` is inserted as given: "1.2.0" yields the line "version 1.2.0", while a leading
  // "v" would stay in and change the signature.
  std::string manifest = "marbek-update 1\nversion " + version + "\ntarget " + target + "\nsha256 " +
                         util::Sha256Hex(archive) + "\n";
  return OpensslSign(manifest, pem_path);
}

void OpensslNewKey(const std::string& pem_path) { Openssl({"genpkey", "-algorithm", "ed25519", "-out", pem_path}); }

}  // namespace marbek::testing
