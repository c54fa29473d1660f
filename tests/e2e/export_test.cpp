// Linux only: runs the Linux binary against fixture sites; tests/windows/e2e.py runs marbek.exe.
// End-to-end runs of `marbek export` in a fresh working directory.

#include <dirent.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "store/json.h"
#include "support/cli_runner.h"
#include "util/error.h"
#include "util/text.h"
#include "xlsx/packages.h"
#include "xlsx/read_back.h"
#include "xlsx/xlsx.h"
#include "xlsx/zip.h"

namespace marbek::testing {
namespace {

using nlohmann::json;

// The run directory that the invocation made: the entry of output/ not among `before`.
std::string NewRunDir(const TempDir& dir, const std::vector<std::string>& before) {
  // `found` keeps the last name that matches, and readdir returns entries in no set order, so the
  // result is well defined only when the run added exactly one entry. With nothing new, or with no
  // output/ folder to open, it stays empty and the caller's path becomes plain "output/". Files
  // and folders are not told apart, so `before` has to name everything the test itself put under
  // output/.
  std::string found;
  DIR* d = ::opendir(dir.Path("output").c_str());
  // When opendir failed, the condition yields a null pointer at once, so readdir is not called on
  // a null handle and the loop body is skipped.
  while (dirent* e = d ? ::readdir(d) : nullptr) {
    std::string n = e->d_name;
    if (n != "." && n != ".." && std::find(before.begin(), before.end(), n) == before.end()) found = n;
  }
  if (d) ::closedir(d);
  return found;
}

// Reads the workbook at `path` back from disk and returns the cells of one sheet, keyed by address
// such as "B7". The book lives in a static so that the reference outlives the call, but the next
// call overwrites it: copy the result into a `json` of your own, or use it up within the same
// expression. On the const reference, `[]` with an absent address is undefined in nlohmann::json;
// on a copy it inserts a null, so use `contains` to test for an empty cell.
const json& Cells(const std::string& path, const std::string& sheet = "Template") {
  static json book;
  book = ReadBack(path);
  return SheetOf(book, sheet)["cells"];
}

constexpr const char* kCSV =
    "asin,amazon_price_jpy,weight_g,shopee_product_name,category,category_id\n"
    "B0TEA00001,1980,100,Green Tea,Tea,100780\n"
    "B0CREAM002,500,200,Face Cream,Beauty,0\n"
    "B0WIDGET03,300,50,Widget,12345,0\n"
    "B0ODD00004,100,10,Odd Thing,abc,0\n"
    "B0TEA00001,1980,100,Green Tea Again,Tea,100780\n";

// Two small trees whose roots have parent_id 0. 100780 and 100870 have no children and are leaves;
// 100630 is the parent of 100870, which is why mapping Beauty to it brings the "not a leaf
// category" warning.
constexpr const char* kCategories =
    R"([{"id":100629,"name":"Food & Beverages","parent_id":0},{"id":100780,"name":"Green Tea","parent_id":100629},)"
    R"({"id":100630,"name":"Beauty","parent_id":0},{"id":100870,"name":"Face Cream","parent_id":100630}])";

// The tea's record is full: its weight of 250 differs from the CSV's 100, and its description
// holds an Ingredients section that ends at a blank line. The cream's is nearly empty: weight 0
// and empty texts must not replace what the CSV says, while in_stock false must bring its stock to
// 0. Its jan_code is there to show that export does not read the code from this record.
constexpr const char* kImages = R"([
 {"asin":"B0TEA00001","product_name":"緑茶","description":"Tea.\nIngredients\nGreen tea leaves\n\nKeep dry.",
  "main_image_path":"","sub_image_paths":[],"cover_image_url":"https://r2.example/tea/main.jpg",
  "sub_image_urls":["https://r2.example/tea/1.jpg"],"weight_g":250,"in_stock":true,"is_amazon_shipped":true},
 {"asin":"B0CREAM002","product_name":"","description":"","main_image_path":"","sub_image_paths":[],
  "weight_g":0,"in_stock":false,"is_amazon_shipped":false,"jan_code":"4900000000001"}
])";

