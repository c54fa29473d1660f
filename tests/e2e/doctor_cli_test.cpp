// Linux only: runs the Linux binary against fixture sites, a real Chromium and s3rver.
// `marbek doctor` end to end: each fixture case gives its line and the exit status.

#include <gtest/gtest.h>

#include <ctime>

#include <nlohmann/json.hpp>

#include "e2e/browser_step_fixture.h"
#include "storage/s3rver.h"
#include "support/http_server.h"
#include "util/files.h"
#include "util/text.h"
#include "xlsx/packages.h"

namespace marbek::testing {
namespace {

// Pages are read from the source tree when the test runs, so a placeholder such as {{IMG}} is
// still in the text and the caller has to fill it in.
std::string Fixture(const std::string& name) {
  return util::ReadFile(util::JoinPath(MARBEK_SOURCE_DIR, "tests/fixtures/pages", name + ".html"));
}

// Gives the form an HTTP Date header takes, for example "Thu, 02 Jan 2020 00:00:00 GMT": 29
// characters, well within the buffer. The literal GMT in the format is true only because gmtime_r
// breaks the time down in UTC.
std::string HttpDateNow() {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
  return text;
}

// Amazon (a product or a robot check), the JAN site, the calculator, the rate service, and an
// object store that refuses every key, as R2 answers an unknown one.
HttpResponse Sites(const HttpRequest& r, const std::string& base, bool robot) {
  // Tested before any path, so an upload is refused whatever its key. Only a test that passes this
  // server's address to R2() gets here; the others upload to s3rver.
  if (r.method == "PUT") {
    return Text(403,
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>InvalidAccessKeyId</Code><Message>The "
                "AWS Access Key Id you provided does not exist in our records.</Message></Error>",
                "application/xml");
  }
  // The robot check is served under the same address as the product, with status and path
  // unchanged, so only the page's content tells the two apart. Filling {{IMG}} with `base` points
  // the product's image addresses back at this server.
  if (util::StartsWith(r.path, "/dp/"))
    return Html(robot ? Fixture("robot_check") : util::ReplaceAll(Fixture("color_images"), "{{IMG}}", base));
  if (r.path == "/jan/") return Html(Fixture("jan_form"));
  if (r.path == "/calc/") return Html(Fixture("calculator"));
  if (r.path == "/v6/latest/JPY") {
    HttpResponse rates =
        Text(200, R"({"result":"success","base_code":"JPY","rates":{"SGD":0.009,"MYR":0.03}})", "application/json");
    // The clock check takes its time from the rate service, so the header is made for each answer;
    // a fixed date would drift away from the machine's clock.
    rates.headers.emplace_back("Date", HttpDateNow());
    return rates;
  }
  return Text(404, "missing");
}

class Doctor : public ::testing::Test {
 protected:
  // A skip raised in SetUp keeps the test body from running, so without s3rver every Doctor test
  // is skipped, including those that never touch the store.
  void SetUp() override {
    store_ = std::make_unique<S3rver>("doctor-bucket");
    if (!store_->running()) GTEST_SKIP() << "s3rver is not installed (cd tests && npm install)";
  }

  // config.yaml pointing every service at `base`, and the example fee file.
  void Setup(const std::string& base) {
    // Unlike SetUp, which gtest calls by itself, each test calls this one, because `base` is known
    // only once its HTTP server has started.
    run_.Config("amazon_base_url: " + base + "\njan_lookup_url: " + base + "/jan/\nprice_calc_url: " + base +
                "/calc/\nexchange_rate_api_url: " + base + "\n");
    run_.dir.Write("data/fees.yaml", util::ReadFile(util::JoinPath(MARBEK_SOURCE_DIR, "examples/data/fees.yaml")));
    run_.Products({"B0MATCHA01"});
  }

  // The R2 settings for an S3 store at `endpoint`, s3rver unless another is given.
  std::map<std::string, std::string> R2(std::string endpoint = "") const {
    // A default argument cannot name a member such as store_, so empty text stands for it. The
    // bucket below has to be the one SetUp created, and the public address is the endpoint
    // followed by the bucket name.
    if (endpoint.empty()) endpoint = store_->url();
    return {{"R2_ACCESS_KEY_ID", "S3RVER"}, {"R2_SECRET_ACCESS_KEY", "S3RVER"},
            {"R2_ACCOUNT_ID", "acct"},      {"R2_BUCKET", "doctor-bucket"},
            {"R2_ENDPOINT", endpoint},      {"R2_PUBLIC_URL", endpoint + "/doctor-bucket"}};
  }

  // The line of a check, or empty text.
  static std::string LineOf(const std::string& out, const std::string& head) {
    // The status is part of `head`, so a check that ended differently is not found: asking for "[
    // OK ] fees" when the output has "[FAIL] fees: ..." gives empty text, and the comparison in
    // the test fails.
    for (const auto& line : Lines(out)) {
      if (util::StartsWith(line, head)) return line;
    }
    return "";
  }

