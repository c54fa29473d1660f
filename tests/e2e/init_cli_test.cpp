// Linux only: runs the Linux binary; tests/windows/e2e.py runs `init` with marbek.exe.
// A seller's first minutes: `marbek init`, the hint when there is no configuration, completion.
#include <gtest/gtest.h>

#include "support/cli_runner.h"
#include "util/files.h"

namespace marbek::testing {
namespace {

const char* const kKit[] = {".env.example", "config.yaml", "data/category_all.json", "data/fees.yaml", "research.csv"};

TEST(InitCommand, WritesTheStarterKitAndKeepsWhatIsThere) {
  TempDir dir;
  CliResult r = RunCli({"init", "shop"}, {.cwd = dir.path()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Setting up shop\n"
            "  created config.yaml\n"
            "  created .env.example\n"
            "  created data/fees.yaml\n"
            "  created data/category_all.json\n"
            "  created research.csv\n"
            "  data/template/: put Shopee's mass-upload templates here with `marbek templates --install FILE.xlsx`\n"
            "\n"
            "Next steps:\n"
            "  1. Open config.yaml: set price_calc_url and jan_lookup_url if you use those sites (left empty,\n"
            "     prices come from data/fees.yaml and the JAN step is skipped), and map your category names.\n"
            "  2. Check every figure in data/fees.yaml against Shopee's current fees for your shop.\n"
            "  3. Put your research CSV in shop in place of the sample research.csv, go there and run: marbek run -i "
            "research.csv\n"
            "     Its columns: asin, amazon_price_jpy, shopee_product_name (required); weight_g, shopee_category_id,\n"
            "     shopee_category, title_jp (optional).\n");
  EXPECT_EQ(r.err, "");
  for (const char* name : kKit) EXPECT_FALSE(dir.Read("shop/" + std::string(name)).empty()) << name;
  EXPECT_TRUE(util::IsDir(dir.Path("shop/data/template")));
  EXPECT_NE(dir.Read("shop/data/fees.yaml").find("THE FIGURES BELOW ARE EXAMPLES"), std::string::npos);
  std::string env = dir.Read("shop/.env.example");
  for (const char* key : {"R2_ACCESS_KEY_ID=\n", "R2_SECRET_ACCESS_KEY=\n", "R2_BUCKET=\n"}) {
    EXPECT_NE(env.find(key), std::string::npos) << key;
  }

  // The kit guessed categories (美容・健康 → 100665, a beauty set) and named a frame that does not
  // exist, which warned on every step: neither is in it now, and its sample research CSV converts.
  std::string config = dir.Read("shop/config.yaml");
  EXPECT_NE(config.find("\ncategory_map: {}\n"), std::string::npos) << config;
  EXPECT_EQ(config.find("\nframe_image_path:"), std::string::npos) << config;
  r = RunCli({"convert", "-i", "research.csv", "-o", "products.csv"}, {.cwd = dir.Path("shop")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The kit is a configuration the steps take without a word, and prices with its fee file.
  dir.Write("shop/products.csv", "asin,amazon_price_jpy,weight_g,shopee_product_name\nB000KIT001,1500,200,Tea\n");
  r = RunCli({"title", "-i", "products.csv"}, {.cwd = dir.Path("shop")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");

  // Over an existing kit nothing is replaced, and a broken configuration does not stop it.
  dir.Write("shop/config.yaml", "target_profit_rate: [\n");
  r = RunCli({"init"}, {.cwd = dir.Path("shop")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find("  data/template/")),
            "Setting up this folder\n"
            "  kept your config.yaml\n"
            "  kept your .env.example\n"
            "  kept your data/fees.yaml\n"
            "  kept your data/category_all.json\n"
            "  kept your research.csv\n");
  EXPECT_NE(r.out.find("  3. Put your research CSV in this folder in place of the sample research.csv and run: "
                       "marbek run -i research.csv\n"),
            std::string::npos);
  EXPECT_EQ(dir.Read("shop/config.yaml"), "target_profit_rate: [\n");
}

TEST(InitCommand, StepsWithoutAConfigurationPointToInitOnce) {
  TempDir dir;
  dir.Write("products.csv", "asin,amazon_price_jpy,weight_g,shopee_product_name\nB000KIT001,1500,200,Tea\n");
  const std::string hint = "  warning: no config.yaml here: run `marbek init` to create one\n";
  CliResult r = RunCli({"title", "-i", "products.csv"}, {.cwd = dir.path()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, hint);
  // Commands that are no step do not need one.
  for (const auto& args : std::vector<std::vector<std::string>>{{"version"}, {"templates"}}) {
    r = RunCli(args, {.cwd = dir.path()});
    EXPECT_EQ(r.err.find("marbek init"), std::string::npos) << args[0] << ": " << r.err;
  }
}

TEST(Completion, PowerShellScriptNamesEveryCommandAndTheFileFlags) {
  TempDir dir;
  dir.Write("config.yaml", "");
  CliResult bash = RunCli({"completion"}, {.cwd = dir.path()});
  EXPECT_EQ(RunCli({"completion", "bash"}, {.cwd = dir.path()}).out, bash.out);

  CliResult r = RunCli({"completion", "powershell"}, {.cwd = dir.path()});
  ASSERT_EQ(r.status, 0) << r.err;
  // Nothing before the script: it goes into $PROFILE as it is printed.
  EXPECT_EQ(r.out.rfind("# PowerShell completion for marbek\n", 0), 0u) << r.out.substr(0, 200);
  const std::string& script = r.out;
  EXPECT_NE(script.find("Register-ArgumentCompleter -Native -CommandName 'marbek', 'marbek.exe' -ScriptBlock {"),
            std::string::npos);
  for (const char* word : {"'init'", "'run'", "'price-local'", "'templates'", "'completion'", "'food_beverages'",
                           "'--install'", "'--family'", "'powershell'"}) {
    EXPECT_NE(script.find(word), std::string::npos) << word;
  }
  EXPECT_NE(script.find("'^(-i|--input|-c|--config|-f|--frame|-o|--output|--fees|--install)$'"), std::string::npos);
  // Its blocks close: as many { as }, and as many ( as ).
  EXPECT_EQ(std::count(script.begin(), script.end(), '{'), std::count(script.begin(), script.end(), '}'));
  EXPECT_EQ(std::count(script.begin(), script.end(), '('), std::count(script.begin(), script.end(), ')'));

  r = RunCli({"completion", "zsh"}, {.cwd = dir.path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("Error: unknown shell \"zsh\" (bash or powershell)\n", 0), 0u) << r.err;
}

}  // namespace
}  // namespace marbek::testing
