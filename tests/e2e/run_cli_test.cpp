// Linux only: runs the Linux binary against fixture sites; tests/windows/e2e.py runs marbek.exe.
// `marbek run` end to end: a research CSV through every step to the workbooks, with the real
// Chromium, fixture sites and an S3-compatible store on 127.0.0.1.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "e2e/browser_step_fixture.h"
#include "image/test_images.h"
#include "storage/s3rver.h"
#include "store/json.h"
#include "support/http_server.h"
#include "util/text.h"
#include "xlsx/read_back.h"

namespace marbek::testing {
namespace {

constexpr const char* kProductPage = R"(<!doctype html><html><head><title>Tea | Amazon</title>
<script>var colorImages = {initial: [
  {hiRes: "{{BASE}}/images/I/81Tea._AC_SX679_.jpg"},
  {large: "{{BASE}}/images/I/71Leaf.jpg"}]};</script></head><body>
<span id="productTitle"> 宇治抹茶 100g </span>
<div id="productDescription"> Stone-ground matcha from Uji. </div>
<div id="detailBullets_feature_div"><ul>
  <li>梱包サイズ : 20 x 10 x 5 cm; 1.5 kg</li>
  <li>原材料 : 緑茶（京都府産）</li></ul></div>
<div id="availability"> 在庫あり。 </div>
<div id="merchant-info">Ships from and sold by Amazon.co.jp.</div>
</body></html>)";

constexpr const char* kRobotPage = R"(<!doctype html><html><head><title>Amazon.co.jp</title></head><body>
<form action="/errors/validateCaptcha"><h4>Enter the characters you see below</h4>
<input id="captchacharacters" name="field-keywords"></form></body></html>)";

constexpr const char* kJanForm = R"(<!doctype html><html><body><form method="get" action="/result">
<input name="asin" id="MainContent_TextBox1" type="text"><input id="MainContent_Button1" type="submit" value="検索">
</form></body></html>)";

