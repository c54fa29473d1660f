// Linux only: runs the Linux binary against fixture sites; tests/windows/e2e.py runs marbek.exe.
// Long runs end to end: each step's journal, Ctrl-C (SIGINT sent to the process) and --resume,
// with the real Chromium and fixture sites on 127.0.0.1.

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <thread>

#include "browser/chromium_support.h"
#include "browser/platform.h"
#include "e2e/browser_step_fixture.h"
#include "image/test_images.h"
#include "support/http_server.h"
#include "util/text.h"

namespace marbek::testing {
namespace {

constexpr const char* kProductPage = R"(<!doctype html><html><head><title>Tea | Amazon</title>
<script>var colorImages = {initial: [
  {hiRes: "{{BASE}}/images/I/81Tea.jpg"}, {large: "{{BASE}}/images/I/71Leaf.jpg"}]};</script></head><body>
<span id="productTitle"> 宇治抹茶 100g </span>
<div id="availability"> 在庫あり。 </div>
</body></html>)";

constexpr const char* kJanForm = R"(<!doctype html><html><body><form method="get" action="/result">
<input name="asin" id="MainContent_TextBox1" type="text"><input id="MainContent_Button1" type="submit" value="検索">
</form></body></html>)";

HttpResponse Hang() {
  HttpResponse h;
  h.hang = true;
  return h;
}

size_t Visits(const HttpServer& site, const std::string& path) {
  size_t n = 0;
  for (const auto& r : site.requests()) n += r.path == path ? 1 : 0;
  return n;
}

std::vector<std::string> Asins(const nlohmann::ordered_json& list) {
  std::vector<std::string> asins;
  for (const auto& r : list) asins.push_back(r["asin"].get<std::string>());
  return asins;
}

// Each invocation gets the run directory of its start second; the next one must get another.
void NextSecond() { std::this_thread::sleep_for(std::chrono::milliseconds(1100)); }

