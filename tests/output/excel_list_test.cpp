/*
 * Writes product lists as workbooks into temporary directories, reads them back with Python and
 * compares cells, bold marks and column widths with a full expected picture. Values are compared
 * as the text the cells hold, so prices appear with their final formatting. The remaining cases
 * cover a list without products and a run directory that cannot be created.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "output/output.h"
#include "support/cli_runner.h"
#include "support/linux_only.h"
#include "util/error.h"
#include "util/files.h"
#include "xlsx/read_back.h"

namespace marbek::output {
namespace {

using model::Product;
using nlohmann::json;

// The Shopee name is made from the ASIN, so a row that falls back to it for want of a Japanese
// name can be told apart. The price in yen is the same for all.
Product Listed(std::string asin, std::string category_name, std::string category) {
  Product p;
  p.ASIN = std::move(asin);
  p.ShopeeCategoryName = std::move(category_name);
  p.Category = std::move(category);
  p.ShopeeProductName = "Shopee " + p.ASIN;
  p.AmazonPriceJPY = 1980;
  return p;
}

// The heading is the Shopee category name if there is one, else the category, else 【その他】. The
// input order is a, b, c, d, but c shares X with a and so stands in row 5, ahead of b in row 8. An
// empty row precedes each heading.
TEST(ProductList, GroupsUnderBoldHeadingsInOrderOfFirstAppearance) {
  MARBEK_LINUX_ONLY("reads the workbook back with Linux's python3 (openpyxl)");
  testing::TempDir dir;
  Product a = Listed("B0000000A1", "X", "ignored");
  a.JapaneseName = "緑茶 ティーバッグ";
  a.ShopeePriceSGD = 25.5;
  a.CountryOfOrigin = "China";
  a.JANCode = "4901234567894";
  Product b = Listed("B0000000B2", "", "Y");
  Product c = Listed("B0000000C3", "X", "");
  Product d = Listed("B0000000D4", "", "");
  std::ostringstream out;
  // The run directory does not exist yet and lies two levels deep, so the writer has to create
  // both levels.
  WriteExcelList({a, b, c, d}, dir.Path("run/20240101000000"), out);

  std::string path = dir.Path("run/20240101000000/product_list.xlsx");
  EXPECT_EQ(out.str(), "  Excel list saved: " + path + "\n");
  json book = testing::ReadBack(path);
  ASSERT_EQ(book["sheets"].size(), 1u);
  const json& s = book["sheets"][0];
  EXPECT_EQ(s["name"], "Sheet1");
  // An nlohmann list of pairs that each start with a string becomes an object, here from cell name
  // to value. Comparing whole objects also catches cells that should not be there.
  json want = {
      {"A1", "ASINコード"},
      {"B1", "商品名（日本語）"},
      {"C1", "Shopee価格($)"},
      {"D1", "Amazon仕入れ価格(¥)"},
      {"E1", "原産国"},
      {"F1", "JANコード"},
      {"A3", "【X】"},
      {"A4", "B0000000A1"},
      {"B4", "緑茶 ティーバッグ"},
      {"C4", "25.50"},
      {"D4", "1980"},
      {"E4", "China"},
      {"F4", "4901234567894"},
      {"A5", "B0000000C3"},
      {"B5", "Shopee B0000000C3"},
      {"C5", ""},
      {"D5", "1980"},
      {"E5", "Japan"},
      {"A7", "【Y】"},
      {"A8", "B0000000B2"},
      {"B8", "Shopee B0000000B2"},
      {"C8", ""},
      {"D8", "1980"},
      {"E8", "Japan"},
      {"A10", "【その他】"},
      {"A11", "B0000000D4"},
      {"B11", "Shopee B0000000D4"},
      {"C11", ""},
      {"D11", "1980"},
      {"E11", "Japan"},
  };
  for (const char* empty_jan : {"F5", "F8", "F11"}) want[empty_jan] = "";  // written although empty
  EXPECT_EQ(s["cells"], want);
  // A plain list of strings becomes an array: the six column titles and the three group headings,
  // and no product row.
  EXPECT_EQ(s["bold"], json({"A1", "B1", "C1", "D1", "E1", "F1", "A3", "A7", "A10"}));
  EXPECT_EQ(s["widths"], json({{"A", 16.0}, {"B", 30.0}, {"C", 14.0}, {"D", 18.0}, {"E", 14.0}, {"F", 16.0}}));
}

TEST(ProductList, EmptyListGivesTheHeaderRowAlone) {
  MARBEK_LINUX_ONLY("reads the workbook back with Linux's python3 (openpyxl)");
  testing::TempDir dir;
  std::ostringstream out;
  WriteExcelList({}, dir.path(), out);
  json cells = testing::ReadBack(dir.Path("product_list.xlsx"))["sheets"][0]["cells"];
  // Six cells are the six titles of row 1, so no heading such as 【その他】 may appear for an empty
  // list.
  EXPECT_EQ(cells.size(), 6u);
  EXPECT_EQ(cells["F1"], "JANコード");
}

TEST(ProductList, RunDirectoryThatCannotBeMadeIsAnError) {
  testing::TempDir dir;
  // A regular file takes the name of the parent directory, so creating file/run has to fail.
  dir.Write("file", "x");
  std::ostringstream out;
  try {
    WriteExcelList({Listed("B0", "", "")}, dir.Path("file/run"), out);
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()),
              "creating output dir: mkdir " + util::ShownPath(dir.Path("file")) + ": not a directory");
  }
  // The line about the saved list is for a file that exists, so nothing may be printed on failure.
  EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace marbek::output