// Spreads the results over three earlier runs: images in the first; titles, JAN codes and prices
// in the second; an unreadable price file in the third. Export has to look for each kind by
// itself, newest run first, and join what it finds by ASIN. The third run contributes nothing, so
// the output counts 2 run directories.
TEST(ExportCommand, MergesResultsFromSiblingRunDirectories) {
  TempDir dir;
  dir.Write("products.csv", kCSV);
  // Gives the cream its category: the CSV row says Beauty with ID 0, and the map turns that name
  // into 100630.
  dir.Write("config.yaml", "category_map:\n  Beauty: 100630\n");
  dir.Write("data/category_all.json", kCategories);
  dir.Write("output/20200101000000/intermediate/images.json", kImages);
  dir.Write(
      "output/20200102000000/intermediate/titles.json",
      R"([{"asin":"B0TEA00001","generated_title":"Premium Green Tea"},{"asin":"B0CREAM002","generated_title":""}])");
  dir.Write("output/20200102000000/intermediate/jan.json",
            R"([{"asin":"B0TEA00001","jan_code":"4901234567894"},{"asin":"B0CREAM002","jan_code":""}])");
  dir.Write("output/20200102000000/intermediate/prices.json", R"([{"asin":"B0TEA00001","shopee_price_sgd":12.3}])");
  // Newest, and damaged: warned about and passed over, so the prices one run earlier count.
  dir.Write("output/20200103000000/intermediate/prices.json", "[{\"asin\": ");

  CliResult r = RunCli({"export", "-i", "products.csv"}, {.cwd = dir.path()});
  ASSERT_EQ(r.status, 0) << r.err;
  // The three fixture runs are passed as known, so the name returned is the directory that this
  // export created.
  std::string run = "output/" + NewRunDir(dir, {"20200101000000", "20200102000000", "20200103000000"});
  std::string decode_error;
  try {
    // Parses the same broken text that was written to the newest prices.json, so the expected
    // warning carries whatever message the JSON parser gives and does not depend on its wording.
    // The two strings must stay identical.
    store::ParseJSON("[{\"asin\": ");
  } catch (const Error& e) {
    decode_error = e.what();
  }
  // Common tail of the three notes. The numbers put before it are the records used of each kind: 2
  // images, 1 price and 2 titles, where the cream's empty title counts too.
  const std::string unknown =
      " results do not say what they were made from (saved by an earlier version): used as "
      "they are\n";
  // The whole of stdout is compared, so an added, lost or reordered line fails the test. The
  // refused count is per product and the reasons overlap: the cream, widget and odd thing all lack
  // a cover image (3), the cream and widget have IDs that are not leaves (2), and the odd thing
  // has no category (1), which makes six reasons for 3 products. The workbooks hold 2 + 1 + 1
  // products, the 4 announced at the start.
  EXPECT_EQ(r.out,
            "Kolvane dev\n\n"
            "  note: 2 image" +
                unknown + "  warning: could not load price data: output/20200103000000/intermediate/prices.json: " +
                decode_error +
                "\n"
                "  warning: price data of 1 products taken from runs older than the damaged "
                "output/20200103000000/intermediate/prices.json\n"
                "  note: 1 price" +
                unknown +
                "  Singapore prices: 0 from the web calculator, 1 from the local engine\n"
                "  note: 2 title" +
                unknown +
                "  warning: ASIN B0CREAM002 category ID 100630 is not a leaf category (name: Beauty)\n"
                "  warning: ASIN B0WIDGET03 category ID 12345 is not a leaf category (name: )\n"
                "Exporting 4 products...\n"
                "  Excel list saved: " +
                run +
                "/product_list.xlsx\n"
                "  Mass upload Excel saved: " +
                run +
                "/mass_upload.xlsx (2 products, template: basic)\n"
                "  note: built-in basic template used; for uploads put Shopee's current template at "
                "data/template/basic.xlsx (marbek templates --install)\n"
                "  Mass upload Excel saved: " +
                run +
                "/mass_upload_beauty.xlsx (1 products, template: beauty)\n"
                "  note: built-in beauty template used; for uploads put Shopee's current template at "
                "data/template/beauty.xlsx (marbek templates --install)\n"
                "  Mass upload Excel saved: " +
                run +
                "/mass_upload_food_beverages.xlsx (1 products, template: food_beverages)\n"
                "  note: built-in food_beverages template used; for uploads put Shopee's current template at "
                "data/template/food_beverages.xlsx (marbek templates --install)\n"
                "Results taken from 2 run directories\n"
                "  stock 0 for 1 products shown out of stock on Amazon\n"
                "  listing checks: 3 products would be refused in SG (no cover image: 3, category not a leaf: 2, no "
                "category: 1); see report.html\n"
                "  listing checks: 3 products with warnings (see report.html)\n"
                "  Rows to fix before uploading (3 products): " +
                run +
                "/needs_fixing.csv\n"
                "  Report saved: " +
                run +
                "/report.html\n"
                "  Open it in your browser: file://" +
                dir.Path(run) +
                "/report.html\n"
                "\nExport complete!\n");
  // The duplicate is reported on stderr, apart from the progress on stdout. Comparing the whole of
  // stderr also shows that the damaged price file is reported on stdout alone.
  EXPECT_EQ(r.err,
            "CSV validation warnings (1 issues):\n  - duplicate ASIN B0TEA00001 on lines 2, 6: only line 2 is used\n");

  json food = Cells(dir.Path(run + "/mass_upload_food_beverages.xlsx"));
  EXPECT_FALSE(food.contains("R8"));  // the second row of the ASIN is left out
  for (const char* row : {"7"}) {
    std::string n = row;
    // The category is a number in the sheet, while price, weight and stock are text. The
    // comparison is typed: a cell holding the text "100780" would not equal 100780.
    EXPECT_EQ(food["A" + n], 100780);
    EXPECT_EQ(food["B" + n], "Premium Green Tea");
    // The JAN code from jan.json is added to the page's description after a blank line.
    EXPECT_EQ(food["C" + n], "Tea.\nIngredients\nGreen tea leaves\n\nKeep dry.\n\nJAN: 4901234567894");
    // The ingredients are cut out of the description: the text between the "Ingredients" heading
    // and the next blank line. "Keep dry." lies past that line and stays out.
    EXPECT_EQ(food["BV" + n], "Green tea leaves");
    // 12.3 in prices.json is written as text with two decimals.
    EXPECT_EQ(food["P" + n], "12.30");
    // Grams become kilograms: 250 / 1000 = 0.25. The weight found on the page wins over the CSV's
    // 100 g, which would have given 0.10.
    EXPECT_EQ(food["AD" + n], "0.25");
    EXPECT_EQ(food["U" + n], "https://r2.example/tea/main.jpg");
    EXPECT_EQ(food["V" + n], "https://r2.example/tea/1.jpg");
    EXPECT_EQ(food["Q" + n], "50");  // in stock on its page
  }
  json beauty = Cells(dir.Path(run + "/mass_upload_beauty.xlsx"));
  EXPECT_EQ(beauty["A7"], 100630);
  EXPECT_EQ(beauty["B7"], "Face Cream");  // empty title falls back to the Shopee name
  EXPECT_EQ(beauty["C7"], "Face Cream");  // no JAN: the images record's code is not used
  EXPECT_EQ(beauty["AD7"], "0.20");       // images weight 0 keeps the CSV weight
  // Regression: a product its page showed out of stock was listed with stock 50.
  EXPECT_EQ(beauty["Q7"], "0");
  json basic = Cells(dir.Path(run + "/mass_upload.xlsx"));
  // The CSV's category text "12345" is used as the ID although the category table does not know
  // it; the product is warned about, not dropped.
  EXPECT_EQ(basic["A7"], 12345);
  // "abc" gives no ID, so the category cell is left out altogether, not filled with 0. The check
  // on R8 below shows that the product's row is there all the same.
  EXPECT_FALSE(basic.contains("A8"));
  EXPECT_EQ(basic["R8"], "B0ODD00004");
  for (const char* cell : {"Q7", "Q8"}) EXPECT_EQ(basic[cell], "50") << cell;  // never scraped: stock unknown

  // The product list groups by category, with a heading in 【】 above each group. Each group here
  // holds one product and the headings are three rows apart: 3, 6, 9 and 12. The CSV calls the
  // tea's category "Tea"; "Green Tea" is the table's name for 100780. The two texts that the table
  // does not know stand as they are in the CSV.
  json list = Cells(dir.Path(run + "/product_list.xlsx"), "Sheet1");
  EXPECT_EQ(list["A3"], "【Green Tea】");
  // The name from the product page, taken from the images record, not the Shopee name in the CSV.
  EXPECT_EQ(list["B4"], "緑茶");
  EXPECT_EQ(list["A6"], "【Beauty】");
  EXPECT_EQ(list["A9"], "【12345】");
  EXPECT_EQ(list["A12"], "【abc】");
}