// A crash keeps the finished products in the journal, and `export` uses them; Ctrl-C saves
// them in the final file and exits with 130; --resume visits only what is still missing and
// carries the earlier images into the new run directory.
TEST(LongRuns, ImagesCrashInterruptAndResume) {
  StepRun run;
  std::atomic<const char*> hanging{"/dp/B0THIRD003"};
  std::atomic<int> hung{0};  // pages that did not answer
  std::string photo = EncodeJPEG(MakeImage(600, 400, [](int x, int y) {
    return Rgba{static_cast<uint8_t>(x / 3), static_cast<uint8_t>(y / 2), 90};
  }));
  std::string base;
  HttpServer site([&](const HttpRequest& r) -> HttpResponse {
    if (r.path == hanging.load()) {
      ++hung;
      return Hang();
    }
    if (util::StartsWith(r.path, "/dp/")) return Html(util::ReplaceAll(kProductPage, "{{BASE}}", base));
    if (util::StartsWith(r.path, "/images/I/")) return Text(200, photo, "image/jpeg");
    return Text(404, "missing");
  });
  base = site.url();
  run.Config("amazon_base_url: " + base + "\nmax_retries: 0\n");
  run.Products({"B0FIRST001", "B0SECOND02", "B0THIRD003", "B0FOURTH04"});

  // 1. The process is killed while the third product's page loads (the second one's framing,
  // which overlaps that page load, done).
  auto journal_lines = [&] {
    std::string dir = util::Exists(run.dir.Path("out")) ? run.RunDir() : "none";
    return Lines(run.dir.Read(dir + "/intermediate/images.jsonl")).size();
  };
  CliResult crashed = run.Run(
      "images", {}, {}, [&](const std::string&) { return hung == 1 && journal_lines() == 2; }, SIGKILL);
  KillBrowsersUnder(run.dir.path());
  ASSERT_EQ(crashed.status, 128 + SIGKILL) << crashed.out << crashed.err;
  const std::string first = run.RunDir();
  EXPECT_FALSE(util::Exists(run.dir.Path(first + "/intermediate/images.json")));
  std::vector<std::string> lines = Lines(run.dir.Read(first + "/intermediate/images.jsonl"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(util::StartsWith(lines[0], "{\"asin\":\"B0FIRST001\",\"product_name\":\"宇治抹茶 100g\"")) << lines[0];

  NextSecond();
  CliResult exported = run.Run("export");
  ASSERT_EQ(exported.status, 0) << exported.out << exported.err;
  EXPECT_FALSE(util::Contains(exported.out, "no image results found")) << exported.out;
  EXPECT_TRUE(util::Contains(exported.out, "Results taken from 1 run directory\n")) << exported.out;

  // 2. Resumed from the journal; Ctrl-C while the fourth product's page loads.
  NextSecond();
  hanging = "/dp/B0FOURTH04";
  CliResult interrupted = run.Run("images", {}, {"--resume"}, [&](const std::string&) { return hung == 2; });
  ASSERT_EQ(interrupted.status, 130) << interrupted.out << interrupted.err;
  const std::string second = run.RunDir();
  ASSERT_NE(second, first);
  std::string out = AfterBanner(interrupted.out);
  EXPECT_TRUE(util::StartsWith(out, "Processing 4 products...\n[3/4] Downloading images for B0THIRD003...\n")) << out;
  EXPECT_TRUE(util::EndsWith(out,
                             "[4/4] Downloading images for B0FOURTH04...\n"
                             "\nInterrupted: 3 products saved to " +
                                 second + "/intermediate/images.json\n"))
      << out;
  // The third product is framed on the worker while the fourth page loads; its line still
  // comes first. Ctrl-C may stop that framing: the next --resume frames it again.
  const std::string framed_third = "  Framed image saved: " + second + "/images/B0THIRD003/main_framed.jpg\n";
  if (util::Contains(out, framed_third)) {
    EXPECT_TRUE(util::Contains(out, framed_third + "[4/4] Downloading images for B0FOURTH04...\n")) << out;
  }
  EXPECT_EQ(interrupted.err,
            "  note: R2 is not set up: images stay on this PC and the workbooks get no image links (copy .env.example "
            "to .env and fill in the R2 settings)\n");
  EXPECT_EQ(Asins(run.Intermediate("images")), (std::vector<std::string>{"B0FIRST001", "B0SECOND02", "B0THIRD003"}));
  EXPECT_EQ(run.Intermediate("images_failed"), nlohmann::ordered_json::array());
  EXPECT_FALSE(util::Exists(run.dir.Path(second + "/intermediate/images.jsonl")));
  EXPECT_EQ(CountEntries(run.dir.Path(browser::ProfilesFolderName())), 0);  // the browser closed, its profile removed

  // 3. Resumed from the final file: only the fourth product is visited.
  NextSecond();
  hanging = "";
  CliResult resumed = run.Run("images", {}, {"--resume"});
  ASSERT_EQ(resumed.status, 0) << resumed.out << resumed.err;
  const std::string third = run.RunDir();
  out = AfterBanner(resumed.out);
  const std::string framed_again = "B0THIRD003: not framed earlier, framing it now\n  Framed image saved: " + third +
                                   "/images/B0THIRD003/main_framed.jpg\n";
  if (util::StartsWith(out, "Processing 4 products...\n" + framed_again)) out.erase(25, framed_again.size());
  EXPECT_TRUE(util::StartsWith(out, "Processing 4 products...\n[4/4] Downloading images for B0FOURTH04...\n")) << out;
  EXPECT_TRUE(util::EndsWith(out, "\nDone! Success: 4, Failed: 0\n  reused from " + second + ": 3 products\n")) << out;
  // The first two were visited by the crashed run only; the others also by the run they hung in.
  std::vector<size_t> visits;
  for (const char* asin : {"B0FIRST001", "B0SECOND02", "B0THIRD003", "B0FOURTH04"}) {
    visits.push_back(Visits(site, std::string("/dp/") + asin));
  }
  EXPECT_EQ(visits, (std::vector<size_t>{1, 1, 2, 2}));
  nlohmann::ordered_json images = run.Intermediate("images");
  ASSERT_EQ(Asins(images), (std::vector<std::string>{"B0FIRST001", "B0SECOND02", "B0THIRD003", "B0FOURTH04"}));
  const nlohmann::ordered_json& carried = images[0];
  EXPECT_EQ(carried["main_image_path"], third + "/images/B0FIRST001/main.jpg");
  EXPECT_EQ(carried["framed_image_path"], third + "/images/B0FIRST001/main_framed.jpg");
  EXPECT_EQ(carried["sub_image_paths"],
            nlohmann::ordered_json::array({third + "/images/B0FIRST001/sub_1_resized.jpg"}));
  for (const auto& path : {carried["main_image_path"], carried["framed_image_path"], carried["sub_image_paths"][0]}) {
    std::string rel = path.get<std::string>();
    EXPECT_EQ(run.dir.Read(rel), run.dir.Read(util::ReplaceAll(rel, third, first))) << rel;
  }
}

// A lookup that found no code is tried again; Ctrl-C leaves the finished lookups in jan.json.
TEST(LongRuns, JanInterruptAndResume) {
  StepRun run;
  std::atomic<bool> hang{true}, hung{false};
  HttpServer site([&](const HttpRequest& r) -> HttpResponse {
    if (r.path == "/") return Html(kJanForm);
    if (r.path != "/result") return Text(404, "missing");
    if (util::Contains(r.query, "B0JANC0003") && hang) {
      hung = true;
      return Hang();
    }
    std::string code = util::Contains(r.query, "B0JANB0002") ? "none" : "4901234567894";
    return Html("<table><tr><th>ASIN</th><th>name</th><th>JAN</th></tr><tr><td>x</td><td>y</td><td>" + code +
                "</td></tr></table>");
  });
  run.Config("jan_lookup_url: " + site.url() + "/\n");
  run.Products({"B0JANA0001", "B0JANB0002", "B0JANC0003"});

  CliResult interrupted = run.Run("jan", {}, {}, [&](const std::string&) { return hung.load(); });
  ASSERT_EQ(interrupted.status, 130) << interrupted.out << interrupted.err;
  const std::string first = run.RunDir();
  EXPECT_EQ(AfterBanner(interrupted.out),
            "Looking up JAN codes for 3 products...\n"
            "[1/3] B0JANA0001 ... 4901234567894\n"
            "[2/3] B0JANB0002 ... not found\n"
            "[3/3] B0JANC0003 ... \n"
            "Interrupted: 2 products saved to " +
                first + "/intermediate/jan.json\n");
  EXPECT_EQ(run.Intermediate("jan"), nlohmann::ordered_json::parse(R"([
    {"asin": "B0JANA0001", "jan_code": "4901234567894"}, {"asin": "B0JANB0002", "jan_code": ""}])"));

  NextSecond();
  hang = false;
  CliResult resumed = run.Run("jan", {}, {"--resume"});
  ASSERT_EQ(resumed.status, 0) << resumed.out << resumed.err;
  EXPECT_EQ(AfterBanner(resumed.out),
            "Looking up JAN codes for 3 products...\n"
            "[2/3] B0JANB0002 ... not found\n"
            "[3/3] B0JANC0003 ... 4901234567894\n"
            "\nDone! Found: 2, Not found: 1\n"
            "  reused from " +
                first + ": 1 products\n");
  EXPECT_EQ(Asins(run.Intermediate("jan")), (std::vector<std::string>{"B0JANA0001", "B0JANB0002", "B0JANC0003"}));
}

// The calculator step saves what it priced when interrupted; --resume prices only the rest.
TEST(LongRuns, PriceInterruptAndResume) {
  StepRun run;
  std::atomic<int> pages{0};
  std::atomic<bool> hang{true}, hung{false};
  HttpServer site([&](const HttpRequest& r) -> HttpResponse {
    if (r.path != "/calc") return Text(404, "missing");
    if (++pages == 2 && hang) {
      hung = true;
      return Hang();
    }
    return Html(util::ReadFile(util::JoinPath(MARBEK_SOURCE_DIR, "tests/fixtures/pages/calculator.html")));
  });
  run.Config("price_calc_url: " + site.url() + "/calc\ndomestic_shipping: 500\n");
  run.Products({"B0PRICE001", "B0PRICE002", "B0PRICE003"});

  CliResult interrupted = run.Run("price", {}, {}, [&](const std::string&) { return hung.load(); });
  ASSERT_EQ(interrupted.status, 130) << interrupted.out << interrupted.err;
  const std::string first = run.RunDir();
  EXPECT_TRUE(util::EndsWith(AfterBanner(interrupted.out),
                             "  [1/3] Calculating price for B0PRICE001...\n"
                             "  [2/3] Calculating price for B0PRICE002...\n"
                             "\nInterrupted: 1 products saved to " +
                                 first + "/intermediate/prices.json\n"))
      << interrupted.out;
  EXPECT_EQ(Asins(run.Intermediate("prices")), (std::vector<std::string>{"B0PRICE001"}));
  EXPECT_EQ(CountEntries(run.dir.Path(browser::ProfilesFolderName())), 0);

  NextSecond();
  hang = false;
  int before = pages;
  CliResult resumed = run.Run("price", {}, {"--resume"});
  ASSERT_EQ(resumed.status, 0) << resumed.out << resumed.err;
  EXPECT_TRUE(util::EndsWith(AfterBanner(resumed.out),
                             "  [2/3] Calculating price for B0PRICE002...\n"
                             "  [3/3] Calculating price for B0PRICE003...\n"
                             "\nDone! Calculated: 3/3\n"
                             "  reused from " +
                                 first + ": 1 products\n"))
      << resumed.out;
  EXPECT_EQ(pages - before, 2);
  nlohmann::ordered_json prices = run.Intermediate("prices");
  ASSERT_EQ(Asins(prices), (std::vector<std::string>{"B0PRICE001", "B0PRICE002", "B0PRICE003"}));
  EXPECT_TRUE(prices[0].contains("raw_output"));  // carried over whole
}

// Ctrl-C in one step of `run` ends the pipeline there, with 130, also with the site steps
// overlapped (the price step, which would follow the images step, does not start).
TEST(LongRuns, RunStopsAfterTheInterruptedStep) {
  for (const char* parallel : {"false", "true"}) {
    SCOPED_TRACE(parallel);
    StepRun run;
    std::atomic<bool> hung{false};
    HttpServer site([&](const HttpRequest& r) -> HttpResponse {
      if (r.path != "/dp/B0RUNTEA01") return Text(404, "missing");
      hung = true;
      return Hang();
    });
    run.Config("amazon_base_url: " + site.url() + "\nmax_retries: 0\nparallel_sites: " + parallel +
               "\nprice_calc_url: " + site.url() + "/calc\n");
    run.dir.Write("products.csv",
                  "asin,amazon_price_jpy,weight_g,shopee_product_name,shopee_category_id,shopee_category\n"
                  "B0RUNTEA01,1980,120,Organic Uji Matcha,100645,\n");
    CliResult r = run.Run("run", {}, {}, [&](const std::string&) { return hung.load(); });
    ASSERT_EQ(r.status, 130) << r.out << r.err;
    EXPECT_TRUE(util::EndsWith(r.out,
                               "=== Step 2/6: 画像ダウンロード + フレーム合成 ===\n"
                               "Processing 1 products...\n"
                               "[1/1] Downloading images for B0RUNTEA01...\n"
                               "\nInterrupted: 0 products saved to " +
                                   run.RunDir() + "/intermediate/images.json\n"))
        << r.out;
    EXPECT_EQ(r.err,
              "  note: R2 is not set up: images stay on this PC and the workbooks get no image links (copy "
              ".env.example to .env and fill in the R2 settings)\n");
    EXPECT_TRUE(run.Intermediate("images").is_null());
    EXPECT_EQ(Visits(site, "/calc"), 0u);
    EXPECT_FALSE(util::Exists(run.dir.Path(run.RunDir() + "/intermediate/prices.json")));
  }
}

}  // namespace
}  // namespace marbek::testing
