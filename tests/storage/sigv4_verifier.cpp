// Linux only: needs the npm S3 server (s3rver) and OpenSSL.
#include "storage/sigv4_verifier.h"

#include <openssl/hmac.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <vector>

#include "util/sha256.h"

namespace marbek::testing {

namespace {

// Rebuilds the signature of a received request and compares it with the one in its Authorization
// header. VerifySigV4 drives the string helpers: it splits the header into fields, checks
// credential, signed header names and payload hash, then builds the canonical request, hashes it
// into the string to sign and signs that with a key derived by chained HMACs. The first failed
// check returns its reason, so later steps rely on earlier ones, such as the credential having
// five parts.
std::string Hmac(const std::string& key, const std::string& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), out, &len);
  // The digest is raw bytes that may include zeros, so the string is built with an explicit
  // length.
  return std::string(reinterpret_cast<char*>(out), len);
}

std::string Hex(const std::string& bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  // Unsigned, so that a byte of 0x80 or more shifts to an index of 8 to 15 rather than a negative
  // one.
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  }
  return out;
}

std::string PercentDecode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // A "%" with fewer than two characters after it is copied as it stands.
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// AWS's UriEncode: everything but A-Z a-z 0-9 - _ . ~ as %XX (upper case); "/" kept on request.
std::string UriEncode(const std::string& s, bool keep_slash) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || (keep_slash && c == '/')) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  std::stringstream in(s);
  std::string part;
  while (std::getline(in, part, sep)) parts.push_back(part);
  return parts;
}

// Puts parameters into one canonical form whatever their order or escaping on arrival:
// "b=2&a=x%2fy&c" gives "a=x%2Fy&b=2&c=". A name without "=" still gets one.
std::string CanonicalQuery(const std::string& query) {
  std::vector<std::pair<std::string, std::string>> params;
  for (const auto& kv : Split(query, '&')) {
    if (kv.empty()) continue;
    size_t eq = kv.find('=');
    std::string name = PercentDecode(kv.substr(0, eq));
    std::string value = eq == std::string::npos ? "" : PercentDecode(kv.substr(eq + 1));
    // Decoding first keeps an existing escape from being encoded twice, which would turn %20 into
    // %2520.
    params.emplace_back(UriEncode(name, false), UriEncode(value, false));
  }
  // Sorting comes after encoding because the order is defined on the encoded names; equal names
  // are ordered by value.
  std::sort(params.begin(), params.end());
  std::string out;
  for (const auto& [k, v] : params) out += (out.empty() ? "" : "&") + k + "=" + v;
  return out;
}

std::string CollapseSpaces(const std::string& value) {
  std::string out;
  for (char c : value) {
    // The test for empty output drops leading spaces, so "  a  b " becomes "a b" once the trailing
    // one is popped.
    if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
    out += c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// "Credential=AK/20240101/auto/s3/aws4_request, SignedHeaders=a;b, Signature=hex"
std::map<std::string, std::string> AuthorizationFields(const std::string& value) {
  std::map<std::string, std::string> fields;
  size_t space = value.find(' ');
  for (auto part : Split(value.substr(space + 1), ',')) {
    part = CollapseSpaces(part);
    if (!part.empty() && part.front() == ' ') part.erase(0, 1);
    size_t eq = part.find('=');
    if (eq != std::string::npos) fields[part.substr(0, eq)] = part.substr(eq + 1);
  }
  // Set last, so a field in the header that is itself called "algorithm" cannot replace it.
  // Without a space, the whole value ends up here.
  fields["algorithm"] = value.substr(0, space);
  return fields;
}

// Gives empty text for an absent header, so a signed header that did not arrive enters the
// canonical request with an empty value.
std::string Header(const HttpRequest& r, const std::string& name) {
  auto it = r.headers.find(name);
  return it == r.headers.end() ? "" : it->second;
}

}  // namespace

std::string VerifySigV4(const HttpRequest& r, const std::string& access_key, const std::string& secret_key) {
  std::string auth = Header(r, "authorization");
  if (auth.empty()) return "no Authorization header";
  auto fields = AuthorizationFields(auth);
  if (fields["algorithm"] != "AWS4-HMAC-SHA256") return "algorithm " + fields["algorithm"];
  std::vector<std::string> credential = Split(fields["Credential"], '/');
  // A missing Credential field reads as empty text, which splits into no parts and is rejected
  // here before any index is used.
  if (credential.size() != 5 || credential[4] != "aws4_request") return "credential " + fields["Credential"];
  if (credential[0] != access_key) return "unknown access key " + credential[0];
  std::vector<std::string> signed_headers = Split(fields["SignedHeaders"], ';');
  for (const char* required : {"host", "x-amz-date", "x-amz-content-sha256"}) {
    if (std::find(signed_headers.begin(), signed_headers.end(), required) == signed_headers.end()) {
      return std::string(required) + " is not signed";
    }
  }
  std::string payload_hash = Header(r, "x-amz-content-sha256");
  // The literal UNSIGNED-PAYLOAD skips the body comparison, but the header value itself is still
  // covered by the signature.
  if (payload_hash != "UNSIGNED-PAYLOAD" && payload_hash != util::Sha256Hex(r.body)) {
    return "x-amz-content-sha256 does not match the body";
  }

  std::string canonical = r.method + "\n" + UriEncode(PercentDecode(r.path), true) + "\n" + CanonicalQuery(r.query) + "\n";
  // Headers follow the order of the SignedHeaders list, without sorting, since that same list is
  // signed just below.
  for (const auto& name : signed_headers) canonical += name + ":" + CollapseSpaces(Header(r, name)) + "\n";
  canonical += "\n" + fields["SignedHeaders"] + "\n" + payload_hash;

  std::string amz_date = Header(r, "x-amz-date");
  // A prefix test: day 20240101 accepts 20240101T093000Z and rejects 20240102T000000Z.
  if (amz_date.rfind(credential[1], 0) != 0) return "x-amz-date " + amz_date + " is not of the credential's day";
  std::string scope = credential[1] + "/" + credential[2] + "/" + credential[3] + "/aws4_request";
  std::string to_sign = "AWS4-HMAC-SHA256\n" + amz_date + "\n" + scope + "\n" + util::Sha256Hex(canonical);
  // Each HMAC's raw output keys the next, in the order day, region, service, terminator; hex text
  // or another order would give a different key.
  std::string key = Hmac("AWS4" + secret_key, credential[1]);
  key = Hmac(key, credential[2]);
  key = Hmac(key, credential[3]);
  key = Hmac(key, "aws4_request");
  if (Hex(Hmac(key, to_sign)) != fields["Signature"]) return "signature does not match";
  return "";
}

}  // namespace marbek::testing
