// Product page scraping and image download.

#include <algorithm>
#include <ostream>
#include <unordered_set>

#include <fmt/format.h>

#include "image/raster.h"
#include "net/http.h"
#include "scrape/scrape.h"
#include "util/error.h"
#include "util/files.h"
#include "util/platform.h"
#include "util/text.h"

namespace marbek::scrape {

namespace {

constexpr auto kSettleTime = std::chrono::seconds(3);
constexpr auto kDownloadLimit = std::chrono::seconds(30);

// Only web addresses are fetched: an image address comes from the page, and a page could
// name javascript:, file: or data: addresses as well.
void RequireWebAddress(const std::string& url) {
  std::string lower = util::AsciiLower(url.substr(0, 8));
  if (!util::StartsWith(lower, "http://") && !util::StartsWith(lower, "https://")) {
    size_t colon = url.find(':');
    std::string scheme = colon == std::string::npos || colon > 20 ? "" : url.substr(0, colon);
    throw Error(scheme.empty() ? "not an http or https address"
                               : fmt::format("refusing the {} address: only http and https images are downloaded",
                                             util::AsciiLower(scheme)));
  }
}

bool HostListed(const std::string& host, const std::vector<std::string>& hosts) {
  for (const auto& h : hosts) {
    if (h == host || (util::StartsWith(h, "*.") && util::EndsWith(host, h.substr(1)))) return true;
  }
  return false;
}

// An image address that a page (or a redirect) names: an https address of the image hosts, or
// any address on this computer while the site itself is (the test sites).
void RequireImageHost(const std::string& url, const std::vector<std::string>& hosts, bool local_site) {
  std::string host = net::UrlHost(url);
  if (local_site && net::IsLoopbackHost(host)) return;
  if (!util::StartsWith(util::AsciiLower(url), "https://")) {
    throw Error(fmt::format("refusing the image address {}: images are downloaded over https only", url));
  }
  if (!HostListed(host, hosts)) {
    throw Error(fmt::format("refusing the image address {}: its host is not one of image_hosts", url));
  }
}

bool IsRobotCheck(browser::Page& page) {
  try {
    browser::Json v = page.Evaluate(Script("robot_check.js"));
    return v.is_boolean() && v.get<bool>();
  } catch (const std::exception&) {
    if (page.GivenUp()) throw;
    return false;
  }
}

// The product page shows what we read: its title and image data, or a robot check.
bool ProductShown(browser::Page& page, const browser::Deadline& deadline) {
  if (PageSays(page, Script("robot_check.js"), deadline)) return true;
  if (!PageSays(page, Script("product_ready.js"), deadline)) return false;
  try {
    browser::Json urls = page.Evaluate(Script("image_urls.js"), deadline);
    return urls.is_array() && !urls.empty();
  } catch (const std::exception&) {
    return false;
  }
}

// An address as compared for repeats. Amazon serves one image from several hosts
// (m.media-amazon.com, images-na.ssl-images-amazon.com), and pages write a "+" in an image
// identifier also as "%2B".
std::string SameImageKey(const std::string& url) {
  std::string key = util::ReplaceAll(util::ReplaceAll(url, "%2B", "+"), "%2b", "+");
  size_t images = key.find("/images/I/");
  return images == std::string::npos ? key : key.substr(images);
}

model::ImageInfo ReadFacts(browser::Page& page, const std::string& asin, std::string* stock) {
  model::ImageInfo info;
  info.ASIN = asin;
  info.ProductName = extractProductName(page);
  info.Description = extractProductDescription(page);
  info.WeightG = extractWeight(page);
  *stock = stockStatusText(page);
  info.InStock = *stock == "in_stock";
  info.IsAmazonShipped = extractShippingInfo(page);
  info.CountryOfOrigin = "Japan";
  info.Ingredients = extractIngredients(page);
  return info;
}

// What is odd about a page that was read: worth keeping for a look later.
std::string OddPage(browser::Page& page, const PageRead& read, const std::string& stock) {
  if (read.robot_check) return "robot check";
  if (read.urls.empty()) return "no gallery found";
  browser::Json shape;
  try {
    shape = page.Evaluate(Script("page_shape.js"));
  } catch (const std::exception& e) {
    if (page.GivenUp()) throw;
    return fmt::format("script error: {}", e.what());
  }
  if (!shape.value("title", false)) return "no title";
  if (read.info.WeightG == 0 && shape.value("details", false)) return "weight not found in the details block";
  if (stock != "in_stock" && stock != "out_of_stock") return "stock could not be read";
  return "";
}

// A photo is kept only when it decodes: a cut-off or forged file must never become the public
// cover, whatever the frame step does with it.
void FetchPhoto(const std::string& url, const std::string& path, const config::Config& cfg, const PageHooks& hooks) {
  if (hooks.fetch) {
    hooks.fetch(url, path);
  } else {
    downloadFile(url, path, cfg);
  }
  try {
    image::loadImage(path);
  } catch (const std::exception&) {
    util::RemoveFile(path);
    throw;
  }
}

void DownloadAll(const std::vector<std::string>& urls, const std::string& dir, const config::Config& cfg,
                 const PageHooks& hooks, model::ImageInfo* info, std::ostream& err) {
  auto fetch = [&](const std::string& url, const std::string& path) { FetchPhoto(url, path, cfg, hooks); };
  std::string main_path = util::JoinPath(dir, "main.jpg");
  try {
    fetch(urls[0], main_path);
  } catch (const std::exception& e) {
    throw Wrap("downloading main image", e);
  }
  info->MainImagePath = main_path;
  for (size_t i = 1; i < urls.size(); ++i) {
    std::string path = util::JoinPath(dir, fmt::format("sub_{}.jpg", i));
    try {
      fetch(urls[i], path);
      info->SubImagePaths.push_back(path);
    } catch (const std::exception& e) {
      if (util::Interrupted()) throw;
      err << fmt::format("  warning: failed to download sub image {} for {}: {}\n", i, info->ASIN, e.what());
    }
  }
}

}  // namespace

namespace detail {

// One pass, stopping once enough are kept: a page may list 100,000 addresses.
std::vector<std::string> CleanImageList(const browser::Json& found, int64_t max_sub) {
  const size_t keep = static_cast<size_t>(std::max<int64_t>(max_sub, 0)) + 1;
  std::vector<std::string> urls;
  std::unordered_set<std::string> seen;
  for (const auto& item : found) {
    if (urls.size() >= keep) break;
    if (!item.is_string()) continue;
    std::string url = item.get<std::string>();
    std::string high = toHighResURL(url);
    if (!high.empty()) url = high;
    if (url.empty() || !seen.insert(SameImageKey(url)).second) continue;
    urls.push_back(std::move(url));
  }
  return urls;
}

}  // namespace detail

std::string toHighResURL(const std::string& url) {
  if (url.empty() || util::Contains(url, "pixel") || util::Contains(url, "sprite")) return "";
  for (const char* marker : {"_SX", "_SL", "_SS", "_SR", "_AC_US"}) {
    size_t b = url.find(marker);
    if (b == std::string::npos) continue;
    size_t after = b + std::string_view(marker).size();
    size_t end = url.find('_', after);
    if (end == std::string::npos) end = url.find('.', after);
    if (end == std::string::npos) continue;
    std::string token = url.substr(b, end - b);
    std::string out = url;
    out.replace(out.find(token), token.size(), "_SL1500");
    return out;
  }
  return url;
}

void downloadFile(const std::string& url, const std::string& path, const config::Config& cfg) {
  RequireWebAddress(url);
  const bool local_site = net::IsLoopbackHost(net::UrlHost(cfg.AmazonBaseURL));
  net::Request req;
  req.url = url;
  req.check_address = [&](const std::string& address) { RequireImageHost(address, cfg.ImageHosts, local_site); };
  req.public_only = true;
  req.allow_loopback = local_site;
  req.user_agent = cfg.UserAgent;
  req.timeout = kDownloadLimit;
  req.interruptible = true;  // Ctrl-C abandons the product in progress
  net::Response resp = net::Send(req);
  if (resp.status != 200) throw Error(fmt::format("status {}", resp.status));
  util::WriteFile(path, resp.body, 0666);
}

std::vector<std::string> extractImageURLsFromPage(browser::Page& page, int64_t max_sub_images) {
  browser::Json found;
  try {
    found = page.Evaluate(Script("image_urls.js"));
  } catch (const std::exception& e) {
    if (page.GivenUp()) throw;
    throw Wrap("evaluating JS", e);
  }
  if (!found.is_array()) return {};
  return detail::CleanImageList(found, max_sub_images);
}

PageRead ReadProductPage(browser::Page& page, const std::string& url, const std::string& asin,
                         const config::Config& cfg, util::Clock& clock, std::chrono::milliseconds navigation_limit) {
  try {
    page.Navigate(url, browser::Deadline::In(navigation_limit));
  } catch (const std::exception& e) {
    throw Error(fmt::format("navigating to {}: {}", url, e.what()));
  }
  // The page is read in whatever state it reached; Amazon pages keep loading for long.
  Settle(page, cfg, clock, kSettleTime, [&](const browser::Deadline& d) { return ProductShown(page, d); });
  PageRead read;
  read.status = page.Status();
  std::string stock;
  read.info = ReadFacts(page, asin, &stock);
  try {
    read.urls = extractImageURLsFromPage(page, cfg.MaxSubImages);
  } catch (const std::exception& e) {
    if (page.GivenUp()) throw;
    read.gallery_error = e.what();
    read.odd = fmt::format("script error: {}", e.what());
    return read;
  }
  // Amazon serves its robot check with status 200, so only the page itself tells us.
  read.robot_check = read.urls.empty() && IsRobotCheck(page);
  read.odd = OddPage(page, read, stock);
  return read;
}

model::ImageInfo DownloadImages(browser::BrowserPool& pool, const std::string& asin, const std::string& dir,
                                const config::Config& cfg, util::Clock& clock, std::ostream& out, std::ostream& err,
                                const PageHooks& hooks) {
  std::string url = hooks.address.empty() ? cfg.AmazonBaseURL + "/dp/" + asin : hooks.address;
  PageRead read;
  {
    browser::TabLease page = pool.Tab();
    if (hooks.serve) page->ServeFrom(hooks.serve);
    read = ReadProductPage(*page, url, asin, cfg, clock);
    if (!read.odd.empty() && hooks.odd) hooks.odd(*page, asin, read.odd);
    // Amazon's "page not found" has pictures of its own, so the status must be looked at first.
    if (read.status == 404) throw Error("product page not found (HTTP 404)");
    if (!read.gallery_error.empty()) throw Error("extracting image URLs: " + read.gallery_error);
    if (read.urls.empty())
      throw Error(read.robot_check ? "blocked by a robot check" : "no images found for ASIN " + asin);
  }
  model::ImageInfo info = std::move(read.info);
  try {
    util::MakeDirs(dir, 0755);
  } catch (const std::exception& e) {
    throw Wrap("creating image dir", e);
  }
  DownloadAll(read.urls, dir, cfg, hooks, &info, err);
  out << fmt::format("  Weight: {}g, InStock: {}, AmazonShipped: {}\n", info.WeightG, info.InStock,
                     info.IsAmazonShipped);
  return info;
}

}  // namespace marbek::scrape