// Regression: a later batch's prices hid this batch's, which sit one run directory further
// back, and every price of its workbook was 0.00.
TEST(ExportCommand, BatchesPricedInTurnDoNotMix) {
  // The newer run holds prices for another batch's product and for just one of this batch's two.
  // Prices must therefore be looked up product by product: taking the newest file as a whole would
  // leave B0BATCH101 without a price.
  TempDir dir;
  dir.Write("batch1.csv",
            "asin,amazon_price_jpy,weight_g,shopee_product_name,category_id\n"
            "B0BATCH101,1000,100,Tea,0\n"
            "B0BATCH102,2000,100,Cup,0\n");
  dir.Write("output/20200101000000/intermediate/prices.json",
            R"([{"asin":"B0BATCH101","shopee_price_sgd":11.1},{"asin":"B0BATCH102","shopee_price_sgd":22.2}])");
  dir.Write(
      "output/20200101000000/intermediate/titles.json",
      R"([{"asin":"B0BATCH101","generated_title":"Kyoto Tea"},{"asin":"B0BATCH102","generated_title":"Kyoto Cup"}])");
  dir.Write("output/20200102000000/intermediate/prices.json",
            R"([{"asin":"B0OTHER001","shopee_price_sgd":99},{"asin":"B0BATCH102","shopee_price_sgd":33.3}])");
  // An images file exists, but for a product that is not in the CSV. It must count as no image
  // results for this batch, hence the warning expected below.
  dir.Write("output/20200102000000/intermediate/images.json", R"([{"asin":"B0OTHER001","weight_g":500}])");

  CliResult r = RunCli({"export", "-i", "batch1.csv"}, {.cwd = dir.path()});
  ASSERT_EQ(r.status, 0) << r.err;
  // The start and the end of the output are checked separately; the lines about the saved
  // workbooks in between are left open. The 2 prices come from two different runs, yet are counted
  // in one note.
  EXPECT_TRUE(util::StartsWith(
      r.out,
      "Kolvane dev\n\n"
      "  note: 2 price results do not say what they were made from (saved by an earlier version): used as they "
      "are\n"
      "  Singapore prices: 0 from the web calculator, 2 from the local engine\n"
      "  note: 2 title results do not say what they were made from (saved by an earlier version): used as they "
      "are\n"
      "  warning: no image results found for these products: no images, page names or page weights\n"
      "Exporting 2 products...\n"))
      << r.out;
  std::string run = "output/" + NewRunDir(dir, {"20200101000000", "20200102000000"});
  // Two run directories count as used: the older for both titles and B0BATCH101's price, the newer
  // for B0BATCH102's price. Reasons with equal counts appear here with "no category" first, while
  // the first test, with counts 3, 2 and 1, has the largest first.
  EXPECT_TRUE(util::EndsWith(r.out,
                             "Results taken from 2 run directories\n"
                             "  listing checks: 2 products would be refused in SG (no category: 2, no cover "
                             "image: 2); see report.html\n"
                             "  listing checks: 2 products with warnings (see report.html)\n"
                             "  Rows to fix before uploading (2 products): " +
                                 run +
                                 "/needs_fixing.csv\n"
                                 "  Report saved: " +
                                 run +
                                 "/report.html\n"
                                 "  Open it in your browser: file://" +
                                 dir.Path(run) +
                                 "/report.html\n"
                                 "\nExport complete!\n"))
      << r.out;
  json basic = Cells(dir.Path(run + "/mass_upload.xlsx"));
  EXPECT_EQ(basic["B7"], "Kyoto Tea");
  EXPECT_EQ(basic["P7"], "11.10");  // only in the older run directory
  EXPECT_EQ(basic["P8"], "33.30");  // the newer run directory that holds it wins
}

