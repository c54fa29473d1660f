#pragma once
// Upload of product images to R2 object storage (S3 API).

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "config/config.h"

namespace marbek::storage {

struct ProductUpload {
  std::string cover_url;              // empty when no cover was uploaded
  std::vector<std::string> sub_urls;  // only the sub images that were uploaded, in order
};

class R2Client {
 public:
  virtual ~R2Client() = default;
  // Uploads a local file under the key; returns its public address.
  virtual std::string UploadFile(const std::string& path, const std::string& key) = 0;
  // Removes the object (`marbek doctor` cleans up its test object). Throws "deleting from R2: ...".
  virtual void DeleteObject(const std::string& key) = 0;
  // Cover (framed image, else main image) then the sub images, stopping at the first that
  // fails: "uploading cover image: ..." or "uploading sub image 2: ...". Ctrl-C throws
  // Error kInterrupted.
  virtual ProductUpload UploadProductImages(const std::string& asin, const std::string& main_path,
                                            const std::string& framed_path,
                                            const std::vector<std::string>& sub_paths) = 0;
};

// Throws Error("R2 credentials not configured") when a required setting is empty, and refuses
// settings that would publish addresses that do not exist or send the keys elsewhere:
// "R2_PUBLIC_URL is not set: ...", "R2_ENDPOINT must be an https address: <url>" (a store on
// 127.0.0.1 may use http), "R2_ENDPOINT comes from .env but R2_ACCESS_KEY_ID from the
// environment: ...". Contacts nothing. cfg.R2Endpoint replaces the account's R2 endpoint.
// `request_limit` bounds each request (`doctor` waits less than an upload of images may take).
std::unique_ptr<R2Client> NewR2Client(const config::Config& cfg,
                                      std::chrono::milliseconds request_limit = std::chrono::minutes(5));

// The content type an object gets from its file's extension (in any case).
std::string detectContentType(const std::string& path);

}  // namespace marbek::storage
