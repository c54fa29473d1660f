// Linux only: runs the Linux binary against fixture sites; tests/windows/e2e.py runs marbek.exe.
// The command tree as a user meets it: the built binary, exact output and exit status.
#include <gtest/gtest.h>

#include <csignal>
#include <regex>

#include "support/cli_runner.h"
#include "support/http_server.h"

namespace marbek::testing {
namespace {

CliResult Marbek(const TempDir& dir, const std::vector<std::string>& args) {
  return RunCli(args, {.cwd = dir.path()});
}

TEST(Cli, VersionPrintsBannerThenVersion) {
  TempDir dir;
  CliResult r = Marbek(dir, {"version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Kolvane dev\n\nmarbek dev\n");
  EXPECT_EQ(r.err, "");
}

TEST(Cli, BrokenConfigFailsBeforeTheHandler) {
  TempDir dir;
  dir.Write("config.yaml", "target_profit_rate: [1,\n");
  CliResult r = Marbek(dir, {"version"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Kolvane dev\n\n");
  EXPECT_EQ(r.err.rfind("Error: loading config: parsing config: ", 0), 0u) << r.err;
  EXPECT_EQ(r.err.find("Usage:"), std::string::npos) << "a bad file is no question of usage: " << r.err;
}

TEST(Cli, HelpNeedsNoConfigurationAndPrintsNoBanner) {
  TempDir dir;
  dir.Write("config.yaml", "broken: [\n");
  for (const auto& args : std::vector<std::vector<std::string>>{{}, {"--help"}, {"images", "--help"}, {"run", "-h"}}) {
    CliResult r = Marbek(dir, args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find("Kolvane"), std::string::npos);
    EXPECT_NE(r.out.find("Usage: marbek"), std::string::npos) << r.out;
  }
  EXPECT_NE(Marbek(dir, {}).out.find("Amazon JPの商品データからShopee登録用データ"), std::string::npos);
  // Only the steps need --input; `marbek` itself does not.
  EXPECT_EQ(Marbek(dir, {}).out.find("(required)"), std::string::npos);
  EXPECT_NE(Marbek(dir, {"title", "--help"}).out.find("入力CSVファイルパス (required)"), std::string::npos);
  EXPECT_NE(Marbek(dir, {"run", "--help"}).out.find("convert → images → jan → price → title → export"), std::string::npos);
}

TEST(Cli, UnknownCommandSuggestsNames) {
  TempDir dir;
  CliResult r = Marbek(dir, {"imgaes"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Error: unknown command \"imgaes\" for \"marbek\"\n\nDid you mean this?\n\timages\n\n"
            "Run 'marbek --help' for usage.\n");
}

TEST(Cli, FlagErrorsComeFromTheParserWithUsage) {
  TempDir dir;
  // An empty --profit (an unset shell variable) priced everything at zero profit.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"title", "-p", "abc"}, {"title", "--bogus"}, {"title", "-p", ""}, {"title", "--profit=1.5"}}) {
    CliResult r = Marbek(dir, args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");  // before the pre-run: no banner
    EXPECT_EQ(r.err.rfind("Error: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("Usage: marbek title"), std::string::npos) << r.err;
  }
  EXPECT_EQ(Marbek(dir, {"title", "-p", ""}).err.rfind("Error: --profit: \"\" is not a whole number\n", 0), 0u);
}

TEST(Cli, StepsRequireInput) {
  TempDir dir;
  dir.Write("config.yaml", "");  // a configured folder: no hint to run `marbek init`
  for (const char* cmd : {"convert", "images", "jan", "price", "price-local", "title", "export"}) {
    CliResult r = Marbek(dir, {cmd});
    EXPECT_EQ(r.status, 1) << cmd;
    EXPECT_EQ(r.out, "Kolvane dev\n\n") << cmd;
    EXPECT_EQ(r.err.rfind("Error: --input is required\n", 0), 0u) << cmd << ": " << r.err;
  }
}

TEST(Cli, RunWithoutInputWarnsForEachStepAndFailsAtExport) {
  TempDir dir;
  dir.Write("config.yaml", "");  // a configured folder: no hint to run `marbek init`
  CliResult r = Marbek(dir, {"run"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "Kolvane dev\n\n"
            "=== Step 1/6: CSV変換 (convert) ===\n"
            "warning: convert step failed: --input is required (assuming already converted)\n"
            "\n=== Step 2/6: 画像ダウンロード + フレーム合成 ===\n"
            "warning: images step failed: --input is required\n"
            "\n=== Step 3/6: JANコード取得 ===\n"
            "jan_lookup_url is not set: JAN lookup skipped (set it in config.yaml to add JAN codes)\n"
            "\n=== Step 4/6: 価格計算 ===\n"
            "warning: price step failed: price_calc_url is not set and there is no fee file at data/fees.yaml: add "
            "data/fees.yaml beside the configuration (or set price_calc_url) to price the products\n"
            "\n=== Step 5/6: タイトル生成 ===\n"
            "warning: title step failed: --input is required\n"
            "\n=== Step 6/6: ファイル出力 ===\n");
  EXPECT_EQ(r.err.rfind("Error: export step failed: --input is required\n", 0), 0u) << r.err;
}

TEST(Cli, HelpAndCompletionPassThroughThePreRun) {
  TempDir dir;
  CliResult r = Marbek(dir, {"completion"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("Kolvane dev\n\n# bash completion for marbek", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("complete -o default -F _marbek marbek"), std::string::npos);

  r = Marbek(dir, {"help", "price-local"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("Kolvane dev\n\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("--fees TEXT=data/fees.yaml"), std::string::npos) << r.out;

  // `help` alone is the root's page with its list of commands, not the help of `help`.
  r = Marbek(dir, {"help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Subcommands:\n  convert "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  price-local "), std::string::npos) << r.out;

  r = Marbek(dir, {"help", "nosuch"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("Error: unknown command \"nosuch\" for \"marbek\"\n", 0), 0u) << r.err;

  dir.Write("config.yaml", "max_retries: [\n");
  EXPECT_EQ(Marbek(dir, {"help"}).status, 1);  // the configuration is loaded first
}

TEST(Cli, ConvertWritesTheProductCsvIntoTheRunDirectory) {
  TempDir dir;
  dir.Write("config.yaml", "output_dir: out\ncategory_map:\n  Beauty: 100\n  美容・健康: 100\n");
  dir.Write("research.csv",
            "ASIN,amazon_price_jpy,shopee_product_name,shopee_category_id,shopee_category,weight_g\n"
            "B000000001, 1980 ,Tea, 100644 ,Beauty,500\n"
            "B000000002,\"1,980\",\"Soap, \"\"mild\"\"\",0,Beauty,1\n"
            ",100,No ASIN,,,\n"
            "B000000003,300,,,美容,\n"
            "B000000004,300,Food item,,Food,\n");
  CliResult r = Marbek(dir, {"convert", "-i", "research.csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string run_dir = OnlySubdir(dir.Path("out"));
  ASSERT_TRUE(std::regex_match(run_dir, std::regex(".*/out/\\d{14}"))) << run_dir;
  std::string rel = run_dir.substr(dir.path().size() + 1) + "/intermediate/products.csv";
  EXPECT_EQ(r.out, "Kolvane dev\n\nConverted: 4 products, Skipped: 1 (empty ASIN)\nOutput: " + rel + "\n");
  // The research weights above 0 stay; a price as Excel shows it is written as the number. The
  // byte-order mark first makes Japanese Excel open the file as UTF-8.
  EXPECT_EQ(dir.Read(rel),
            "\xEF\xBB\xBF"
            "asin,amazon_price_jpy,weight_g,shopee_product_name,category\n"
            "B000000001,1980,500,Tea,100644\n"
            "B000000002,1980,1,\"Soap, \"\"mild\"\"\",美容・健康\n"
            "B000000003,300,0,,美容\n"
            "B000000004,300,0,Food item,Food\n");
}

TEST(Cli, ConvertFailures) {
  TempDir dir;
  dir.Write("config.yaml", "");  // a configured folder: no hint to run `marbek init`
  dir.Write("only-empty.csv", "asin,amazon_price_jpy,shopee_product_name\n,1,x\n");
  dir.Write("no-name.csv", "asin,amazon_price_jpy\nB1,1\n");
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"convert", "-i", "only-empty.csv"}, "Error: no valid products found in research CSV\n"},
      {{"convert", "-i", "no-name.csv"}, "Error: missing required column: shopee_product_name\n"},
      {{"convert", "-i", "missing.csv"}, "Error: opening input CSV: open missing.csv: no such file or directory\n"},
      {{"convert", "-i", "only-empty.csv", "-o", "nodir/x.csv"}, "Error: no valid products found in research CSV\n"},
  };
  for (const auto& c : cases) {
    CliResult r = Marbek(dir, c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.substr(0, c.error.size()), c.error) << r.err;
  }
  dir.Write("good.csv", "asin,amazon_price_jpy,shopee_product_name\nB1,1,x\n");
  CliResult r = Marbek(dir, {"convert", "-i", "good.csv", "-o", "nodir/x.csv"});
  EXPECT_EQ(r.err.rfind("Error: creating output CSV: open nodir/x.csv: no such file or directory\n", 0), 0u) << r.err;
}

// Regression: a failed write of the product CSV was reported as a failure to create it, and a
// convert killed while writing left a half-written file under the output name.
TEST(Cli, ConvertWritesTheOutputWholeOrNotAtAll) {
  TempDir dir;
  dir.Write("config.yaml", "");  // a configured folder: no hint to run `marbek init`
  std::string research = "asin,amazon_price_jpy,shopee_product_name\n";
  for (int i = 0; i < 100; ++i) research += "B" + std::to_string(100000000 + i) + ",1980,Green Tea " + std::to_string(i) + "\n";
  dir.Write("research.csv", research);
  dir.Write("products.csv", "earlier\n");
  // The shell limits files to one block; the output is about 3 KiB. With SIGXFSZ ignored the write
  // fails, otherwise the kernel stops the process in the middle of it.
  auto convert = [&](const std::string& trap) {
    return RunCli({"-c", "ulimit -f 1; " + trap + " exec \"$0\" convert -i research.csv -o products.csv", MARBEK_BINARY},
                  {.cwd = dir.path(), .binary = "/bin/sh"});
  };
  CliResult failed = convert("trap '' XFSZ;");
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err.rfind("Error: writing output CSV: write products.csv: file too large\n", 0), 0u) << failed.err;
  EXPECT_EQ(dir.Read("products.csv"), "earlier\n");

  CliResult killed = convert("");
  EXPECT_EQ(killed.status, 128 + SIGXFSZ);
  EXPECT_EQ(dir.Read("products.csv"), "earlier\n");

  ASSERT_EQ(Marbek(dir, {"convert", "-i", "research.csv", "-o", "products.csv"}).status, 0);
  EXPECT_EQ(dir.Read("products.csv")
                .rfind("\xEF\xBB\xBF"
                       "asin,amazon_price_jpy,weight_g,shopee_product_name,category\n",
                       0),
            0u);
}

// --profit replaces the configured rate only when it is given, also when it equals the default.
TEST(Cli, ProfitFlagOverridesTheConfiguredRate) {
  TempDir dir;
  HttpServer rates([](const HttpRequest&) {
    return Text(200, R"({"result":"success","base_code":"JPY","rates":{"SGD":0.009}})", "application/json");
  });
  dir.Write("config.yaml", "target_profit_rate: 30\ndomestic_shipping: 500\nexchange_rate_api_url: " + rates.url() + "\n");
  dir.Write("fees.yaml",
            "countries:\n  SG:\n    currency: SGD\n    commission_rate: 0.1\n    transaction_fee_rate: 0.02\n"
            "    other_fee_rates:\n      - {name: campaign, rate: 0.05, cap: 15}\n    per_order_fee: 0.5\n"
            "    sls_shipping:\n      - {max_g: 500, rate: 2.5}\n");
  dir.Write("p.csv", "asin,amazon_price_jpy,weight_g,shopee_product_name\nB000000001,2000,300,Tea\n");
  struct Case {
    std::vector<std::string> flags;
    std::string sg;
  } cases[] = {{{}, "48.20"}, {{"-p", "20"}, "40.50"}, {{"--profit", "30"}, "48.20"}, {{"-p", "020"}, "40.50"}};
  for (const auto& c : cases) {
    std::vector<std::string> args = {"price-local", "-i", "p.csv", "--fees", "fees.yaml"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    CliResult r = Marbek(dir, args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("B000000001         " + c.sg), std::string::npos) << r.out;
  }
}

}  // namespace
}  // namespace marbek::testing