// Regression: one damaged line in the middle of the newest run's images journal discarded the
// journal, and export took every weight from an older run (0.11 kg where the newest run found
// 0.55) with no word of it; and "backup" or "old copy", which sort after every start time, were
// taken for the newest run.
TEST(ExportCommand, ADamagedJournalLineAndForeignFoldersHideNothing) {
  // Each source has a weight of its own, so the exported weight tells where it came from: 110 g is
  // the older run, 550 g the newest run's journal, and 990 g the two folders that are not runs.
  TempDir dir;
  dir.Write("products.csv",
            "asin,amazon_price_jpy,weight_g,shopee_product_name,category_id\n"
            "B0FIRST001,1000,100,Tea,0\nB0SECOND02,1000,100,Cup,0\nB0THIRD003,1000,100,Pot,0\n");
  // Builds an images.json that gives all three products the same weight. The separator is chosen
  // while `list` is still empty for the first product, so that one gets "[" and the others ",".
  // images(110) starts with [{"asin":"B0FIRST001","weight_g":110},{"asin":"B0SECOND02" and so on.
  auto images = [](int weight) {
    std::string list;
    for (const char* asin : {"B0FIRST001", "B0SECOND02", "B0THIRD003"}) {
      // In the format string doubled braces stand for literal ones; the three single pairs take
      // the separator, the ASIN and the weight.
      list += fmt::format(R"({}{{"asin":"{}","weight_g":{}}})", list.empty() ? "[" : ",", asin, weight);
    }
    return list + "]";
  };
  dir.Write("output/20200101000000/intermediate/images.json", images(110));
  dir.Write("output/20200102000000/intermediate/images.jsonl",
            "{\"asin\":\"B0FIRST001\",\"weight_g\":550}\n{\"asin\":\"B0SECOND02\",\"weig\n"
            "{\"asin\":\"B0THIRD003\",\"weight_g\":550}\n");
  // Had either of these folders been taken for a run, its 990 g would show up as 0.99 in the
  // workbook.
  dir.Write("output/backup/intermediate/images.json", images(990));
  dir.Write("output/old copy/intermediate/images.json", images(990));

  CliResult r = RunCli({"export", "-i", "products.csv"}, {.cwd = dir.path()});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string journal = "output/20200102000000/intermediate/images.jsonl";
  // The expected text stops at the colon: the reason that follows it is not checked.
  EXPECT_TRUE(util::Contains(r.out, "\n  warning: skipped damaged line 2 of " + journal + ": ")) << r.out;
  // One product, B0SECOND02: the older run is asked just for what the damaged journal failed to
  // give.
  EXPECT_TRUE(util::Contains(
      r.out, "\n  warning: image data of 1 products taken from runs older than the damaged " + journal + "\n"))
      << r.out;
  EXPECT_TRUE(util::Contains(r.out, "\nResults taken from 2 run directories\n")) << r.out;
  // The two other folders have to be listed as well, or NewRunDir could return one of them instead
  // of the new run.
  std::string run = "output/" + NewRunDir(dir, {"20200101000000", "20200102000000", "backup", "old copy"});
  json basic = Cells(dir.Path(run + "/mass_upload.xlsx"));
  EXPECT_EQ(basic["AD7"], "0.55");
  EXPECT_EQ(basic["AD8"], "0.11");  // its line is the damaged one
  EXPECT_EQ(basic["AD9"], "0.55");
}

