/*
 * Answers the requests for one product from files in a folder. The product's own address leads to
 * the saved page; another address is reduced to its file name and looked for in the ASIN's
 * subfolder. For a missing file `serve` answers 404 while `fetch` throws. Both closures hold
 * copies of the folder and the ASIN, so they outlive the call that made them.
 */
#include "steps/replay.h"

#include <fmt/format.h>

#include "util/error.h"
#include "util/files.h"
#include "util/gzip.h"
#include "util/platform.h"
#include "util/text.h"

namespace marbek::steps {

namespace {

// A saved page or image is read whole; anything larger is no product page.
constexpr size_t kMaxSavedBytes = size_t{64} << 20;

// The page of the product, or nothing when neither file is there.
std::optional<std::string> SavedPage(const std::string& dir, const std::string& asin) {
  std::string plain = util::JoinPath(dir, asin + ".html");
  // The plain page wins when both files are there.
  if (util::Exists(plain)) return util::ReadFile(plain, kMaxSavedBytes);
  std::string packed = plain + ".gz";
  // The limit is given twice, for the packed bytes and for the unpacked page, as a small archive
  // can unpack to far more.
  if (util::Exists(packed)) return util::Gunzip(util::ReadFile(packed, kMaxSavedBytes), kMaxSavedBytes);
  return std::nullopt;
}

// The last path element of an address, without query or fragment.
std::string FileNameOf(const std::string& url) {
  std::string path = url.substr(0, url.find_first_of("?#"));
  // "/images/a.jpg?x=1" gives "a.jpg". Without a slash rfind returns npos, and npos + 1 is 0, so
  // the whole text is the name; a trailing slash leaves it empty.
  std::string name = path.substr(path.rfind('/') + 1);
  // A name that climbs out of the folder is never looked up.
  if (name.empty() || name == "." || name == ".." || util::Contains(name, "\\")) return "";
  return name;
}

std::string SavedImagePath(const std::string& dir, const std::string& asin, const std::string& url) {
  std::string name = FileNameOf(url);
  if (name.empty()) return "";
  std::string path = util::JoinPath(dir, asin, name);
  // Empty text stands for "not saved", which both hooks test before they read.
  return util::Exists(path) ? path : "";
}

std::string ContentTypeOf(const std::string& path) {
  std::string lower = util::AsciiLower(path);
  if (util::EndsWith(lower, ".png")) return "image/png";
  if (util::EndsWith(lower, ".gif")) return "image/gif";
  if (util::EndsWith(lower, ".webp")) return "image/webp";
  // The file name alone decides; an ending not listed above, or none, counts as JPEG.
  return "image/jpeg";
}

}  // namespace

void RequirePagesDir(const std::string& dir) {
  if (!util::IsDir(dir)) throw Error(fmt::format("--pages: {} is not a folder", util::ShownPath(dir)));
}

std::string ReplayAddress(const std::string& asin) { return "http://127.0.0.1/dp/" + asin; }

scrape::PageHooks ReplayHooks(const std::string& dir, const std::string& asin) {
  scrape::PageHooks hooks;
  hooks.address = ReplayAddress(asin);
  hooks.serve = [dir, asin](const std::string& url) -> browser::Served {
    if (url == ReplayAddress(asin)) {
      std::optional<std::string> page = SavedPage(dir, asin);
      if (!page) return {404, "text/plain", "no saved page"};
      return {200, "text/html", std::move(*page)};
    }
    std::string image = SavedImagePath(dir, asin, url);
    if (image.empty()) return {404, "text/plain", "not saved"};
    return {200, ContentTypeOf(image), util::ReadFile(image, kMaxSavedBytes)};
  };
  hooks.fetch = [dir, asin](const std::string& url, const std::string& path) {
    std::string image = SavedImagePath(dir, asin, url);
    // Thrown before anything is written, so no file appears at `path` for an image that was not
    // saved.
    if (image.empty()) throw Error("status 404");
    util::WriteFile(path, util::ReadFile(image, kMaxSavedBytes), 0666);
  };
  return hooks;
}

}  // namespace marbek::steps
