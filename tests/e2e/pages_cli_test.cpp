// Linux only: runs the Linux binary against fixture sites; tests/windows/e2e.py runs marbek.exe.
// Odd pages kept as evidence, and a run on saved pages (--pages) against the same pages live.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>

#include "browser/browser.h"
#include "browser/chromium_support.h"
#include "config/config.h"
#include "e2e/browser_step_fixture.h"
#include "image/test_images.h"
#include "support/http_server.h"
#include "util/files.h"
#include "util/gzip.h"
#include "util/text.h"

namespace marbek::testing {
namespace {

std::string Fixture(const std::string& name) {
  return util::ReadFile(util::JoinPath(MARBEK_SOURCE_DIR, "tests/fixtures/pages", name + ".html"));
}

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The records with the run directory taken out of their paths.
std::string WithoutRunDir(const nlohmann::ordered_json& records, const std::string& run_dir) {
  return util::ReplaceAll(records.dump(), run_dir, "RUN");
}

// Takes out of each record the time its page was read, which it must have.
void TakeReadAt(nlohmann::ordered_json& records) {
  for (auto& record : records) {
    EXPECT_TRUE(record.contains("read_at")) << record.dump();
    record.erase("read_at");
  }
}

// The evidence links of a report page once its script has drawn it in Chromium.
std::multiset<std::string> EvidenceLinksDrawn(const std::string& page, const std::string& tmp) {
  BrowserTestEnv env(tmp);
  auto browser = browser::Browser::Launch({browser::FindChromium(config::DefaultConfig()), true});
  auto tab = browser->NewPage({"", false, false});
  browser::Deadline deadline = browser::Deadline::In(std::chrono::seconds(30));
  tab->Navigate("file://" + std::filesystem::absolute(page).string(), deadline);
  tab->WaitForSelector("#zoom", deadline);  // the page's last element: the script has run
  browser::Json links = tab->Evaluate(
      "() => Array.from(document.querySelectorAll('a.evidence')).map(a => a.getAttribute('href'))", deadline);
  return std::multiset<std::string>(links.begin(), links.end());
}

TEST(SavedPages, OddPagesKeptWithinTheLimitAndReplayReadsAsLive) {
  StepRun run;
  // Photos are kept only when they decode.
  const std::string photo = EncodeJPEG(MakeImage(40, 30, [](int x, int y) {
    return Rgba{static_cast<uint8_t>(x * 6), static_cast<uint8_t>(y * 8), 90};
  }));
  std::string base;
  HttpServer site([&](const HttpRequest& r) -> HttpResponse {
    if (r.path == "/dp/B0MATCHA01") return Html(util::ReplaceAll(Fixture("color_images"), "{{IMG}}", base));
    if (util::StartsWith(r.path, "/dp/B0ROBOT")) return Html(Fixture("robot_check"));
    if (util::StartsWith(r.path, "/images/I/")) return Text(200, photo, "image/jpeg");
    return Text(404, "missing");
  });
  base = site.url();
  run.Config("amazon_base_url: " + base + "\nmax_retries: 0\npage_wait: smart\nevidence_max_products: 1\n");
  run.Products({"B0MATCHA01", "B0ROBOT001", "B0ROBOT002"});
  CliResult live = run.Run("images");
  ASSERT_EQ(live.status, 0) << live.out << live.err;
  std::string live_dir = run.RunDir();

  // The first robot check is kept; the second is past the limit of one product.
  std::string kept = live_dir + "/evidence/B0ROBOT001/";
  EXPECT_TRUE(util::Contains(util::Gunzip(run.dir.Read(kept + "page.html.gz"), 1 << 20), "id=\"captchacharacters\""));
  EXPECT_EQ(run.dir.Read(kept + "screen.png").substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(run.dir.Read(kept + "why.txt"), "robot check\n");
  EXPECT_FALSE(util::Exists(run.dir.Path(live_dir + "/evidence/B0ROBOT002")));
  EXPECT_FALSE(util::Exists(run.dir.Path(live_dir + "/evidence/B0MATCHA01")));  // a page that is not odd
  // The report links the kept page in the failures block, and in the product's row that the
  // page's script draws.
  CliResult report = run.Run("report", {}, {"--run", live_dir});
  ASSERT_EQ(report.status, 0) << report.err;
  std::string html = run.dir.Read(live_dir + "/report.html");
  EXPECT_EQ(Occurrences(html, "<a class=\"evidence\" href=\"evidence/B0ROBOT001/screen.png\">screen</a>"), 1u);
  EXPECT_FALSE(util::Contains(html, "evidence/B0ROBOT002/"));
  EXPECT_EQ(EvidenceLinksDrawn(run.dir.Path(live_dir + "/report.html"), run.dir.path()),
            (std::multiset<std::string>{"evidence/B0ROBOT001/page.html.gz", "evidence/B0ROBOT001/page.html.gz",
                                        "evidence/B0ROBOT001/screen.png", "evidence/B0ROBOT001/screen.png"}));

  // The same page saved as a browser saves it, with the images it showed.
  run.dir.Write("pages/B0MATCHA01.html.gz", util::Gzip(util::ReplaceAll(Fixture("color_images"), "{{IMG}}", base)));
  for (const char* name : {"81Main._AC_SL1500_.jpg", "41Sub1._SL1500_.jpg", "51Sub2._SL1500_.jpg"})
    run.dir.Write(std::string("pages/B0MATCHA01/") + name, photo);
  run.Products({"B0MATCHA01"});
  size_t asked = site.requests().size();
  CliResult replay = run.Run("images", {}, {"--pages", "pages"});
  ASSERT_EQ(replay.status, 0) << replay.out << replay.err;
  EXPECT_EQ(site.requests().size(), asked) << "a run on saved pages reached the site";
  nlohmann::ordered_json live_records =
      nlohmann::ordered_json::parse(util::ReadFile(run.dir.Path(live_dir + "/intermediate/images.json")));
  nlohmann::ordered_json first = nlohmann::ordered_json::array({live_records[0]});
  // Read at another time, the same in all else.
  nlohmann::ordered_json replayed = run.Intermediate("images");
  TakeReadAt(replayed);
  TakeReadAt(first);
  EXPECT_EQ(WithoutRunDir(replayed, run.RunDir()), WithoutRunDir(first, live_dir));

  CliResult missing = run.Run("images", {}, {"--pages", "no-such-folder"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(util::Contains(missing.err, "Error: --pages: no-such-folder is not a folder\n")) << missing.err;
}

}  // namespace
}  // namespace marbek::testing