class RunPipeline : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = std::make_unique<S3rver>("listing-images");
    if (!store_->running()) GTEST_SKIP() << "s3rver is not installed (cd tests && npm install)";
    photo_ = EncodeJPEG(MakeImage(1200, 800, [](int x, int y) {
      return Rgba{static_cast<uint8_t>(x / 5), static_cast<uint8_t>(y / 4), 120};
    }));
    site_ = std::make_unique<HttpServer>([this](const HttpRequest& r) { return Serve(r); });
    run_.Config("amazon_base_url: " + site_->url() + "\njan_lookup_url: " + site_->url() +
                "/\nprice_calc_url: " + site_->url() + "/calc\nmax_retries: 0\nmax_sub_images: 3\n");
    run_.dir.Write(
        "data/category_all.json",
        R"([{"id":100629,"name":"Food & Beverages","parent_id":0},{"id":100645,"name":"Tea","parent_id":100629}])");
    run_.dir.Write("research.csv",
                   "asin,amazon_price_jpy,weight_g,shopee_product_name,shopee_category_id,shopee_category\n"
                   "B0RUNTEA01,1980,120,Organic Uji Matcha 100g (Pack of 2),100645,\n"
                   "B0RUNBOT01,500,40,Hair Clips 3 Pieces,0,Accessories\n");
  }

  HttpResponse Serve(const HttpRequest& r) {
    if (r.path == "/dp/B0RUNTEA01") {
      ++tea_visits_;
      return Html(util::ReplaceAll(kProductPage, "{{BASE}}", site_->url()));
    }
    if (r.path == "/dp/B0RUNBOT01") {
      // When the test asks: held until the calculator has priced the product before it.
      for (int i = 0; hold_second_page_ && calc_visits_ == 0 && i < 200; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      if (hold_second_page_) priced_before_second_page_ = calc_visits_ > 0;
      return Html(kRobotPage);
    }
    if (util::StartsWith(r.path, "/images/I/")) return Text(200, photo_, "image/jpeg");
    if (r.path == "/") return Html(kJanForm);
    if (r.path == "/result") {
      std::string code = util::Contains(r.query, "B0RUNTEA01") ? "4901234567894" : "-";
      return Html("<table><tr><th>ASIN</th><th>Name</th><th>JAN</th></tr><tr><td>x</td><td>y</td><td>" + code +
                  "</td></tr></table>");
    }
    if (r.path == "/v6/latest/JPY") return Text(200, R"({"result":"success","base_code":"JPY","rates":{"SGD":0.01}})");
    if (r.path == "/calc") {
      ++calc_visits_;
      return Html(util::ReadFile(util::JoinPath(MARBEK_SOURCE_DIR, "tests/fixtures/pages/calculator.html")));
    }
    return Text(404, "missing");
  }

  CliResult Run(std::map<std::string, std::string> env) {
    env.emplace("CHROMIUM_NO_SANDBOX", "1");
    env.emplace("TMPDIR", run_.dir.path());
    env.emplace("XDG_CACHE_HOME", run_.dir.Path("cache"));
    return RunCli({"run", "-i", "research.csv"}, {run_.dir.path(), env});
  }

  std::map<std::string, std::string> R2Env() const {
    return {{"R2_ACCESS_KEY_ID", "S3RVER"}, {"R2_SECRET_ACCESS_KEY", "S3RVER"},
            {"R2_ACCOUNT_ID", "acct"},      {"R2_BUCKET", "listing-images"},
            {"R2_ENDPOINT", store_->url()}, {"R2_PUBLIC_URL", "https://cdn.example.test/"}};
  }

  StepRun run_;
  std::atomic<int> tea_visits_{0};
  std::atomic<int> calc_visits_{0};
  std::atomic<bool> hold_second_page_{false};
  std::atomic<bool> priced_before_second_page_{false};
  std::unique_ptr<S3rver> store_;
  std::unique_ptr<HttpServer> site_;
  std::string photo_;
};

// The positions of the given lines in the output, in order; fails when one is missing.
void ExpectInOrder(const std::string& out, const std::vector<std::string>& lines) {
  size_t at = 0;
  for (const auto& line : lines) {
    size_t found = out.find(line, at);
    ASSERT_NE(found, std::string::npos) << "missing after position " << at << ": " << line << "\n" << out;
    at = found + line.size();
  }
}