  StepRun run_;
  // Empty until SetUp runs; R2() without an argument reads its address.
  std::unique_ptr<S3rver> store_;
};

TEST_F(Doctor, EverythingWorks) {
  // Declared before the server and captured by reference: the handler needs the server's own
  // address, which exists only after construction, and the text has to outlive the handler. It is
  // set before the command sends its first request.
  std::string base;
  HttpServer site([&](const HttpRequest& r) { return Sites(r, base, false); });
  base = site.url();
  Setup(base);
  CliResult r = run_.Run("doctor", R2());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::string out = AfterBanner(r.out);
  EXPECT_EQ(LineOf(out, "[ OK ] version"), "[ OK ] version: marbek dev");
  EXPECT_EQ(LineOf(out, "[ OK ] config"), "[ OK ] config: config.yaml");
  // The count comes from examples/data/fees.yaml, which Setup copies, so adding a market there
  // changes this line.
  EXPECT_EQ(LineOf(out, "[ OK ] fees"), "[ OK ] fees: data/fees.yaml: 7 markets");
  EXPECT_TRUE(util::Contains(LineOf(out, "[ OK ] browser"), "Chrome/")) << out;
  EXPECT_EQ(LineOf(out, "[ OK ] test page"),
            "[ OK ] test page: title \"marbek テストページ\", 2 images, 1250 g, in stock");
  // Title, image count and weight are those of the color_images fixture.
  EXPECT_EQ(LineOf(out, "[ OK ] amazon"),
            "[ OK ] amazon: " + base + "/dp/B0MATCHA01: \"抹茶スターターセット 30g\", 6 images, 1250 g")
      << out;
  EXPECT_EQ(LineOf(out, "[ OK ] jan site"), "[ OK ] jan site: " + base + "/jan/");
  EXPECT_EQ(LineOf(out, "[ OK ] calculator"), "[ OK ] calculator: " + base + "/calc/");
  // SGD and MYR, the two rates Sites answers with.
  EXPECT_EQ(LineOf(out, "[ OK ] rates"), "[ OK ] rates: " + base + ": 2 currencies");
  EXPECT_EQ(LineOf(out, "[ OK ] r2"),
            "[ OK ] r2: bucket doctor-bucket: put, read through " + store_->url() + "/doctor-bucket, delete");
  EXPECT_EQ(LineOf(out, "[ OK ] template basic"), "[ OK ] template basic: built-in stand-in");
  EXPECT_TRUE(util::StartsWith(LineOf(out, "[ OK ] clock"), "[ OK ] clock: ")) << out;
  EXPECT_TRUE(util::EndsWith(out, "\nA run can work.\n")) << out;
  EXPECT_FALSE(util::Exists(run_.dir.Path("out"))) << "doctor made a run directory";
}

TEST_F(Doctor, BrowserMissingAndBrokenFeeFile) {
  std::string base;
  HttpServer site([&](const HttpRequest& r) { return Sites(r, base, false); });
  base = site.url();
  Setup(base);
  // Replaces the good file Setup wrote, so it has to come after it. The bracket is never closed,
  // which makes the YAML unreadable.
  run_.dir.Write("data/fees.yaml", "countries: [not, a, mapping\n");
  // No R2 settings are given here, and the total of 2 problems below shows that their absence is
  // not counted as one.
  std::map<std::string, std::string> env = {{"CHROMIUM_PATH", "/nonexistent/chrome"}};
  CliResult r = run_.Run("doctor", env);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  std::string fees = LineOf(r.out, "[FAIL] fees");
  // Only the start and the end are compared; the parser's own message stands between them.
  EXPECT_TRUE(util::StartsWith(fees, "[FAIL] fees: parsing fee config: ")) << r.out;
  EXPECT_TRUE(util::EndsWith(fees,
                             " => correct data/fees.yaml (`marbek init` writes the example fee file into a new "
                             "folder)"))
      << fees;
  std::string browser = LineOf(r.out, "[FAIL] browser");
  EXPECT_TRUE(util::StartsWith(browser, "[FAIL] browser: /nonexistent/chrome does not start: ")) << r.out;
  EXPECT_TRUE(util::EndsWith(browser,
                             " => install Google Chrome or Microsoft Edge, or set chromium_path in "
                             "config.yaml (or CHROMIUM_PATH) to a Chromium-based browser"))
      << browser;
  // A check that depends on the browser is skipped, not failed, so the total stays at 2: fees and
  // browser.
  EXPECT_EQ(LineOf(r.out, "[SKIP] amazon"), "[SKIP] amazon: no browser");
  EXPECT_TRUE(util::EndsWith(r.out, "\n2 problems keep a run from working.\n")) << r.out;

  // The same checks for a script: nothing but the JSON document.
  CliResult json = run_.Run("doctor", env, {"--json"});
  EXPECT_EQ(json.status, 1);
  // parse throws on any text before or after the document, so a banner on standard output would
  // fail the test here.
  nlohmann::json doc = nlohmann::json::parse(json.out);
  EXPECT_EQ(doc["ok"], false);
  int failed = 0;
  for (const auto& c : doc["checks"]) failed += c["status"] == "fail" ? 1 : 0;
  EXPECT_EQ(failed, 2) << json.out;
  EXPECT_EQ(doc["checks"][0]["check"], "version");
}

TEST_F(Doctor, RobotCheckRefusedKeyAndAnotherMarketsTemplate) {
  std::string base;
  HttpServer site([&](const HttpRequest& r) { return Sites(r, base, true); });
  base = site.url();
  Setup(base);
  // Channels 8003 and 8005 come back in the template line expected below.
  run_.dir.Write("data/template/basic.xlsx",
                 Template2026("kg", {{"S1", "channel_id.8003|0|0"}, {"T1", "channel_id.8005|0|0"}}));
  // Sends the upload to Sites, whose 403 answer supplies the code and message in the r2 line.
  CliResult r = run_.Run("doctor", R2(base));
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(LineOf(r.out, "[FAIL] amazon"),
            "[FAIL] amazon: " + base +
                "/dp/B0MATCHA01 shows a robot check instead of the product => Amazon takes this connection for a "
                "robot: wait an hour, raise request_interval_ms, or try another network");
  EXPECT_EQ(LineOf(r.out, "[FAIL] r2"),
            "[FAIL] r2: uploading to R2: status 403: InvalidAccessKeyId: The AWS Access Key Id you provided does not "
            "exist in our records. => check R2_ACCESS_KEY_ID, R2_SECRET_ACCESS_KEY, R2_ACCOUNT_ID and R2_BUCKET in "
            ".env");
  EXPECT_EQ(LineOf(r.out, "[FAIL] template basic"),
            "[FAIL] template basic: data/template/basic.xlsx: this template's shipping channels are 8003, 8005: it "
            "comes from another market's Seller Centre; download the template of your Singapore shop => download "
            "the basic template from your market's Seller Centre and run `marbek templates --install FILE`");
  // The three are amazon, r2 and the template.
  EXPECT_TRUE(util::EndsWith(r.out, "\n3 problems keep a run from working.\n")) << r.out;
}

// Regression: where nothing answers, each check waited its own time limit in turn, minutes in
// all. The sites are asked at once, each within doctor_wait_seconds.
TEST_F(Doctor, SitesThatNeverAnswerCostOneWait) {
  HttpServer silent([](const HttpRequest&) {
    HttpResponse never;
    never.hang = true;
    return never;
  });
  const std::string base = silent.url();
  Setup(base);
  // Gives the same addresses again with a wait of 1 second, which the rates and r2 lines report as
  // 1000 ms.
  run_.Config("amazon_base_url: " + base + "\njan_lookup_url: " + base + "/jan/\nprice_calc_url: " + base +
              "/calc/\nexchange_rate_api_url: " + base + "\ndoctor_wait_seconds: 1\n");
  CliResult r = run_.Run("doctor", R2(base));
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  std::string out = AfterBanner(r.out);
  // Passes while every site hangs, so the test page does not depend on any of them.
  EXPECT_TRUE(util::StartsWith(LineOf(out, "[ OK ] test page"), "[ OK ] test page: ")) << out;
  EXPECT_EQ(LineOf(out, "[FAIL] amazon"), "[FAIL] amazon: navigating to " + base +
                                              "/dp/B0MATCHA01: deadline exceeded => check the internet connection "
                                              "(and amazon_base_url)");
  EXPECT_EQ(LineOf(out, "[FAIL] jan site"), "[FAIL] jan site: " + base +
                                                "/jan/: #MainContent_TextBox1 not found: deadline exceeded => check "
                                                "jan_lookup_url and the internet connection");
  EXPECT_EQ(LineOf(out, "[FAIL] calculator"),
            "[FAIL] calculator: " + base +
                "/calc/: #cost not found: deadline exceeded => check price_calc_url and the internet connection");
  EXPECT_TRUE(util::StartsWith(LineOf(out, "[FAIL] rates"), "[FAIL] rates: fetching exchange rates: GET " + base +
                                                                "/v6/latest/JPY: timed out after 1000 ms => "))
      << out;
  std::string r2 = LineOf(out, "[FAIL] r2");
  // Compared only up to the folder, as the rest of the object's name is not fixed here.
  EXPECT_TRUE(util::StartsWith(r2, "[FAIL] r2: uploading to R2: PUT " + base + "/doctor-bucket/marbek-doctor/")) << out;
  EXPECT_TRUE(util::Contains(r2, ": timed out after 1000 ms => ")) << r2;
  // With no answer from the rate service there is no time to compare, and a skip adds nothing to
  // the total: the 5 are amazon, jan site, calculator, rates and r2.
  EXPECT_EQ(LineOf(out, "[SKIP] clock"), "[SKIP] clock: the rate service gave no time");
  EXPECT_TRUE(util::EndsWith(out, "\n5 problems keep a run from working.\n")) << out;
}

}  // namespace
}  // namespace marbek::testing
