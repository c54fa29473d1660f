// Linux only: runs the Linux binary; tests/windows/e2e.py runs marbek.exe.
// The markets' listing rules end to end: export's closing lines and needs_fixing.csv, long
// descriptions cut to fit, repeated warnings on one line, and `report --check`.

#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>

#include "store/json.h"
#include "support/cli_runner.h"
#include "util/files.h"
#include "util/text.h"
#include "xlsx/read_back.h"

namespace marbek::testing {
namespace {

// The run directory that SetUp fills by hand. Its all-digit name sorts before that of a run
// started later, and NewestRun depends on that to tell an export's own directory from this one.
constexpr const char* kRun = "out/20260101000000";

// Two top-level categories with one child each. 100645 and 100870 are leaves, while 100629 and
// 100630 have children and so trigger the leaf warning in the RepeatedWarnings test.
constexpr const char* kCategories =
    R"([{"id":100629,"name":"Food","parent_id":0},{"id":100645,"name":"Tea","parent_id":100629},)"
    R"({"id":100630,"name":"Beauty","parent_id":0},{"id":100870,"name":"Face Cream","parent_id":100630}])";

// SG refuses titles over 20 characters and prices under 1 SGD; MY is priced but has no rules.
constexpr const char* kFees =
    "countries:\n"
    "  SG: {currency: SGD, title_max_chars: 20, price_min: 1, description_max_chars: 60}\n"
    "  MY: {currency: MYR}\n";

// The order matters: export writes the products from workbook row 7 on, so these land in rows 7 to
// 10, which the tests name.
constexpr const char* kProducts =
    "asin,amazon_price_jpy,weight_g,shopee_product_name,category_id\n"
    "B0GOOD0001,1980,120,Matcha,100645\n"
    "B0LONG0001,860,150,Green Tea,100645\n"
    "B0CHEAP001,100,40,Candy,100645\n"
    "B0BOTH0001,100,40,Candy Box,100645\n";

// Lengths are counted in characters, not bytes: 15, 25, 11 and 31. Against SG's limit of 20 the
// second and fourth are too long.
constexpr const char* kTitles = R"([{"asin":"B0GOOD0001","generated_title":"Uji Matcha 100g"},)"
                                R"({"asin":"B0LONG0001","generated_title":"宇治抹茶 Organic Green Tea 50"},)"
                                R"({"asin":"B0CHEAP001","generated_title":"Fruit Candy"},)"
                                R"({"asin":"B0BOTH0001","generated_title":"Fruit Candy Gift Box, 24 pieces"}])";

// With SG's minimum of 1, 0.8 and 0.9 are refused. B0BOTH0001 therefore breaks both the title and
// the price rule.
constexpr const char* kPrices =
    R"([{"asin":"B0GOOD0001","shopee_price_sgd":12.5},{"asin":"B0LONG0001","shopee_price_sgd":8},)"
    R"({"asin":"B0CHEAP001","shopee_price_sgd":0.8},{"asin":"B0BOTH0001","shopee_price_sgd":0.9}])";

// Every product has a cover image and a description; one description is over SG's 60.
std::string Images() {
  std::string images = "[";
  for (const char* asin : {"B0GOOD0001", "B0LONG0001", "B0CHEAP001", "B0BOTH0001"}) {
    // The doubled backslash leaves \n as a JSON escape, which the JSON parser turns into a line
    // break; a raw line break inside a JSON string would be invalid. The five lines hold 11, 12,
    // 19, 10 and 19 characters, and with four breaks that makes 75.
    std::string description =
        std::string(asin) == "B0GOOD0001"
            ? "石臼で挽いた抹茶です。\\n宇治の茶園で育てました。\\n毎日のお茶に、お菓子作りにも使えます。"
              "\\n缶入り100グラム。\\n開封後はお早めにお召し上がりください。"
            : "A short description.";
    // The size is 1 while only the opening bracket is there, so the first entry gets no comma
    // before it.
    images += std::string(images.size() > 1 ? "," : "") + R"({"asin":")" + asin + R"(","description":")" + description +
              R"(","cover_image_url":"https://cdn.example/)" + asin +
              R"(.jpg","in_stock":true,"is_amazon_shipped":true})";
  }
  return images + "]";
}