TEST_F(RunPipeline, ResearchCsvToWorkbooksThenSiblingResultsWhenStepsFail) {
  // A product whose page could not be read is a failure of the run: status 3.
  CliResult first = Run(R2Env());
  ASSERT_EQ(first.status, 3) << first.out << first.err;
  ExpectInOrder(first.out,
                {
                    "=== Step 1/6: CSV変換 (convert) ===\n",
                    "Converted: 2 products, Skipped: 0 (empty ASIN)\n",
                    "\n=== Step 2/6: 画像ダウンロード + フレーム合成 ===\n",
                    "R2 upload enabled\n",
                    "[1/2] Downloading images for B0RUNTEA01...\n",
                    "  Weight: 1500g, InStock: true, AmazonShipped: true\n",
                    "  Framed image saved: ",
                    "  Uploading images to R2...\n",
                    "  Uploaded: cover + 1 sub images\n",
                    "[2/2] Downloading images for B0RUNBOT01...\n",
                    "\nDone! Success: 1, Failed: 1\n",
                    "\n=== Step 3/6: JANコード取得 ===\n",
                    "[1/2] B0RUNTEA01 ... 4901234567894\n",
                    "[2/2] B0RUNBOT01 ... not found\n",
                    "\n=== Step 4/6: 価格計算 ===\n",
                    "Calculating prices for 2 products...\n",
                    // The research CSV's weight stands where the page gave none.
                    "  weights: 1 from product pages, 1 from the CSV, 0 missing\n",
                    "\nDone! Calculated: 2/2\n",
                    "\n=== Step 5/6: タイトル生成 ===\n",
                    "\nDone! Generated 2 titles\n",
                    "\n=== Step 6/6: ファイル出力 ===\n",
                    "  warning: page not read for 1 products: B0RUNBOT01 (listed without page data; "
                    "`marbek images -i ",
                    "Exporting 2 products...\n",
                    "Results taken from 1 run directory\n"
                    "  listing checks: 1 product would be refused in SG (no category: 1, no cover image: 1); see "
                    "report.html\n"
                    "  listing checks: 1 products with warnings (see report.html)\n"
                    "  Rows to fix before uploading (1 products): ",
                    "/needs_fixing.csv\n  Report saved: ",
                    "/report.html\n  Open it in your browser: file:///",
                    "/report.html\n\nExport complete!\n",
                    "\n=== 全ステップ完了 ===\n",
                    "\nSummary:\n"
                    "  page not read: 1 of 2 products (B0RUNBOT01)\n"
                    "  no framed image: 1 of 2 products\n"
                    "  no JAN code: 1 of 2 products\n"
                    "  listing checks: 1 product would be refused in SG (no category: 1, no cover image: 1); see "
                    "report.html\n",
                });
  EXPECT_TRUE(util::EndsWith(first.out, "see report.html\n"));
  EXPECT_TRUE(util::Contains(first.err, "  ERROR: B0RUNBOT01: blocked by a robot check\n")) << first.err;
  EXPECT_FALSE(util::Contains(first.err, "S3RVER")) << "a secret must never be printed";
  std::string first_dir = run_.RunDir();

  // The framed cover is a JPEG on the frame's 1024 x 1024 canvas.
  std::string framed = run_.dir.Read(first_dir + "/images/B0RUNTEA01/main_framed.jpg");
  ASSERT_GT(framed.size(), 4u);
  EXPECT_EQ(framed.substr(0, 3), "\xFF\xD8\xFF");

  nlohmann::json food = ReadBack(run_.dir.Path(first_dir + "/mass_upload_food_beverages.xlsx"));
  const auto& cells = SheetOf(food, "Template")["cells"];
  EXPECT_EQ(cells["A7"], 100645);
  EXPECT_EQ(cells["B7"], "Organic Uji Matcha");
  EXPECT_EQ(cells["C7"], "Stone-ground matcha from Uji.\n\nJAN: 4901234567894");
  EXPECT_EQ(cells["I7"], "ASIN:B0RUNTEA01 ¥1980");
  // Regression: the price left out the page weight. (1980 + 0) x 1.2 / 100 + 1500 g / 100.
  EXPECT_EQ(cells["P7"], "38.76");
  EXPECT_EQ(cells["AD7"], "1.50");  // the weight found on the page replaces the research CSV's 120
  EXPECT_EQ(cells["U7"], "https://cdn.example.test/images/B0RUNTEA01/cover.jpg");
  EXPECT_EQ(cells["V7"], "https://cdn.example.test/images/B0RUNTEA01/sub_1.jpg");
  EXPECT_EQ(cells["AZ7"], "Japan");
  EXPECT_EQ(cells["BV7"], "緑茶（京都府産）");

  nlohmann::json basic = ReadBack(run_.dir.Path(first_dir + "/mass_upload.xlsx"));
  const auto& basic_cells = SheetOf(basic, "Template")["cells"];
  EXPECT_EQ(basic_cells["B7"], "Hair Clips");
  EXPECT_EQ(basic_cells["R7"], "B0RUNBOT01");
  EXPECT_FALSE(basic_cells.contains("U7"));  // its images step failed: no cover

  nlohmann::json list = ReadBack(run_.dir.Path(first_dir + "/product_list.xlsx"));
  const auto& list_cells = SheetOf(list, "Sheet1")["cells"];
  EXPECT_EQ(list_cells["A3"], "【Tea】");
  EXPECT_EQ(list_cells["B4"], "宇治抹茶 100g");
  EXPECT_EQ(list_cells["F4"], "4901234567894");
  EXPECT_EQ(list_cells["A6"], "【Accessories】");

  // A later run whose browser steps cannot start still exports: images, JAN codes and prices
  // come from the newest earlier run directory that has them.
  sleep(1);  // a new second, so a new run directory
  // Finished, with failed steps: status 3 after the closing line and the summary.
  CliResult second = Run({{"CHROMIUM_PATH", "/nonexistent/chromium"}});
  ASSERT_EQ(second.status, 3) << second.out << second.err;
  ExpectInOrder(second.out,
                {"warning: images step failed: starting browser: ", "warning: jan step failed: starting browser: ",
                 "warning: price step failed: starting browser: ", "Results taken from 2 run directories\n",
                 "\n=== 全ステップ完了 ===\n", "\nSummary:\n  images step failed: starting browser: ",
                 "\n  jan step failed: starting browser: ", "\n  price step failed: starting browser: ",
                 "\n  no framed image: 1 of 2 products\n  no JAN code: 1 of 2 products\n"
                 "  listing checks: 1 product would be refused in SG (no category: 1, no cover image: 1); "
                 "see report.html\n"});
  EXPECT_TRUE(util::EndsWith(second.out, "see report.html\n"));
  std::string second_dir;
  for (const auto& e : std::filesystem::directory_iterator(run_.dir.Path("out"))) {
    std::string name = "out/" + e.path().filename().string();
    if (name != first_dir) second_dir = name;
  }
  ASSERT_FALSE(second_dir.empty());
  EXPECT_FALSE(util::Exists(run_.dir.Path(second_dir + "/intermediate/images.json")));
  nlohmann::json food_again = ReadBack(run_.dir.Path(second_dir + "/mass_upload_food_beverages.xlsx"));
  const auto& again = SheetOf(food_again, "Template")["cells"];
  EXPECT_EQ(again["C7"], cells["C7"]);
  EXPECT_EQ(again["P7"], "38.76");
  EXPECT_EQ(again["U7"], cells["U7"]);
}

