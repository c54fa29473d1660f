// Linux only: runs the Linux binary against fixture sites; tests/windows/e2e.py runs marbek.exe.
// Pages that try to stop the tool or reach outside it, met by `marbek images` from the built
// binary: dialogs, an endless script, downloads, pop-ups, a missing page, secrets in `.env`, and
// the profile folder of a run that was killed.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "browser/browser.h"
#include "browser/chromium_support.h"
#include "config/config.h"
#include "browser/platform.h"
#include "e2e/browser_step_fixture.h"
#include "image/test_images.h"
#include "support/http_server.h"
#include "util/text.h"

namespace marbek::testing {
namespace {

namespace fs = std::filesystem;

// A product page with a name, a weight and one image, and the given script at its end.
std::string ProductPage(const std::string& base, const std::string& asin, const std::string& script) {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>shop</title></head><body>"
         "<span id=\"productTitle\">" + asin + "</span>"
         "<div id=\"detailBullets_feature_div\"><ul><li>Weight: 500 g</li></ul></div>"
         "<img id=\"landingImage\" src=\"" + base + "/images/I/" + asin + ".jpg\">"
         "<a id=\"save\" href=\"/files/report.bin\" download=\"report.bin\">report</a>"
         "<script>" + script + "</script></body></html>";
}

const std::map<std::string, std::string>& Scripts() {
  static const std::map<std::string, std::string> scripts = {
      {"B0DIALOG01",
       "alert('Welcome!');"
       "if (!confirm('Stay?')) document.getElementById('productTitle').textContent = 'Dismissed';"
       "prompt('Your name?');"
       "onbeforeunload = (e) => { e.preventDefault(); e.returnValue = 'Leave?'; };"
       "setTimeout(() => alert('Still here?'), 100);"},
      {"B0LOOPING1", "onload = () => setTimeout(() => { for (;;) {} }, 500);"},
      {"B0DOWNLOAD",
       "document.getElementById('save').click();"
       "const f = document.createElement('iframe'); f.src = '/files/attached.bin'; document.body.appendChild(f);"},
      {"B0POPUPS01", "for (let i = 1; i <= 5; i++) window.open('/popup?' + i);"},
      {"B0PLAIN001", ""},
  };
  return scripts;
}

// Every file below `dir` whose name is one of the downloads, or a partial download.
std::vector<std::string> DownloadedFiles(const std::string& dir) {
  std::vector<std::string> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name == "report.bin" || name == "attached.bin" || util::EndsWith(name, ".crdownload")) {
      found.push_back(it->path().string());
    }
  }
  return found;
}

