// Linux only: runs the Linux binary against fixture sites; tests/windows/e2e.py runs marbek.exe.
// Settings as a seller writes them, with the mistakes sellers make, from the built binary.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "support/cli_runner.h"
#include "support/http_server.h"

namespace marbek::testing {
namespace {

const char kBanner[] = "Kolvane dev\n\n";

// A step run where there is no configuration at all says how to make one.
constexpr const char* kNoConfig = "  warning: no config.yaml here: run `marbek init` to create one\n";

TEST(Settings, LikelyMistakesAreNamedOnStandardError) {
  struct Case {
    std::map<std::string, std::string> files;
    std::vector<std::string> args;
    std::string err;  // standard error from its start
  } cases[] = {
      {{{"config.yaml", "target_proft_rate: 30\nshipping_type: Rebate\ntitle_prefix: Kyoto\n"}},
       {"version"},
       "  warning: unknown setting 'target_proft_rate' (did you mean target_profit_rate?)\n"
       "  warning: shipping_type 'Rebate' is neither rebate nor no_rebate: it counts as no rebate\n"},
      {{}, {"version", "-c", "shop.yaml"}, "  warning: config file shop.yaml not found; using the default settings\n"},
      {{}, {"version"}, ""},  // no config.yaml and none asked for: the defaults, quietly
      {{}, {"images", "-i", "none.csv", "--frame", "my-frame.png"},
       // A frame the seller named on the command line and that is not there is an error.
       std::string(kNoConfig) +
           "Error: frame image my-frame.png not found: give an existing image with -f, or leave -f out to use the "
           "built-in frame\n"},
      {{{"config.yaml", "frame_image_path: frames/gold.png\n"}}, {"images", "-i", "none.csv"},
       "  warning: frame image frames/gold.png not found; using the built-in frame\nError: opening CSV: "},
      {{{"my-frame.png", "png"}}, {"images", "-i", "none.csv", "--frame", "my-frame.png"},
       std::string(kNoConfig) + "Error: opening CSV: "},
      {{}, {"title", "-i", "none.csv", "--frame", "my-frame.png"}, std::string(kNoConfig) + "Error: opening CSV: "},
      {{{"config.yaml", ""}}, {"title", "-i", "none.csv"}, "Error: opening CSV: "},  // an empty file is a configuration
  };
  for (const auto& c : cases) {
    TempDir dir;
    for (const auto& [name, content] : c.files) dir.Write(name, content);
    CliResult r = RunCli(c.args, {.cwd = dir.path()});
    SCOPED_TRACE(c.args[0] + " " + (c.files.empty() ? "" : c.files.begin()->second));
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
    if (c.args[0] == "version") {
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, c.err);
      EXPECT_EQ(r.out, std::string(kBanner) + "marbek dev\n");
    }
  }
}

// -p -50 was taken and priced every product below its cost; tabs in the indentation of the
// configuration gave yaml-cpp's "illegal map value", which names no tab.
TEST(Settings, NegativeProfitAndTabIndentationStopTheRun) {
  struct Case {
    const char* config;
    std::vector<std::string> args;
    std::string err;  // the first line of standard error
  } cases[] = {
      {"", {"price-local", "-i", "p.csv", "-p", "-50"},
       "Error: --profit: \"-50\" is below 0: the target profit is a percentage, 0 or more"},
      {"", {"price-local", "-i", "p.csv", "--profit=-1"},
       "Error: --profit: \"-1\" is below 0: the target profit is a percentage, 0 or more"},
      {"title_prefix: Kyoto\ncategory_map:\n  美容: 100\n\tFood: 200\n", {"version"},
       "Error: loading config: parsing config: line 4: YAML does not allow tabs for indentation; use spaces"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    TempDir dir;
    dir.Write("config.yaml", c.config);
    dir.Write("p.csv", "asin,amazon_price_jpy,weight_g,shopee_product_name\nB000000001,2000,300,Tea\n");
    CliResult r = RunCli(c.args, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.err);
    EXPECT_FALSE(std::filesystem::exists(dir.Path("output")));
  }
  // The usage follows a flag error, as for every other flag error.
  TempDir dir;
  EXPECT_NE(RunCli({"title", "-p", "-5"}, {.cwd = dir.path()}).err.find("Usage:"), std::string::npos);
}

// Regression: without R2_PUBLIC_URL the workbooks carried addresses that do not exist, and a
// shared folder's .env sent uploads signed with the seller's keys over plain http elsewhere.
// Both stop `images` before the browser starts or anything is uploaded.
TEST(Settings, R2SettingsThatPublishNothingOrLeakTheKeysStopTheImagesStep) {
  const std::map<std::string, std::string> keys = {{"R2_ACCESS_KEY_ID", "AK"},
                                                   {"R2_SECRET_ACCESS_KEY", "SK"},
                                                   {"R2_ACCOUNT_ID", "acct"},
                                                   {"R2_BUCKET", "photos"},
                                                   {"CHROMIUM_PATH", "/nonexistent/chrome"}};
  struct Case {
    std::string dotenv;
    std::string err;
  } cases[] = {
      {"", "Error: R2_PUBLIC_URL is not set: the workbooks need the public address of the uploaded images (set it "
           "to the bucket's public address)\n"},
      {"R2_PUBLIC_URL=https://cdn.example\nR2_ENDPOINT=http://store.example:9000\n",
       "Error: R2_ENDPOINT comes from .env but R2_ACCESS_KEY_ID from the environment: set the R2 settings in one "
       "place\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dotenv);
    TempDir dir;
    dir.Write("config.yaml", "");
    dir.Write(".env", c.dotenv);
    dir.Write("p.csv", "asin,amazon_price_jpy,weight_g,shopee_product_name\nB000000001,2000,300,Tea\n");
    CliResult r = RunCli({"images", "-i", "p.csv"}, {.cwd = dir.path(), .env = keys, .unset_env = {"R2_PUBLIC_URL", "R2_ENDPOINT"}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(Settings, RepeatedKeysStopTheRun) {
  TempDir dir;
  dir.Write("config.yaml", "max_retries: 1\ntitle_prefix: Kyoto\nmax_retries: 5\n");
  CliResult r = RunCli({"version"}, {.cwd = dir.path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kBanner);
  EXPECT_EQ(r.err.substr(0, r.err.find('\n')),
            "Error: loading config: parsing config: line 3: duplicate key 'max_retries' (first on line 1)");

  dir.Write("config.yaml", "");
  dir.Write("fees.yaml", "countries:\n  SG:\n    currency: SGD\n    commission_rate: 0.1\n    commission_rate: 0.2\n");
  dir.Write("p.csv", "asin,amazon_price_jpy,weight_g,shopee_product_name\nB000000001,2000,300,Tea\n");
  r = RunCli({"price-local", "-i", "p.csv", "--fees", "fees.yaml"}, {.cwd = dir.path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.substr(0, r.err.find('\n')),
            "Error: loading fee config: parsing fee config: line 5: duplicate key 'commission_rate' in countries.SG "
            "(first on line 4)");
}

// Fees shared between markets through an anchor were left out of the price (SG 31.30, not 40.50).
TEST(Settings, FeesSharedThroughMergeKeysArePriced) {
  TempDir dir;
  HttpServer rates([](const HttpRequest&) {
    return Text(200, R"({"result":"success","base_code":"JPY","rates":{"SGD":0.009,"MYR":0.03}})", "application/json");
  });
  dir.Write("config.yaml", "domestic_shipping: 500\nexchange_rate_api_url: " + rates.url() + "\n");
  dir.Write("fees.yaml",
            "shopee: &shopee\n  commission_rate: 0.1\n  transaction_fee_rate: 0.02\n"
            "  other_fee_rates:\n    - {name: campaign, rate: 0.05, cap: 15}\n  per_order_fee: 0.5\n"
            "countries:\n  SG:\n    <<: *shopee\n    currency: SGD\n    sls_shipping:\n      - {max_g: 500, rate: 2.5}\n");
  dir.Write("p.csv", "asin,amazon_price_jpy,weight_g,shopee_product_name\nB000000001,2000,300,Tea\n");
  CliResult r = RunCli({"price-local", "-i", "p.csv", "--fees", "fees.yaml"}, {.cwd = dir.path()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("B000000001         40.50"), std::string::npos) << r.out;
}

TEST(Settings, HelpMarksInputRequiredOnlyWhereItIs) {
  TempDir dir;
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"version", "--help"}, {"update", "--help"}, {"help", "version"}, {"completion", "--help"}}) {
    CliResult r = RunCli(args, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 0) << args[0];
    EXPECT_NE(r.out.find("入力CSVファイルパス\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("(required)"), std::string::npos) << r.out;
  }
  for (const char* step : {"convert", "images", "price-local", "run"}) {
    CliResult r = RunCli({step, "--help"}, {.cwd = dir.path()});
    EXPECT_NE(r.out.find("入力CSVファイルパス (required)\n"), std::string::npos) << r.out;
  }
  CliResult root = RunCli({"--help"}, {.cwd = dir.path()});
  EXPECT_NE(root.out.find("（画像・JANコード・価格・タイトル・CSV・Excel）"), std::string::npos) << root.out;
  EXPECT_EQ(root.out.find("Word"), std::string::npos) << root.out;
}

}  // namespace
}  // namespace marbek::testing