// Without a calculator page, a fee file beside the configuration prices the products with
// the local engine, from the weight found on the page of an earlier run.
// Regression: with a wrong R2 setting every product warned, yet `images` said "Failed: 0", `run`
// ended with status 0, and `images --resume` reused the products without uploading them.
// Regression: a sub image the store refused (500) was only a warning, the product counted as
// uploaded, `images` ended with status 0 and --resume never uploaded the image.
// (s3rver takes any key, so a bucket it does not have stands in for a wrong key.)
TEST_F(RunPipeline, FailedUploadsAreCountedAndResumeUploadsThem) {
  run_.Products({"B0RUNTEA01"});
  HttpServer refusing([](const HttpRequest& r) { return Text(util::Contains(r.path, "/sub_1") ? 500 : 200, ""); });
  std::map<std::string, std::string> wrong = R2Env();
  wrong["R2_BUCKET"] = "no-such-bucket";
  std::map<std::string, std::string> half = R2Env();
  half["R2_ENDPOINT"] = refusing.url();
  // The browser keeps its crash reports and caches in its profile: the home stays empty.
  run_.dir.Write("home/.keep", "");
  half["HOME"] = run_.dir.Path("home");
  CliResult first = run_.Run("images", half);
  std::vector<std::string> in_home;
  for (const auto& e : std::filesystem::recursive_directory_iterator(run_.dir.Path("home"))) {
    in_home.push_back(e.path().filename().string());
  }
  EXPECT_EQ(in_home, std::vector<std::string>{".keep"});
  ASSERT_EQ(first.status, 3) << first.out << first.err;
  EXPECT_TRUE(
      util::Contains(first.err, "  warning: R2 upload failed: uploading sub image 1: uploading to R2: status 500\n"))
      << first.err;
  EXPECT_TRUE(util::Contains(first.out,
                             "\nDone! Success: 1, Failed: 0\nR2 upload failed: 1 products (framed and "
                             "kept: `marbek images --resume` uploads them once R2 works)\n"))
      << first.out;
  ASSERT_EQ(tea_visits_, 1);

  CliResult second = run_.Run("images", R2Env(), {"--resume"});
  ASSERT_EQ(second.status, 0) << second.out << second.err;
  EXPECT_EQ(tea_visits_, 1) << "the page is not read again";
  ExpectInOrder(second.out, {"B0RUNTEA01: framed earlier, not uploaded yet\n", "  Uploading images to R2...\n",
                             "  Uploaded: cover + 1 sub images\n", "\nDone! Success: 1, Failed: 0\n"});
  EXPECT_FALSE(util::Contains(second.out, "R2 upload failed")) << second.out;
  auto images = store::Json::parse(run_.dir.Read(run_.RunDir() + "/intermediate/images.json"));
  EXPECT_EQ(images[0]["cover_image_url"], "https://cdn.example.test/images/B0RUNTEA01/cover.jpg") << images.dump();

  // `run` with the wrong key: the summary counts what was not uploaded, and the status is 3.
  CliResult all = Run(wrong);
  EXPECT_EQ(all.status, 3) << all.out << all.err;
  EXPECT_TRUE(util::Contains(all.out,
                             "  not uploaded to R2: 1 of 2 products (`marbek images --resume` uploads "
                             "them)\n"))
      << all.out;
}