TEST(HostilePages, NeitherStopTheStepNorReachOutsideIt) {
  StepRun run;
  const std::string profiles = run.dir.Path(browser::ProfilesFolderName());
  std::mutex mu;
  std::vector<std::string> browser_env;
  int live_browser = 0;
  std::string base;
  HttpServer site([&](const HttpRequest& r) -> HttpResponse {
    std::string asin = util::StartsWith(r.path, "/dp/") ? r.path.substr(4) : "";
    if (asin == "B0KILLED01") {
      // marbek itself is killed while its browser reads the page, leaving its profile behind.
      KillBrowserOwnersUnder(run.dir.path());
      HttpResponse hang;
      hang.hang = true;
      return hang;
    }
    if (asin == "B0DIALOG01") {
      std::lock_guard<std::mutex> lock(mu);
      for (int pid : BrowsersUnder(run.dir.path())) {
        if (pid != live_browser) browser_env = EnvironmentOf(pid);
      }
    }
    if (Scripts().count(asin)) return Html(ProductPage(base, asin, Scripts().at(asin)));
    if (r.path == "/popup") return Html("<script>setInterval(() => fetch('/tick'), 50);</script>");
    if (util::StartsWith(r.path, "/files/")) {
      HttpResponse file = Text(200, "not for your disk", "application/octet-stream");
      file.headers.emplace_back("Content-Disposition", "attachment; filename=\"attached.bin\"");
      return file;
    }
    if (util::StartsWith(r.path, "/images/I/")) return Text(200, EncodePNG(Solid(4, 4, {9, 9, 9})), "image/jpeg");
    return Text(404, "<html><body><img id=\"landingImage\" src=\"/images/I/dog.jpg\">Page not found</body></html>",
                "text/html");
  });
  base = site.url();
  run.Config("amazon_base_url: " + base + "\nmax_retries: 0\n");
  run.dir.Write("cache", "a file where the cache directory would be: no frame, no cached browser");
  run.dir.Write(".env", "R2_SECRET_ACCESS_KEY=e2e-very-secret\nR2_ACCESS_KEY_ID=e2e-key-id\n");
  const std::map<std::string, std::string> env = {{"HOME", run.dir.Path("home")}};

  run.Products({"B0KILLED01"});
  CliResult killed = run.Run("images", env);
  ASSERT_EQ(killed.status, 128 + 9) << killed.out << killed.err;
  ASSERT_TRUE(WaitUntilNoBrowserUnder(run.dir.path()));  // the browser ends with its pipe
  ASSERT_EQ(CountEntries(profiles), 1);
  const std::string stale = OnlySubdir(profiles);
  fs::remove_all(run.dir.Path("out"));

  // Another run in progress: its profile folder must survive the start of ours.
  BrowserTestEnv browser_env_vars(run.dir.path());
  auto live = browser::Browser::Launch({browser::FindChromium(config::DefaultConfig()), true});
  {
    std::lock_guard<std::mutex> lock(mu);
    live_browser = BrowsersUnder(run.dir.path()).at(0);
  }
  std::string live_profile;
  for (const auto& e : fs::directory_iterator(profiles)) {
    if (e.path().string() != stale) live_profile = e.path().string();
  }

  run.Products({"B0DIALOG01", "B0LOOPING1", "B0DOWNLOAD", "B0POPUPS01", "B0MISSING1", "B0PLAIN001"});
  CliResult r = run.Run("images", env);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(AfterBanner(r.out),
            "Processing 6 products...\n"
            "[1/6] Downloading images for B0DIALOG01...\n"
            "  Weight: 500g, InStock: false, AmazonShipped: false\n"
            "[2/6] Downloading images for B0LOOPING1...\n"
            "[3/6] Downloading images for B0DOWNLOAD...\n"
            "  Weight: 500g, InStock: false, AmazonShipped: false\n"
            "[4/6] Downloading images for B0POPUPS01...\n"
            "  Weight: 500g, InStock: false, AmazonShipped: false\n"
            "[5/6] Downloading images for B0MISSING1...\n"
            "[6/6] Downloading images for B0PLAIN001...\n"
            "  Weight: 500g, InStock: false, AmazonShipped: false\n"
            "\nDone! Success: 4, Failed: 2\n");
  std::vector<std::string> err = Lines(r.err);
  ASSERT_GE(err.size(), 2u) << r.err;
  // `.env` holds only part of the R2 settings.
  EXPECT_EQ(err[0], "  note: R2 is not set up: images stay on this PC and the workbooks get no image links");
  EXPECT_TRUE(util::StartsWith(err[1], "  warning: frame image unavailable")) << err[1];
  EXPECT_EQ(std::vector<std::string>(err.begin() + 2, err.end()),
            (std::vector<std::string>{"  ERROR: B0LOOPING1: page did not answer within 15 s",
                                      "  ERROR: B0MISSING1: product page not found (HTTP 404)"}));
  std::vector<std::string> names;
  for (const auto& info : run.Intermediate("images")) names.push_back(info["product_name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"Dismissed", "B0DOWNLOAD", "B0POPUPS01", "B0PLAIN001"}));

  // The killed run's profile folder is gone; the one in use stays, its browser unharmed.
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(profiles)) left.push_back(e.path().string());
  EXPECT_EQ(left, std::vector<std::string>{live_profile});
  EXPECT_EQ(live->PageURLs(), std::vector<std::string>{});

  // The page tried both downloads; nothing landed in the Downloads folder, the working directory
  // or anywhere else.
  int download_requests = 0;
  std::vector<HttpRequest> requests = site.requests();
  for (const auto& req : requests) download_requests += util::StartsWith(req.path, "/files/") ? 1 : 0;
  EXPECT_EQ(download_requests, 2);
  EXPECT_FALSE(util::Exists(run.dir.Path("home/Downloads")));
  EXPECT_EQ(DownloadedFiles(run.dir.path()), std::vector<std::string>{});

  // No pop-up was still running once the next product's page was asked for.
  auto next = std::find_if(requests.begin(), requests.end(), [](const HttpRequest& q) { return q.path == "/dp/B0MISSING1"; });
  ASSERT_NE(next, requests.end());
  EXPECT_EQ(std::count_if(next, requests.end(), [](const HttpRequest& q) { return q.path == "/tick"; }), 0);

  // The browser started without the R2 values that `.env` gave marbek, and with its home in
  // its own profile folder, not the user's.
  std::lock_guard<std::mutex> lock(mu);
  auto home = std::find_if(browser_env.begin(), browser_env.end(),
                           [](const std::string& e) { return util::StartsWith(e, "HOME="); });
  ASSERT_NE(home, browser_env.end());
  EXPECT_TRUE(util::Contains(*home, "/" + browser::ProfilesFolderName() + "/")) << *home;
  for (const auto& entry : browser_env) {
    EXPECT_FALSE(util::StartsWith(entry, "R2_")) << entry;
    EXPECT_FALSE(util::Contains(entry, "e2e-very-secret")) << entry;
  }
}

}  // namespace
}  // namespace marbek::testing
