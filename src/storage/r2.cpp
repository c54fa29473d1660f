#include "storage/r2.h"

#include <pugixml.hpp>

#include <chrono>
#include <cstdlib>

#include "net/http.h"
#include "util/error.h"
#include "util/files.h"
#include "util/os.h"
#include "util/sha256.h"
#include "util/text.h"

namespace marbek::storage {

namespace {

// R2's S3 API lives at https://<account>.r2.cloudflarestorage.com.
constexpr const char* kStorageDomain = "r2.cloudflarestorage.com";
// Signature V4 for provider "aws", service "s3"; R2 takes the region "auto".
constexpr const char* kSigner = "aws:amz:auto:s3";

std::string TrimTrailingSlashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// The extension of the last path element, dot included and case kept ("" when none).
std::string Extension(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  size_t dot = base.rfind('.');
  return dot == std::string::npos ? "" : base.substr(dot);
}

// Each "/"-separated part of the key percent-encoded, the slashes kept.
std::string EncodeKey(const std::string& key) {
  std::string out;
  size_t start = 0;
  while (true) {
    size_t slash = key.find('/', start);
    out += net::UrlEncode(key.substr(start, slash - start));
    if (slash == std::string::npos) return out;
    out += '/';
    start = slash + 1;
  }
}

// A bucket name that can serve as a host name label (no dots, so the certificate matches).
bool HostStyleBucket(const std::string& bucket) {
  if (bucket.size() < 3 || bucket.size() > 63 || bucket.front() == '-' || bucket.back() == '-') return false;
  for (char c : bucket) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

// "status 403: InvalidAccessKeyId: The AWS Access Key Id you provided does not exist..."
std::string DescribeFailure(const net::Response& resp) {
  std::string text = fmt::format("status {}", resp.status);
  pugi::xml_document doc;
  if (!doc.load_string(resp.body.c_str())) return text;
  pugi::xml_node error = doc.child("Error");
  std::string code = error.child_value("Code");
  std::string message = error.child_value("Message");
  if (!code.empty()) text += ": " + code;
  if (!message.empty()) text += ": " + message;
  return text;
}

// Uploads signed with the seller's keys go only where the same person said: a `.env` in a
// shared folder must not send them, or the workbooks' addresses, elsewhere.
void CheckOneSource(const config::Config& cfg) {
  auto where = [&](const char* name) { return cfg.R2FromDotEnv.count(name) > 0 ? ".env" : "the environment"; };
  std::string keys = where("R2_ACCESS_KEY_ID");
  const std::pair<const char*, const std::string*> settings[] = {{"R2_SECRET_ACCESS_KEY", &cfg.R2SecretAccessKey},
                                                                 {"R2_ACCOUNT_ID", &cfg.R2AccountID},
                                                                 {"R2_ENDPOINT", &cfg.R2Endpoint},
                                                                 {"R2_PUBLIC_URL", &cfg.R2PublicURL}};
  for (const auto& [name, value] : settings) {
    if (value->empty() || where(name) == keys) continue;
    throw Error(fmt::format("{} comes from {} but R2_ACCESS_KEY_ID from {}: set the R2 settings in one place", name,
                            where(name), keys));
  }
}

// Keys and images travel encrypted; a store on this computer (tests) may speak plain http.
void RequireHttps(const char* name, const std::string& url) {
  if (util::StartsWith(util::AsciiLower(url), "https://")) return;
  if (util::StartsWith(util::AsciiLower(url), "http://") && net::IsLoopbackHost(net::UrlHost(url))) return;
  throw Error(fmt::format("{} must be an https address: {}", name, url));
}

class S3Client final : public R2Client {
 public:
  S3Client(const config::Config& cfg, std::string endpoint, bool path_style, std::chrono::milliseconds request_limit)
      : request_limit_(request_limit),
        access_key_(cfg.R2AccessKeyID),
        secret_key_(cfg.R2SecretAccessKey),
        bucket_(cfg.R2Bucket),
        public_url_(TrimTrailingSlashes(cfg.R2PublicURL)),
        endpoint_(std::move(endpoint)),
        path_style_(path_style || !HostStyleBucket(cfg.R2Bucket)) {}

  std::string UploadFile(const std::string& path, const std::string& key) override {
    std::string body;
    try {
      body = util::ReadFile(path);
    } catch (const std::exception& e) {
      throw Wrap(fmt::format("opening file {}", util::ShownPath(path)), e);
    }
    try {
      putObject(key, body, detectContentType(path));
    } catch (const std::exception& e) {
      throw Wrap("uploading to R2", e);
    }
    return public_url_ + "/" + key;
  }

  void DeleteObject(const std::string& key) override {
    net::Request req;
    req.method = "DELETE";
    req.url = objectURL(key);
    req.timeout = request_limit_;
    req.headers = {{"x-amz-content-sha256", util::Sha256Hex("")}};
    req.aws_sigv4 = kSigner;
    req.aws_access_key = access_key_;
    req.aws_secret_key = secret_key_;
    net::Response resp = net::Send(req);
    if (resp.status / 100 != 2) throw Error(fmt::format("deleting from R2: {}", DescribeFailure(resp)));
  }

  ProductUpload UploadProductImages(const std::string& asin, const std::string& main_path,
                                    const std::string& framed_path,
                                    const std::vector<std::string>& sub_paths) override {
    ProductUpload result;
    const std::string& cover = framed_path.empty() ? main_path : framed_path;
    if (!cover.empty()) {
      try {
        result.cover_url = UploadFile(cover, fmt::format("images/{}/cover{}", asin, Extension(cover)));
      } catch (const std::exception& e) {
        throw Wrap("uploading cover image", e);
      }
    }
    // A product is uploaded only when all its images are: the first failure fails it, and
    // --resume uploads it again whole.
    for (size_t i = 0; i < sub_paths.size(); ++i) {
      const std::string& path = sub_paths[i];
      try {
        result.sub_urls.push_back(UploadFile(path, fmt::format("images/{}/sub_{}{}", asin, i + 1, Extension(path))));
      } catch (const std::exception& e) {
        throw Wrap(fmt::format("uploading sub image {}", i + 1), e);
      }
    }
    return result;
  }

 private:
  std::string objectURL(const std::string& key) const {
    if (path_style_) return fmt::format("{}/{}/{}", endpoint_, net::UrlEncode(bucket_), EncodeKey(key));
    size_t host = endpoint_.find("://") + 3;
    return fmt::format("{}{}.{}/{}", endpoint_.substr(0, host), bucket_, endpoint_.substr(host), EncodeKey(key));
  }

  void putObject(const std::string& key, const std::string& body, const std::string& content_type) const {
    net::Request req;
    req.method = "PUT";
    req.url = objectURL(key);
    req.body = body;
    req.timeout = request_limit_;
    req.interruptible = true;  // Ctrl-C ends an upload at once, not at its time limit
    req.max_body_bytes = 1 << 20;
    // curl signs a request body it sends from memory with the empty-body hash unless the
    // payload hash is given here.
    req.headers = {{"Content-Type", content_type}, {"x-amz-content-sha256", util::Sha256Hex(body)}};
    req.aws_sigv4 = kSigner;
    req.aws_access_key = access_key_;
    req.aws_secret_key = secret_key_;
    net::Response resp = net::Send(req);
    if (resp.status / 100 != 2) throw Error(DescribeFailure(resp));
  }

  // An upload has no deadline of its own; this only keeps a stalled connection from holding
  // the images step forever.
  std::chrono::milliseconds request_limit_;
  std::string access_key_;
  std::string secret_key_;
  std::string bucket_;
  std::string public_url_;
  std::string endpoint_;
  bool path_style_;
};

}  // namespace

std::string detectContentType(const std::string& path) {
  std::string ext = util::AsciiLower(Extension(path));
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".png") return "image/png";
  if (ext == ".gif") return "image/gif";
  if (ext == ".webp") return "image/webp";
  return "application/octet-stream";
}

std::unique_ptr<R2Client> NewR2Client(const config::Config& cfg, std::chrono::milliseconds request_limit) {
  if (!cfg.R2Enabled()) throw Error("R2 credentials not configured");
  CheckOneSource(cfg);
  if (cfg.R2PublicURL.empty()) {
    throw Error(
        "R2_PUBLIC_URL is not set: the workbooks need the public address of the uploaded images "
        "(set it to the bucket's public address)");
  }
  // R2_ENDPOINT points the client at another S3-compatible store (a local one in tests);
  // such stores are addressed path-style.
  if (!cfg.R2Endpoint.empty()) {
    RequireHttps("R2_ENDPOINT", cfg.R2Endpoint);
    return std::make_unique<S3Client>(cfg, TrimTrailingSlashes(cfg.R2Endpoint), true, request_limit);
  }
  return std::make_unique<S3Client>(cfg, fmt::format("https://{}.{}", cfg.R2AccountID, kStorageDomain), false,
                                    request_limit);
}

}  // namespace marbek::storage