TEST_F(RunPipeline, WithoutCalculatorPageTheFeeFilePricesLocally) {
  run_.Config("amazon_base_url: " + site_->url() + "\nexchange_rate_api_url: " + site_->url() + "\n");
  run_.dir.Write("data/fees.yaml",
                 "countries:\n  SG:\n    currency: SGD\n    commission_rate: 0.1\n    transaction_fee_rate: 0\n"
                 "    sls_shipping: [{max_g: 1000, rate: 3}, {max_g: 2000, rate: 5}]\n");
  run_.dir.Write("out/20200101000000/intermediate/images.json", R"([{"asin":"B0RUNTEA01","weight_g":1500}])");
  CliResult r = Run({{"CHROMIUM_PATH", "/nonexistent/chromium"}});
  ASSERT_EQ(r.status, 3) << r.out << r.err;
  ExpectInOrder(r.out, {"\n=== Step 4/6: 価格計算 ===\n"
                        "price_calc_url is not set: pricing with the local engine and data/fees.yaml\n"
                        "Calculating prices for 2 products (local engine, 7 countries)...\n"
                        "  weights: 1 from product pages, 1 from the CSV, 0 missing\n",
                        "\nDone! Calculated 2 products × 7 countries\n", "\nSummary:\n  images step failed: ",
                        // A run that read no product page said nothing of it and could end with status 0.
                        "\n  no product page could be read: none of the 2 products has a framed image (each cause is "
                        "in the images step above and in report.html)\n  no JAN code: 2 of 2 products\n"});
  // Without a lookup site the JAN step is passed over, not counted as failed.
  ExpectInOrder(r.out, {"\n=== Step 3/6: JANコード取得 ===\n"
                        "jan_lookup_url is not set: JAN lookup skipped (set it in config.yaml to add JAN codes)\n"});
  EXPECT_FALSE(util::Contains(r.out, "jan step failed")) << r.out;
  std::string dir = run_.RunDir();
  EXPECT_TRUE(util::Exists(run_.dir.Path(dir + "/intermediate/prices_local.json")));
  // (1980 + 0 + 5 SGD x 100) / (1 - 0.1 - 0.2) x 0.01 = 35.43, rounded up to the tenth.
  EXPECT_EQ(SheetOf(ReadBack(run_.dir.Path(dir + "/mass_upload_food_beverages.xlsx")), "Template")["cells"]["P7"],
            "35.50");
}

