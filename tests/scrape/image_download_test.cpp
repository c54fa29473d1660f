// Linux only: serves the images from the test HTTP server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "net/http.h"
#include "scrape/scrape.h"
#include "support/cli_runner.h"
#include "support/http_server.h"
#include "util/error.h"
#include "util/files.h"
#include "util/os.h"
#include "util/text.h"

namespace marbek::scrape {
namespace {

// Folds both outcomes of downloadFile into one string, so a single EXPECT_EQ covers them: the
// Error's text on refusal, or "" when it returns normally. Exceptions of other types are not
// caught here and fail the test.
std::string DownloadError(const std::string& url, const config::Config& cfg, const std::string& path) {
  try {
    downloadFile(url, path, cfg);
  } catch (const Error& e) {
    return e.what();
  }
  return "";
}

// Regression: an image address on a product page made marbek fetch a file from an internal
// address (or this computer) and publish it as the product's cover.
TEST(ImageDownload, OnlyHttpsImageHostsAndNeverAnInternalAddress) {
  testing::HttpServer site([](const testing::HttpRequest& r) {
    if (r.path == "/photo.jpg") return testing::Text(200, "photo");
    testing::HttpResponse away = testing::Text(302, "");
    // The two redirects break different rules: /to-host keeps https but names an unlisted host,
    // while every other path leads to plain http on a private address.
    away.headers.emplace_back("Location", r.path == "/to-host" ? "https://evil.example/secret" : "http://10.0.0.1/");
    return away;
  });
  testing::HttpServer tls([](const testing::HttpRequest&) { return testing::Text(200, "secret"); }, true);
  testing::TempDir dir;
  const std::string path = dir.Path("main.jpg");
  config::Config amazon = config::DefaultConfig();
  config::Config listed = amazon;
  // Listing localhost gets the last case past the host check, so that the loopback address itself
  // is what gets refused.
  listed.ImageHosts = {"localhost"};
  const std::string port = std::to_string(tls.port());
  struct Case {
    std::string url;
    const config::Config* cfg;
    std::string error;
  } cases[] = {
      {site.url() + "/secret.txt", &amazon,
       "refusing the image address " + site.url() + "/secret.txt: images are downloaded over https only"},
      {"https://evil.example/x.jpg", &amazon,
       "refusing the image address https://evil.example/x.jpg: its host is not one of image_hosts"},
      {"https://images.media-amazon.com.evil.example/x.jpg", &amazon,
       "refusing the image address https://images.media-amazon.com.evil.example/x.jpg: its host is not one of "
       "image_hosts"},
      // A listed host whose name leads to this computer.
      {"https://localhost:" + port + "/x.jpg", &listed,
       "refusing to send to https://localhost:" + port + "/x.jpg: 127.0.0.1 is not a public address (loopback)"},
  };
  // The TLS site is trusted: only its address is not.
  const std::string bundle = util::os::EnvVar("CURL_CA_BUNDLE"), certs = util::os::EnvVar("SSL_CERT_FILE");
  ::unsetenv("CURL_CA_BUNDLE");
  ::setenv("SSL_CERT_FILE", testing::TestCertPath().c_str(), 1);
  for (const auto& c : cases) EXPECT_EQ(DownloadError(c.url, *c.cfg, path), c.error) << c.url;
  // The environment belongs to the whole process, so later tests would inherit these changes.
  // CURL_CA_BUNDLE was removed above and only needs setting again if it had a value; SSL_CERT_FILE
  // was overwritten, so it must be either set back or removed.
  if (!bundle.empty()) ::setenv("CURL_CA_BUNDLE", bundle.c_str(), 1);
  if (!certs.empty()) ::setenv("SSL_CERT_FILE", certs.c_str(), 1);
  if (certs.empty()) ::unsetenv("SSL_CERT_FILE");
  // All the cases share this path, so a file left by any one of them would show here.
  EXPECT_FALSE(util::Exists(path));
  // The error text alone would not prove that the refusal came before a request; the server's own
  // count does.
  EXPECT_EQ(tls.requests().size(), 0u);

  // Test sites on this computer: their own addresses are fetched, redirects are checked again.
  config::Config local = amazon;
  // This field alone makes the difference: the first case above refuses the same plain http site
  // under the default config.
  local.AmazonBaseURL = site.url();
  EXPECT_EQ(DownloadError(site.url() + "/photo.jpg", local, path), "");
  EXPECT_EQ(util::ReadFile(path), "photo");
  // The message names the redirect's target, not the address asked for.
  EXPECT_EQ(DownloadError(site.url() + "/to-host", local, path),
            "refusing the image address https://evil.example/secret: its host is not one of image_hosts");
  EXPECT_EQ(DownloadError(site.url() + "/to-private", local, path),
            "refusing the image address http://10.0.0.1/: images are downloaded over https only");
}

TEST(ImageDownload, AddressKinds) {
  struct {
    const char* ip;
    const char* kind;
  } cases[] = {
      {"127.0.0.1", "loopback"},
      {"127.8.9.10", "loopback"},
      {"10.1.2.3", "private"},
      {"172.16.0.1", "private"},
      {"172.31.255.255", "private"},
      {"172.32.0.1", ""},
      {"192.168.1.1", "private"},
      {"169.254.169.254", "link-local"},
      {"0.0.0.0", "unspecified"},
      {"::1", "loopback"},
      {"fe80::1", "link-local"},
      {"fd00::5", "private"},
      {"::ffff:127.0.0.1", "loopback"},
      {"::ffff:8.8.8.8", ""},
      {"2600:1f18::1", ""},
      {"8.8.8.8", ""},
      {"100.64.0.1", "private"},
  };
  for (const auto& c : cases) EXPECT_EQ(net::detail::AddressKind(c.ip), c.kind) << c.ip;
}

}  // namespace
}  // namespace marbek::scrape