// googletest builds a new fixture object for each test, so each gets its own directory and may
// rewrite data/fees.yaml without touching the other's.
class ListingChecks : public ::testing::Test {
 protected:
  void SetUp() override {
    // kRun and NewestRun both assume this output directory.
    dir_.Write("config.yaml", "output_dir: out\n");
    dir_.Write("data/fees.yaml", kFees);
    dir_.Write("data/category_all.json", kCategories);
    dir_.Write("products.csv", kProducts);
    // The three intermediate files stand for finished title, price and image steps, so export and
    // report have results to read without those steps being run.
    dir_.Write(std::string(kRun) + "/intermediate/titles.json", kTitles);
    dir_.Write(std::string(kRun) + "/intermediate/prices.json", kPrices);
    dir_.Write(std::string(kRun) + "/intermediate/images.json", Images());
  }

  // The run directory that export made: the newest in out/.
  std::string NewestRun() const {
    // Directory iteration has no set order, so the greatest name is searched for; the names are
    // timestamps of equal width, which makes text order time order. Before any export this gives
    // kRun.
    std::string newest;
    for (const auto& e : std::filesystem::directory_iterator(dir_.Path("out"))) {
      newest = std::max(newest, e.path().filename().string());
    }
    return "out/" + newest;
  }

  // needs_fixing.csv of `run` as Python's csv module reads it (its BOM taken off by utf-8-sig).
  store::Json ReadNeedsFixing(const std::string& run) {
    // The script replaces the marbek binary with Python for this one call. newline='' leaves line
    // ends to the csv module, and json.dumps escapes non-ASCII text, so the output doesn't depend
    // on the locale. Every cell comes back as a string, row numbers included.
    CliResult r = RunCli({"-c",
                          "import csv, json, sys\n"
                          "with open(sys.argv[1], newline='', encoding='utf-8-sig') as f:\n"
                          "    print(json.dumps(list(csv.reader(f))))\n",
                          dir_.Path(run + "/needs_fixing.csv")},
                         {.cwd = dir_.path(), .binary = "/usr/bin/python3"});
    // googletest's fatal ASSERT macros can't be used in a function that returns a value, hence
    // EXPECT.
    EXPECT_EQ(r.status, 0) << r.err;
    return store::Json::parse(r.out);
  }

  TempDir dir_;
};

TEST_F(ListingChecks, ExportNamesTheRefusedRowsAndListsThemForExcel) {
  CliResult r = RunCli({"export", "-i", "products.csv"}, {.cwd = dir_.path()});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::string run = NewestRun();
  // Dropping the last line of 19 characters and the break before it takes 75 down to 55. Cutting
  // at exactly 60 would have left part of that line.
  EXPECT_TRUE(util::Contains(r.out,
                             "  warning: ASIN B0GOOD0001 description cut from 75 to 55 characters to fit "
                             "SG's 60\n"))
      << r.out;
  // Two rules with 2 refusals each make 4 refusals but only 3 products, because B0BOTH0001 counts
  // under both rules and once as a product.
  EXPECT_TRUE(util::Contains(r.out,
                             "  listing checks: 3 products would be refused in SG (price below minimum: 2, "
                             "title too long: 2); see report.html\n"
                             "  listing checks: 3 products with warnings (see report.html)\n"
                             "  Rows to fix before uploading (3 products): " +
                                 run + "/needs_fixing.csv\n"))
      << r.out;
  store::Json rows = ReadNeedsFixing(run);
  // The list has one row per broken rule, not per product, so B0BOTH0001 appears twice with the
  // same workbook row.
  EXPECT_EQ(rows, store::Json::parse(R"([["asin","workbook","row","rule","value","limit"],
      ["B0LONG0001","mass_upload_food_beverages.xlsx","8","title too long","25 characters","at most 20"],
      ["B0CHEAP001","mass_upload_food_beverages.xlsx","9","price below minimum","0.80 SGD","at least 1.00 SGD"],
      ["B0BOTH0001","mass_upload_food_beverages.xlsx","10","title too long","31 characters","at most 20"],
      ["B0BOTH0001","mass_upload_food_beverages.xlsx","10","price below minimum","0.90 SGD","at least 1.00 SGD"]])"));
  // The rows named are the products' rows in the workbook.
  auto book = ReadBack(dir_.Path(run + "/mass_upload_food_beverages.xlsx"));
  const auto& cells = SheetOf(book, "Template")["cells"];
  EXPECT_EQ(cells["B8"], "宇治抹茶 Organic Green Tea 50");
  EXPECT_EQ(cells["B10"], "Fruit Candy Gift Box, 24 pieces");
  // The cut description keeps its whole lines only.
  EXPECT_EQ(
      cells["C7"],
      "石臼で挽いた抹茶です。\n宇治の茶園で育てました。\n毎日のお茶に、お菓子作りにも使えます。\n缶入り100グラム。");

  // Fixed: the list goes, and `report --check` lets a script go on.
  dir_.Write("data/fees.yaml", "countries:\n  SG: {currency: SGD, title_max_chars: 40}\n");
  // The longest title has 31 characters, under the new limit of 40, and there is no minimum price
  // any more, so nothing is refused.
  r = RunCli({"export", "-i", "products.csv"}, {.cwd = dir_.path()});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_FALSE(util::Contains(r.out, "would be refused")) << r.out;
  // NewestRun is called again because the second export writes to a run directory of its own;
  // `run` still names the first.
  EXPECT_FALSE(util::Exists(dir_.Path(NewestRun() + "/needs_fixing.csv")));
}