// Without a calculator page and without a fee file, the price step fails saying what to add.
TEST_F(RunPipeline, WithoutCalculatorPageOrFeeFileThePriceStepSaysWhatToAdd) {
  run_.Config("amazon_base_url: " + site_->url() + "\n");
  CliResult r = Run({{"CHROMIUM_PATH", "/nonexistent/chromium"}});
  ASSERT_EQ(r.status, 3) << r.out << r.err;
  ExpectInOrder(r.out, {"\n=== Step 4/6: 価格計算 ===\n"
                        "warning: price step failed: price_calc_url is not set and there is no fee file at "
                        "data/fees.yaml: add data/fees.yaml beside the configuration (or set price_calc_url) to "
                        "price the products\n"});
}

// With the three sites overlapped and smart waits, `run` prints the same blocks in the same
// order and writes the same workbooks as the one-step-after-another run with fixed waits. The
// calculator prices a product as soon as its page has been read, before the next page.
TEST_F(RunPipeline, ParallelSitesWithSmartWaitsMatchTheSequentialRun) {
  CliResult fixed = Run({});
  ASSERT_EQ(fixed.status, 3) << fixed.out << fixed.err;  // one page is not read
  std::string fixed_dir = run_.RunDir();
  sleep(1);  // a new second, so a new run directory
  run_.dir.Write("config.yaml", run_.dir.Read("config.yaml") + "parallel_sites: true\npage_wait: smart\n");
  calc_visits_ = 0;
  hold_second_page_ = true;
  CliResult fast = Run({});
  hold_second_page_ = false;
  EXPECT_TRUE(priced_before_second_page_);
  std::string fast_dir = run_.RunDir();
  ASSERT_NE(fast_dir, fixed_dir);
  EXPECT_EQ(fast.status, 3);
  EXPECT_EQ(util::ReplaceAll(fast.out, fast_dir, "RUN"), util::ReplaceAll(fixed.out, fixed_dir, "RUN"));
  EXPECT_EQ(util::ReplaceAll(fast.err, fast_dir, "RUN"), util::ReplaceAll(fixed.err, fixed_dir, "RUN"));
  EXPECT_FALSE(util::Contains(fast.out, "\x1b[")) << "no progress lines without a terminal";
  for (const char* book : {"product_list.xlsx", "mass_upload.xlsx", "mass_upload_food_beverages.xlsx"}) {
    EXPECT_EQ(ReadBack(run_.dir.Path(fast_dir + "/" + book)), ReadBack(run_.dir.Path(fixed_dir + "/" + book))) << book;
  }

  // Failed steps are warnings in their own blocks, and the run ends with status 3.
  sleep(1);
  CliResult broken = Run({{"CHROMIUM_PATH", "/nonexistent/chromium"}});
  EXPECT_EQ(broken.status, 3) << broken.out << broken.err;
  ExpectInOrder(broken.out, {"\n=== Step 2/6: 画像ダウンロード + フレーム合成 ===\nProcessing 2 products...\n"
                             "warning: images step failed: starting browser: ",
                             "\n=== Step 3/6: JANコード取得 ===\nLooking up JAN codes for 2 products...\n"
                             "warning: jan step failed: starting browser: ",
                             "\n=== Step 4/6: 価格計算 ===\nCalculating prices for 2 products...\n",
                             "warning: price step failed: starting browser: ", "\n=== Step 5/6: タイトル生成 ===\n",
                             "\n=== 全ステップ完了 ===\n", "\nSummary:\n  images step failed: starting browser: ",
                             "\n  jan step failed: starting browser: ", "\n  price step failed: starting browser: "});
}

}  // namespace
}  // namespace marbek::testing