TEST(ExportCommand, NoResultsAnywhereIsOneWarningPerKind) {
  // With no output/ folder at all, each missing kind of result gets one warning that says what the
  // workbooks will lack. The expected start runs without a gap up to "Exporting", so it also shows
  // that missing JAN codes bring no warning of their own.
  TempDir dir;
  dir.Write("products.csv",
            "asin,amazon_price_jpy,weight_g,shopee_product_name,category_id\nB0ALONE001,1000,100,Tea,0\n");
  CliResult r = RunCli({"export", "-i", "products.csv"}, {.cwd = dir.path()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(
      util::StartsWith(r.out,
                       "Kolvane dev\n\n"
                       "  warning: no image results found for these products: no images, page names or page weights\n"
                       "  warning: no price results found for these products: the workbooks have no prices\n"
                       "  warning: no title results found for these products: the titles are the Shopee product names\n"
                       "Exporting 1 products...\n"))
      << r.out;
  // There was no output/ before the run, so any entry in it now is the new one.
  std::string run = "output/" + NewRunDir(dir, {});
  // The expected end begins in the middle of the "Mass upload Excel saved" line, so the part of
  // that line before "template: basic)" is not checked here.
  EXPECT_TRUE(util::EndsWith(r.out,
                             "template: basic)\n"
                             "  note: built-in basic template used; for uploads put Shopee's current template at "
                             "data/template/basic.xlsx (marbek templates --install)\n"
                             "  listing checks: 1 product would be refused in SG (no category: 1, no cover "
                             "image: 1); see report.html\n"
                             "  listing checks: 1 products with warnings (see report.html)\n"
                             "  Rows to fix before uploading (1 products): " +
                                 run +
                                 "/needs_fixing.csv\n"
                                 "  Report saved: " +
                                 run +
                                 "/report.html\n"
                                 "  Open it in your browser: file://" +
                                 dir.Path(run) +
                                 "/report.html\n"
                                 "\nExport complete!\n"))
      << r.out;
}

// Regression: without a category file every product got a false "not a leaf category".
TEST(ExportCommand, WithoutACategoryTableOneWarningSaysIDsAreNotChecked) {
  // With the table in kCategories, 100630 would be reported as no leaf. Without a table nothing
  // can be said about either ID, so one general warning takes the place of one per product.
  TempDir dir;
  dir.Write("products.csv",
            "asin,amazon_price_jpy,weight_g,shopee_product_name,category_id\n"
            "B0CAT00001,1000,100,Tea,100780\nB0CAT00002,1000,100,Cream,100630\n");
  CliResult r = RunCli({"export", "-i", "products.csv"}, {.cwd = dir.path()});
  ASSERT_EQ(r.status, 0) << r.err;
  // The warning is expected directly before "Exporting", which leaves no room for a line about a
  // single product between them.
  EXPECT_TRUE(util::Contains(r.out,
                             "\n  warning: no category table (data/category_all.json beside the configuration): "
                             "category IDs are not checked\nExporting 2 products...\n"))
      << r.out;
  EXPECT_FALSE(util::Contains(r.out, "not a leaf category")) << r.out;
}

// Two ways for a template to be unusable, one for each workbook: bytes that are no zip at all, and
// a sound workbook that lacks the sheet to fill. The cream's ID 100870 leads to the beauty
// template, and the widget, without a category, to the basic one. Export must still succeed and
// write both products.
TEST(ExportCommand, UnusableTemplatesOnDiskGiveMinimalWorkbooks) {
  TempDir dir;
  dir.Write("products.csv",
            "asin,amazon_price_jpy,weight_g,shopee_product_name,category_id\n"
            "B0CREAM002,500,200,Face Cream,100870\n"
            "B0WIDGET03,300,0,Widget,0\n");
  dir.Write("data/template/beauty.xlsx", "this is not a zip");
  xlsx::Workbook other = xlsx::Workbook::New();  // a valid workbook without a Template sheet
  dir.Write("data/template/basic.xlsx", other.SaveBytes());

  CliResult r = RunCli({"export", "-i", "products.csv"}, {.cwd = dir.path()});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string run = "output/" + NewRunDir(dir, {});
  // Each warning stands directly before the line of the workbook it concerns, and the basic
  // workbook comes before the beauty one.
  EXPECT_TRUE(
      util::Contains(r.out,
                     "  warning: template not available (data/template/basic.xlsx), creating minimal file\n"
                     "  Mass upload Excel saved: " +
                         run +
                         "/mass_upload.xlsx (1 products, template: basic)\n"
                         "  warning: template not available (data/template/beauty.xlsx), creating minimal file\n"
                         "  Mass upload Excel saved: " +
                         run + "/mass_upload_beauty.xlsx (1 products, template: beauty)\n"))
      << r.out;

  // Both files start from the same minimal workbook: a single Template sheet with fixed headings,
  // marked "basic" in A2 for the beauty file too.
  for (const char* file : {"mass_upload.xlsx", "mass_upload_beauty.xlsx"}) {
    json book = ReadBack(dir.Path(run + "/" + file));
    ASSERT_EQ(book["sheets"].size(), 1u);
    EXPECT_EQ(book["sheets"][0]["name"], "Template");
    json cells = book["sheets"][0]["cells"];
    // Expects a cell that exists and holds an empty string; an absent cell would read as null and
    // fail the comparison.
    EXPECT_EQ(cells["A1"], "");
    EXPECT_EQ(cells["A2"], "basic");
    EXPECT_EQ(cells["B3"], "Product Name");
    EXPECT_EQ(cells["AH3"], "Doorstep Delivery (Overseas)");
    EXPECT_EQ(cells["AZ3"], "Region of Origin");
    EXPECT_FALSE(cells.contains("P7"));  // no price: an empty cell, never 0.00
  }
  EXPECT_EQ(Cells(dir.Path(run + "/mass_upload_beauty.xlsx"))["AW7"], "Japan");
  // The CSV weight of 0 means unknown, so the cell is left out and no 0.00 is written.
  EXPECT_FALSE(Cells(dir.Path(run + "/mass_upload.xlsx")).contains("AD7"));  // no weight given
  EXPECT_EQ(dir.Read("data/template/beauty.xlsx"), "this is not a zip");     // never written to
}

// Regression: a template whose Template sheet did not parse crashed export after the product
// list was written, and one whose sheet part was missing was "saved" without any product.
TEST(ExportCommand, DamagedTemplatesOnDiskAreNeverFilled) {
  // The part that holds the Template sheet. Its original text is taken out of the small template
  // first, because the truncated case needs real content to cut short.
  const std::string sheet = "xl/worksheets/sheet1.xml";
  std::string whole;
  for (const auto& e : xlsx::ReadZip(SmallTemplate())) {
    if (e.name == sheet) whole = e.data;
  }
  // Each case is a label and a complete package with one defect. Cutting 30 bytes off the sheet
  // loses its closing tags, and std::nullopt removes the part. 2147483647 is the largest signed
  // 32-bit number, so the row after it, which has no number of its own, would have to be one
  // higher and overflow. size_t{300} << 20 is 314,572,800 bytes, or 300 MiB.
  const std::pair<const char*, std::string> cases[] = {
      {"unclosed tag", EditPackage(SmallTemplate(), {{sheet, "<worksheet><sheetData><row r=\"1\">"}})},
      {"truncated sheet", EditPackage(SmallTemplate(), {{sheet, whole.substr(0, whole.size() - 30)}})},
      {"sheet part missing", EditPackage(SmallTemplate(), {{sheet, std::nullopt}})},
      {"row number overflows",
       EditPackage(SmallTemplate(),
                   {{sheet, "<worksheet><sheetData><row r=\"2147483647\"/><row/></sheetData></worksheet>"}})},
      {"entry outside the package", EditPackage(SmallTemplate(), {{"../../evil.sh", "rm -rf ~"}})},
      {"300 MiB of zeros", TemplateWithZeros(size_t{300} << 20)},
  };
  // A fresh directory for each case keeps output/ free of earlier runs, which the empty list given
  // to NewRunDir relies on. A failing ASSERT leaves the whole test, so the cases after it are not
  // run; the label in each message tells which one failed.
  for (const auto& [name, package] : cases) {
    TempDir dir;
    dir.Write("products.csv",
              "asin,amazon_price_jpy,weight_g,shopee_product_name,category_id\nB0WIDGET03,300,0,Widget,0\n");
    dir.Write("data/template/basic.xlsx", package);
    CliResult r = RunCli({"export", "-i", "products.csv"}, {.cwd = dir.path()});
    ASSERT_EQ(r.status, 0) << name << ": " << r.err;
    std::string run = "output/" + NewRunDir(dir, {});
    EXPECT_TRUE(util::Contains(r.out,
                               "  warning: template not available (data/template/basic.xlsx), creating minimal file\n"
                               "  Mass upload Excel saved: " +
                                   run + "/mass_upload.xlsx (1 products, template: basic)\n"))
        << name << ": " << r.out;
    json book = ReadBack(dir.Path(run + "/mass_upload.xlsx"));
    // Column R holds the product's ASIN, so R7 shows that the product did reach the minimal
    // workbook.
    EXPECT_EQ(SheetOf(book, "Template")["cells"]["R7"], "B0WIDGET03") << name;
    EXPECT_EQ(book["parts"].size(), 6u) << name;  // the minimal workbook, nothing of the template
  }
}

// In XML a prefix bound to the spreadsheet namespace means the same as no prefix with that
// namespace as the default. Code that looked for the bare tag name "row" would find nothing in
// this sheet.
TEST(ExportCommand, FillsATemplateWrittenWithANamespacePrefix) {
  TempDir dir;
  dir.Write("products.csv",
            "asin,amazon_price_jpy,weight_g,shopee_product_name,category_id\nB0WIDGET03,300,0,Widget,0\n");
  // The sheet holds one heading cell, B3, and has no column keys in row 1. Export must create row
  // 7 itself, and the values still land in columns B and R.
  dir.Write("data/template/basic.xlsx",
            EditPackage(SmallTemplate(),
                        {{"xl/worksheets/sheet1.xml",
                          R"(<x:worksheet xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
                          R"(<x:sheetData><x:row r="3"><x:c r="B3" t="inlineStr"><x:is><x:t>Product Name</x:t>)"
                          R"(</x:is></x:c></x:row></x:sheetData></x:worksheet>)"}}));
  CliResult r = RunCli({"export", "-i", "products.csv"}, {.cwd = dir.path()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(util::Contains(r.out, "template not available")) << r.out;
  json cells = Cells(dir.Path("output/" + NewRunDir(dir, {}) + "/mass_upload.xlsx"));
  EXPECT_EQ(cells["B3"], "Product Name");
  EXPECT_EQ(cells["B7"], "Widget");
  EXPECT_EQ(cells["R7"], "B0WIDGET03");
}

// Two products that share one workbook, so row 7 is the green tea and row 8 the barley tea.
constexpr const char* kTeaCSV =
    "asin,amazon_price_jpy,weight_g,shopee_product_name,category_id\n"
    "B0TEA00001,1980,250,Green Tea,100780\n"
    "B0TEA00002,990,100,Barley Tea,100781\n";

// Here the ingredients are a field of their own and not a section of the description. There is no
// weight, so the CSV's 250 g gives 0.25, and the barley tea has no image links.
constexpr const char* kTeaImages = R"([
 {"asin":"B0TEA00001","product_name":"緑茶","description":"Fine tea.","ingredients":"Green tea leaves",
  "main_image_path":"","sub_image_paths":[],"cover_image_url":"https://r2.example/tea/main.jpg",
  "sub_image_urls":["https://r2.example/tea/1.jpg","https://r2.example/tea/2.jpg"],"in_stock":true,"is_amazon_shipped":true},
 {"asin":"B0TEA00002","product_name":"麦茶","description":"Cool tea.","ingredients":"Roasted barley",
  "main_image_path":"","sub_image_paths":[],"in_stock":true,"is_amazon_shipped":true}
])";

TEST(ExportCommand, ValuesLandUnderTheirKeysWhenShopeeMovesTheColumns) {
  TempDir dir;
  dir.Write("products.csv", kTeaCSV);
  dir.Write("output/20200101000000/intermediate/images.json", kTeaImages);
  // With a column put in at D, the later columns move one to the right, so Ingredient goes from BV
  // to BW. Values written to fixed columns would all be off by one from there.
  dir.Write("data/template/food_beverages.xlsx", BuiltinTemplateWithColumnAtD("food_beverages.xlsx"));
  CliResult r = RunCli({"export", "-i", "products.csv"}, {.cwd = dir.path()});
  ASSERT_EQ(r.status, 0) << r.err;
  // Neither text may appear: the first would mean a problem with the template on disk, the second
  // that the built-in one was used in its place.
  EXPECT_FALSE(util::Contains(r.out, "warning: template")) << r.out;
  EXPECT_FALSE(util::Contains(r.out, "note: built-in")) << r.out;

  json cells = Cells(dir.Path("output/" + NewRunDir(dir, {"20200101000000"}) + "/mass_upload_food_beverages.xlsx"));
  // The complete contents of the row by column key, so an extra value fails as surely as a missing
  // one. The keys stand without the "|0|0" that they carry in the template. No price is listed
  // because this test has no price results.
  const std::map<std::string, json> want = {
      {"ps_category", 100780},
      {"ps_product_name", "Green Tea"},
      {"ps_product_description", "Fine tea."},
      {"ps_sku_parent_short", "ASIN:B0TEA00001 ¥1980"},
      {"ps_stock", "50"},
      {"ps_sku_short", "B0TEA00001"},
      {"ps_item_cover_image", "https://r2.example/tea/main.jpg"},
      {"ps_item_image_1", "https://r2.example/tea/1.jpg"},
      {"ps_item_image_2", "https://r2.example/tea/2.jpg"},
      {"ps_weight", "0.25"},
      {"channel_id.18045", "On"},
      {"ps_product_global_attribute.100037", "Japan"},
      {"ps_product_global_attribute.100974", "Green tea leaves"},
  };
  EXPECT_EQ(RowByKey(cells, 7), want);
  EXPECT_EQ(cells["BW7"], "Green tea leaves");  // Ingredient, once at BV
  EXPECT_FALSE(cells.contains("D7"));           // the new column stays empty
  EXPECT_EQ(RowByKey(cells, 8)["ps_product_global_attribute.100974"], "Roasted barley");
}

TEST(ExportCommand, AKeyTheTemplateLacksIsWrittenNowhereWithOneWarning) {
  TempDir dir;
  dir.Write("products.csv", kTeaCSV);
  dir.Write("output/20200101000000/intermediate/images.json", kTeaImages);
  // Replaces the key in BV1, the Ingredient column, with one that export has no value for. The
  // ingredients then have no column to go to.
  dir.Write("data/template/food_beverages.xlsx",
            BuiltinTemplateWith("food_beverages.xlsx", {{"BV1", "ps_product_global_attribute.100999|0|0"}}));
  CliResult r = RunCli({"export", "-i", "products.csv"}, {.cwd = dir.path()});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string run = "output/" + NewRunDir(dir, {"20200101000000"});
  EXPECT_TRUE(util::Contains(r.out,
                             "  warning: template data/template/food_beverages.xlsx has no column for Ingredient "
                             "(ps_product_global_attribute.100974|0|0): not written\n"
                             "  Mass upload Excel saved: " +
                                 run + "/mass_upload_food_beverages.xlsx (2 products, template: food_beverages)\n"))
      << r.out;
  // The first and the last occurrence are the same, so there is no second one, although two
  // products have ingredients. The check above has already shown that the text occurs at all.
  EXPECT_EQ(r.out.find("has no column"), r.out.rfind("has no column")) << "one warning per workbook";

  json cells = Cells(dir.Path(run + "/mass_upload_food_beverages.xlsx"));
  EXPECT_FALSE(cells.contains("BV7"));
  // Looks through the whole row, so ingredients that ended up under some other key would be found
  // as well.
  for (const auto& [key, value] : RowByKey(cells, 7)) EXPECT_NE(value, "Green tea leaves") << key;
  // One missing column does not hold back the others: the origin is still filled in.
  EXPECT_EQ(cells["AZ7"], "Japan");
}

// Shopee's 2026 template that an earlier export was saved over: its products stay out of the
// upload, the weight goes in the grams its Weight column asks for, a valid JAN into the GTIN column.
TEST(ExportCommand, FillsA2026TemplateInGramsWithTheGTINAndWithoutItsOldProducts) {
  TempDir dir;
  dir.Write("products.csv",
            "asin,amazon_price_jpy,weight_g,shopee_product_name,category_id\n"
            "B0TEA00001,1980,250,Green Tea,0\n"
            "B0CUP00002,500,0,Tea Cup,0\n");
  // The last digit of an EAN-13 is a check digit: add up the first twelve, counting every second
  // one three times, and fill up to the next ten. 490123456789 gives 24 + 3 × 34 = 126, so 4 is
  // right. 490000000000 gives 4 + 27 = 31, which calls for 9, so the cup's code ending in 1 is not
  // valid.
  dir.Write("output/20200101000000/intermediate/jan.json",
            R"([{"asin":"B0TEA00001","jan_code":"4901234567894"},{"asin":"B0CUP00002","jan_code":"4900000000001"}])");
  // The weight heading names grams as its unit, and row 7 already holds a product, as it would in
  // a template that was filled before.
  dir.Write("data/template/basic.xlsx", Template2026("berat produk (gram)", {{"B7", "Old Tea"}, {"E7", "9.90"}}));
  CliResult r = RunCli({"export", "-i", "products.csv"}, {.cwd = dir.path()});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string run = "output/" + NewRunDir(dir, {"20200101000000"});
  EXPECT_TRUE(util::Contains(r.out,
                             "  warning: template data/template/basic.xlsx holds 1 product row below its heading "
                             "(row 7 on): left out of the upload\n"
                             "  warning: " +
                                 run +
                                 "/mass_upload.xlsx: JAN code is not a valid EAN-13 or EAN-8 for "
                                 "B0CUP00002: left out of the GTIN column\n"
                                 "  Mass upload Excel saved: " +
                                 run + "/mass_upload.xlsx (2 products, template: basic)\n"))
      << r.out;

  json cells = ReadSheetXml(dir.Path(run + "/mass_upload.xlsx"), "xl/worksheets/sheet1.xml")["cells"];
  std::map<std::string, json> tea = RowByKey(cells, 7);
  std::map<std::string, json> cup = RowByKey(cells, 8);
  EXPECT_EQ(tea["ps_sku_short"], "B0TEA00001");
  // Grams as given in the CSV; the kilogram form used in the other tests would be 0.25.
  EXPECT_EQ(tea["ps_weight"], "250");
  EXPECT_EQ(tea["ps_gtin_code"], "4901234567894");
  EXPECT_EQ(cup["ps_sku_short"], "B0CUP00002");
  // `count` looks a key up without adding it, whereas `[]` on the map would insert an empty entry.
  EXPECT_EQ(cup.count("ps_weight"), 0u);  // no weight given: none made up
  EXPECT_EQ(cup.count("ps_gtin_code"), 0u);
  // The invalid code is kept out of the GTIN column but still appears in the description.
  EXPECT_EQ(cup["ps_product_description"], "Tea Cup\n\nJAN: 4900000000001");
  // Two products fill rows 7 and 8, so the old tea was not moved down below them.
  EXPECT_FALSE(cells.contains("B9"));
}

TEST(ExportCommand, FailsWithoutInput) {
  TempDir dir;
  dir.Write("config.yaml", "");  // a configured folder: no hint to run `marbek init`
  CliResult r = RunCli({"export"}, {.cwd = dir.path()});
  EXPECT_EQ(r.status, 1);
  // The error must be the first thing on stderr; what follows it is left open.
  EXPECT_TRUE(util::StartsWith(r.err, "Error: --input is required\n")) << r.err;
}

}  // namespace
}  // namespace marbek::testing