TEST_F(ListingChecks, ReportCheckStopsAScriptBeforeTheUpload) {
  // Status 4 is expected only when SG refuses something. In the second case the titles of 15 and
  // 11 characters fall under MY's minimum of 16, which gives the count of 2, yet the status stays
  // 0.
  struct Case {
    const char* fees;
    int status;
    const char* out;
  } cases[] = {
      {kFees, 4, "listing checks: 3 products would be refused in SG (price below minimum: 2, title too long: 2)\n"},
      // MY's refusals do not stop the SG workbooks.
      {"countries:\n  SG: {currency: SGD}\n  MY: {currency: MYR, title_min_chars: 16}\n", 0,
       "listing checks: 2 products would be refused in MY (title too short: 2)\n"},
      {"countries:\n  SG: {currency: SGD}\n", 0, "listing checks: no market would refuse a product\n"},
  };
  // B0GOOD0001 gets no MY price here but is still one of the two products counted as too short for
  // MY.
  dir_.Write(std::string(kRun) + "/intermediate/prices_local.json",
             R"([{"asin":"B0CHEAP001","prices":[{"country":"MY","currency":"MYR","price":3}]},)"
             R"({"asin":"B0LONG0001","prices":[{"country":"MY","currency":"MYR","price":30}]}])");
  for (const auto& c : cases) {
    dir_.Write("data/fees.yaml", c.fees);
    // --run pins the report to the prepared run, so each case judges the same results and only the
    // fees differ.
    CliResult r = RunCli({"report", "--check", "-i", "products.csv", "--run", kRun}, {.cwd = dir_.path()});
    EXPECT_EQ(r.status, c.status) << c.fees << r.out << r.err;
    EXPECT_TRUE(util::EndsWith(r.out, std::string(kRun) + "/report.html\n" + c.out)) << r.out;
  }
  // Without --check the page is rebuilt and the status is 0.
  dir_.Write("data/fees.yaml", kFees);
  // These are the fees that gave status 4 in the first case, so the 0 here comes from leaving out
  // --check.
  EXPECT_EQ(RunCli({"report", "--run", kRun}, {.cwd = dir_.path()}).status, 0);
}

TEST(RepeatedWarnings, OneLinePerCauseWithTheFirstProducts) {
  TempDir dir;
  dir.Write("config.yaml", "output_dir: out\n");
  dir.Write("data/category_all.json", kCategories);
  std::string csv = "asin,amazon_price_jpy,weight_g,shopee_product_name,category_id\n";
  // Five products share one cause, a category that is not a leaf. They must come out as one line
  // that names the first three and ends in an ellipsis.
  for (int i = 0; i < 5; ++i) csv += fmt::format("B00000000{},500,100,Cream,100630\n", i);
  // A single product with a different category ID keeps the ordinary one-product wording.
  csv += "B0TEA00001,500,100,Tea,100629\n";
  dir.Write("products.csv", csv);
  CliResult r = RunCli({"export", "-i", "products.csv"}, {.cwd = dir.path()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(util::Contains(r.out,
                             "  warning: 5 products: category ID 100630 is not a leaf category (name: Beauty): "
                             "B000000000, B000000001, B000000002, \u2026\n"
                             "  warning: ASIN B0TEA00001 category ID 100629 is not a leaf category (name: Food)\n"))
      << r.out;
}

}  // namespace
}  // namespace marbek::testing
