// Linux only: runs the Linux binary against fixture sites; tests/windows/e2e.py runs marbek.exe.
// `marbek images` end to end: the built binary, the real Chromium and fixture sites on 127.0.0.1.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <regex>
#include <set>

#include "browser/browser.h"
#include "browser/chromium_support.h"
#include "browser/platform.h"
#include "e2e/browser_step_fixture.h"
#include "image/test_images.h"
#include "support/http_server.h"
#include "util/files.h"
#include "util/text.h"

namespace marbek::testing {
namespace {

std::string Fixture(const std::string& name) {
  return util::ReadFile(util::JoinPath(MARBEK_SOURCE_DIR, "tests/fixtures/pages", name + ".html"));
}

constexpr const char* kR2NotSetUp =
    "  note: R2 is not set up: images stay on this PC and the workbooks get no image links (copy .env.example to "
    ".env and fill in the R2 settings)";

// The time now in UTC, as records write it.
std::string UtcNow() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// Checks that each record says its page was read between `from` and `to` (UTC), and takes that
// time out, leaving what the page gave.
void ExpectReadBetween(nlohmann::ordered_json& records, const std::string& from, const std::string& to) {
  for (auto& record : records) {
    ASSERT_TRUE(record.contains("read_at")) << record.dump();
    std::string at = record["read_at"];
    EXPECT_TRUE(std::regex_match(at, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"))) << at;
    EXPECT_LE(from, at);
    EXPECT_LE(at, to);
    record.erase("read_at");
  }
}

// What the fixture site answers for an image address: a PNG and a GIF at ".jpg" addresses, a
// cut-off JPEG for the third sub image, a progressive JPEG of endless scans, a whole JPEG for
// the others.
std::string PhotoAt(const std::string& path) {
  if (util::Contains(path, "93Scans")) return ManyScanJPEG(600);
  if (util::Contains(path, "81Main")) return EncodePNG(Solid(6, 4, {200, 30, 30}));
  if (util::Contains(path, "41Sub1")) return EncodeGIF(Solid(5, 5, {30, 200, 30}));
  if (util::Contains(path, "71Sub3")) {
    std::string noisy = EncodeJPEG(MakeImage(256, 256, [](int x, int y) {
      return Rgba{uint8_t(x * 7 ^ y * 13), uint8_t(x * y), uint8_t(x + y)};
    }));
    return noisy.substr(0, noisy.size() * 2 / 3);
  }
  return EncodeJPEG(Solid(8, 8, {30, 30, 200}));
}

// Regression (photos): a PNG at a ".jpg" address failed to decode, and a cut-off JPEG was kept
// (and uploaded as the public cover when it was the main image); a JPEG of 20,000 scans kept
// the step busy for minutes.
TEST(ImagesCommand, ScrapesDownloadsAndSurvivesFaults) {
  StepRun run;
  std::string base;
  HttpServer site([&](const HttpRequest& r) -> HttpResponse {
    if (r.path == "/dp/B0MATCHA01") return Html(util::ReplaceAll(Fixture("color_images"), "{{IMG}}", base));
    if (r.path == "/dp/B0ROBOT001") return Html(Fixture("robot_check"));
    if (r.path == "/dp/B0DOMONLY1") return Html(Fixture("dom_only"));
    if (r.path == "/dp/B0SCANS001") return Html(util::ReplaceAll(Fixture("dom_only"), "91Land", "93Scans"));
    if (r.path == "/dp/B0KILLED01") {
      // The browser dies while the product's page is loading, and so does the new one it is
      // read again in.
      KillBrowsersUnder(run.dir.path());
      HttpResponse hang;
      hang.hang = true;
      return hang;
    }
    if (util::Contains(r.path, "51Sub2")) return Text(404, "gone");
    if (util::StartsWith(r.path, "/redirect-loop/")) {
      HttpResponse loop = Text(302, "");
      loop.headers.emplace_back("Location", r.path);
      return loop;
    }
    if (util::StartsWith(r.path, "/drop/")) {
      HttpResponse drop;
      drop.drop = true;
      return drop;
    }
    if (util::StartsWith(r.path, "/images/I/")) {
      HttpResponse img = Text(200, PhotoAt(r.path), "image/jpeg");
      if (util::Contains(r.path, "71Sub3")) img.delay_ms = 1500;  // slow, but well within the limit
      return img;
    }
    return Text(404, "missing");
  });
  base = site.url();
  run.Config("amazon_base_url: " + base + "\nmax_retries: 0\nmax_sub_images: 7\nuser_agent: marbek-e2e/1.0\n");
  run.dir.Write("cache", "a file where the cache directory would be: the frame cannot be cached");
  run.Products({"B0MATCHA01", "B0ROBOT001", "B0KILLED01", "B0DOMONLY1", "B0SCANS001"});

  const std::string started = UtcNow();
  CliResult r = run.Run("images");
  const std::string ended = UtcNow();
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(AfterBanner(r.out),
            "Processing 5 products...\n"
            "[1/5] Downloading images for B0MATCHA01...\n"
            "  Weight: 1250g, InStock: true, AmazonShipped: true\n"
            "[2/5] Downloading images for B0ROBOT001...\n"
            "[3/5] Downloading images for B0KILLED01...\n"
            "  the browser ended: trying again in a new one...\n"
            "[4/5] Downloading images for B0DOMONLY1...\n"
            "  Weight: 0g, InStock: true, AmazonShipped: true\n"
            "[5/5] Downloading images for B0SCANS001...\n"
            "\nDone! Success: 2, Failed: 3\n");

  std::vector<std::string> err = Lines(r.err);
  ASSERT_EQ(err.size(), 11u) << r.err;
  EXPECT_EQ(err[0], kR2NotSetUp);
  EXPECT_TRUE(util::StartsWith(err[1], "  warning: frame image unavailable, skipping frame composition: ")) << err[1];
  EXPECT_EQ(err[2], "  warning: failed to download sub image 2 for B0MATCHA01: status 404");
  EXPECT_TRUE(util::StartsWith(err[3], "  warning: failed to download sub image 3 for B0MATCHA01: ")) << err[3];
  EXPECT_TRUE(util::Contains(err[3], "redirects")) << err[3];
  EXPECT_TRUE(util::StartsWith(err[4], "  warning: failed to download sub image 4 for B0MATCHA01: ")) << err[4];
  EXPECT_EQ(err[5],
            "  warning: failed to download sub image 5 for B0MATCHA01: refusing the javascript address: only http "
            "and https images are downloaded");
  EXPECT_EQ(err[6],
            "  warning: failed to download sub image 6 for B0MATCHA01: refusing the file address: only http and "
            "https images are downloaded");
  EXPECT_EQ(err[7],
            "  warning: failed to download sub image 7 for B0MATCHA01: decoding JPEG: Premature end of JPEG file");
  EXPECT_EQ(err[8], "  ERROR: B0ROBOT001: blocked by a robot check");
  // The cause names the ASIN already (in the page's address), so it is not said twice.
  EXPECT_TRUE(util::StartsWith(err[9], "  ERROR: navigating to ")) << err[9];
  EXPECT_TRUE(util::Contains(err[9], "/dp/B0KILLED01: ")) << err[9];
  EXPECT_TRUE(util::Contains(err[9], "browser exited unexpectedly (killed by signal 9)")) << err[9];
  EXPECT_EQ(err[10],
            "  ERROR: B0SCANS001: downloading main image: decoding JPEG: more than 500 scans in a progressive JPEG");

  const std::string dir = run.RunDir() + "/images/";
  nlohmann::ordered_json want = nlohmann::ordered_json::parse(R"([
    {"asin": "B0MATCHA01", "product_name": "抹茶スターターセット 30g",
     "description": "石臼挽きの抹茶。\n\nStone-ground matcha.",
     "main_image_path": ")" + dir + R"(B0MATCHA01/main.jpg",
     "sub_image_paths": [")" + dir + R"(B0MATCHA01/sub_1.jpg"],
     "weight_g": 1250, "in_stock": true, "is_amazon_shipped": true, "country_of_origin": "Japan",
     "ingredients": "緑茶（京都府産）"},
    {"asin": "B0DOMONLY1", "product_name": "Amazon.co.jp", "description": "Hand-made chopsticks.",
     "main_image_path": ")" + dir + R"(B0DOMONLY1/main.jpg",
     "sub_image_paths": [")" + dir + R"(B0DOMONLY1/sub_1.jpg", ")" +
                                                              dir + R"(B0DOMONLY1/sub_2.jpg"],
     "in_stock": true, "is_amazon_shipped": true, "country_of_origin": "Japan"}
  ])");
  nlohmann::ordered_json got = run.Intermediate("images");
  ExpectReadBetween(got, started, ended);
  EXPECT_EQ(got, want);

  EXPECT_EQ(run.dir.Read(dir + "B0MATCHA01/main.jpg"), PhotoAt("81Main"));
  EXPECT_EQ(run.dir.Read(dir + "B0MATCHA01/sub_1.jpg"), PhotoAt("41Sub1"));
  for (int missing : {2, 3, 4, 5, 6, 7, 8}) {
    EXPECT_FALSE(util::Exists(run.dir.Path(dir + "B0MATCHA01/sub_" + std::to_string(missing) + ".jpg"))) << missing;
  }
  EXPECT_EQ(CountEntries(run.dir.Path(browser::ProfilesFolderName())), 0);  // every profile was removed

  // The page sees a desktop Chrome preferring English; our downloads send the configured agent.
  int downloads = 0;
  for (const auto& req : site.requests()) {
    if (util::StartsWith(req.path, "/dp/")) {
      EXPECT_EQ(req.headers.at("user-agent"), browser::kUserAgent);
      EXPECT_EQ(req.headers.at("accept-language"), "en");
    }
    downloads += req.headers.at("user-agent") == "marbek-e2e/1.0" ? 1 : 0;
  }
  // Five fetched images of the first product, the loop's first request and its 10 redirects,
  // three of the fourth product and the refused main image of the last.
  EXPECT_EQ(downloads, 5 + 11 + 3 + 1);
  EXPECT_FALSE(util::Exists(run.dir.Path(dir + "B0SCANS001/main.jpg")));
}

// The browser reads a product page without fetching its photos, fonts, media or anything from
// another site; what the page's own script draws is still read, and we download the images.
TEST(ImagesCommand, PagesAreReadWithoutTheirPhotosFontsMediaOrOtherSites) {
  StepRun run;
  std::string base, other;
  HttpServer site([&](const HttpRequest& r) -> HttpResponse {
    if (r.path == "/dp/B0HEAVY001") {
      return Html(util::ReplaceAll(util::ReplaceAll(Fixture("heavy_page"), "{{IMG}}", base), "{{OTHER}}", other));
    }
    if (r.path == "/js/page.js") {
      return Text(200, "document.getElementById('productDescription').innerHTML += '<p>Hand-sewn bag.</p>';",
                  "text/javascript");
    }
    if (r.path == "/js/tracker.js") return Text(200, "document.body.innerHTML = '';", "text/javascript");
    if (r.path == "/css/page.css") return Text(200, "p { color: #333; }", "text/css");
    if (util::StartsWith(r.path, "/images/")) return Text(200, EncodeJPEG(Solid(8, 8, {30, 30, 200})), "image/jpeg");
    return Text(200, "bytes of " + r.path, "application/octet-stream");  // fonts, media
  });
  base = site.url();
  other = "http://localhost:" + std::to_string(site.port());
  run.Config("amazon_base_url: " + base + "\nmax_retries: 0\nuser_agent: marbek-e2e/1.0\n");
  run.Products({"B0HEAVY001"});

  CliResult r = run.Run("images");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(AfterBanner(r.out),
            "Processing 1 products...\n"
            "[1/1] Downloading images for B0HEAVY001...\n"
            "  Weight: 450g, InStock: true, AmazonShipped: true\n"
            "  Framed image saved: " +
                run.RunDir() +
                "/images/B0HEAVY001/main_framed.jpg\n"
                "\nDone! Success: 1, Failed: 0\n");
  nlohmann::ordered_json record = run.Intermediate("images").at(0);
  EXPECT_EQ(record.at("product_name"), "Heavy page");
  EXPECT_EQ(record.at("description"), "Drawn by the page's own script:\n\nHand-sewn bag.");
  EXPECT_EQ(record.at("sub_image_paths").size(), 1u);

  std::multiset<std::string> browser, ours;
  for (const auto& req : site.requests()) {
    EXPECT_EQ(req.headers.at("host"), "127.0.0.1:" + std::to_string(site.port())) << req.path;
    (req.headers.at("user-agent") == browser::kUserAgent ? browser : ours).insert(req.path);
  }
  browser.erase("/favicon.ico");
  EXPECT_EQ(browser, (std::multiset<std::string>{"/dp/B0HEAVY001", "/css/page.css", "/js/page.js"}));
  EXPECT_EQ(ours, (std::multiset<std::string>{"/images/I/81Main._AC_SL1500_.jpg", "/images/I/71Sub1._AC_SL1500_.jpg"}));
}

TEST(ImagesCommand, AllFailedSavesNull) {
  StepRun run;
  HttpServer site([](const HttpRequest&) { return Html(Fixture("robot_check")); });
  run.Config("amazon_base_url: " + site.url() + "\nmax_retries: 1\n");
  run.Products({"B0ROBOT001"});
  CliResult r = run.Run("images");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(AfterBanner(r.out),
            "Processing 1 products...\n"
            "[1/1] Downloading images for B0ROBOT001...\n"
            "  retry 1/1...\n"
            "\nDone! Success: 0, Failed: 1\n");
  EXPECT_TRUE(util::EndsWith(r.err, "  ERROR: B0ROBOT001: blocked by a robot check\n")) << r.err;
  EXPECT_TRUE(run.Intermediate("images").is_null());
}

TEST(ImagesCommand, NoBrowserNoRun) {
  StepRun run;
  run.Config("");
  run.Products({"B0ROBOT001"});
  CliResult r = run.Run("images", {{"CHROMIUM_PATH", "/nonexistent/chrome"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(AfterBanner(r.out), "Processing 1 products...\n");
  EXPECT_EQ(r.err, std::string(kR2NotSetUp) +
                       "\nError: starting browser: starting /nonexistent/chrome: No such file or directory\n");
  EXPECT_FALSE(util::Exists(run.dir.Path("out")));  // nothing saved
}

// Ctrl-C while the browser starts ends the step at once, instead of when the start's 30-second
// limit passes: a browser that never answers stands in for a slow start.
TEST(ImagesCommand, CtrlCWhileTheBrowserStarts) {
  StepRun run;
  run.Config("");
  run.Products({"B0SLOW0001"});
  std::string started = run.dir.Path("browser-started");
  run.dir.Write("silent-browser", "#!/bin/sh\ntouch '" + started + "'\nexec sleep 60\n");
  ASSERT_EQ(::chmod(run.dir.Path("silent-browser").c_str(), 0755), 0);
  CliResult r = run.Run("images", {{"CHROMIUM_PATH", run.dir.Path("silent-browser")}}, {},
                        [&](const std::string&) { return util::Exists(started); });
  EXPECT_EQ(r.status, 130) << r.out << r.err;
  EXPECT_EQ(AfterBanner(r.out),
            "Processing 1 products...\n\nInterrupted while the browser started: no product was read\n");
  EXPECT_EQ(r.err, std::string(kR2NotSetUp) + "\n");
}

}  // namespace
}  // namespace marbek::testing
