// Linux only: reads the copies back with /usr/bin/python3.
#include "salesinfo/salesinfo.h"

#include <gtest/gtest.h>

#include "support/cli_runner.h"
#include "support/error_text.h"
#include "support/salesinfo_fixture.h"
#include "util/error.h"
#include "util/files.h"
#include "xlsx/read_back.h"

namespace marbek::testing {
namespace {

// One product of three variations whose parent SKU is an ASIN, one listed by its own SKU, and
// one whose SKU is the seller's own.
std::vector<SalesInfoRow> Shop() {
  return {
      {"1001", "Tea", "2001", "S", "B0SYNC0005", "", {"10.00", "30.00", "10.50"}, "0", ""},
      {"1001", "Tea", "2002", "M", "", "", {"12.00", "36.00", "12.50"}, "4", ""},
      {"1001", "Tea", "2003", "L", "", "", {"14.00", "42.00", "14.50"}, "0", ""},
      {"1002", "Cup", "2004", "", "", "B0SYNC0001", {"10.00", "30.00", "10.00"}, "5", ""},
      {"1003", "Bag", "2005", "", "BAG-1", "BAG-1", {"8.00", "", ""}, "9", ""},
  };
}

struct LayoutCase {
  const char* name;
  SalesInfoLayout layout;
  int first_row;
  std::vector<std::string> markets;
  double ratio;
};

class SalesInfoLayouts : public ::testing::TestWithParam<LayoutCase> {};

INSTANTIATE_TEST_SUITE_P(
    Both, SalesInfoLayouts,
    ::testing::Values(
        LayoutCase{"today", SalesInfoLayout{true, {"MY", "SG"}}, 7, {"", "MY", "SG"}, 7},
        LayoutCase{"older", SalesInfoLayout{false, {}, "Between 0.1 and 99999; at most 5 times: 5"}, 5, {""}, 5}),
    [](const auto& tc) { return std::string(tc.param.name); });

// Columns are found by their row-1 keys and products after the heading block, whatever the
// dimension says.
TEST_P(SalesInfoLayouts, ReadsRowsByKeys) {
  const LayoutCase& c = GetParam();
  std::vector<SalesInfoRow> shop = Shop();
  if (c.markets.size() == 1) {
    for (auto& r : shop) r.prices.resize(1);
  }
  auto wb = salesinfo::Workbook::OpenBytes(SalesInfoBytes(c.layout, shop), "shop.xlsx");
  EXPECT_EQ(wb.first_row(), c.first_row);
  std::vector<std::string> markets;
  for (const auto& p : wb.price_columns()) markets.push_back(p.market);
  EXPECT_EQ(markets, c.markets);
  EXPECT_EQ(wb.VariationRatio(), c.ratio);
  ASSERT_EQ(wb.rows().size(), 5u);
  const salesinfo::Row& cup = wb.rows()[3];
  EXPECT_EQ(cup.number, c.first_row + 3);
  EXPECT_EQ(cup.product_id, "1002");
  EXPECT_EQ(cup.variation_id, "2004");
  EXPECT_EQ(cup.variation_sku, "B0SYNC0001");
  EXPECT_EQ(cup.prices.front(), "10.00");
  EXPECT_EQ(cup.stock, "5");
}

TEST(SalesInfo, RefusesAWorkbookWithoutItsKeys) {
  std::string bytes = xlsx::Workbook::New().SaveBytes();
  EXPECT_EQ(ErrorText([&] { salesinfo::Workbook::OpenBytes(bytes, "products.xlsx"); }),
            "products.xlsx: not a Sales Info download (row 1 has no et_title_product_id key)");
}

TEST(SalesInfo, TellsASINsFromOtherSKUs) {
  for (const char* sku : {"B0SYNC0001", "4061234567", "406123456X"}) EXPECT_TRUE(salesinfo::IsASIN(sku)) << sku;
  for (const char* sku : {"BAG-1", "B0SYNC000", "b0sync0001", "Q2501S", "B0SYNC00011"})
    EXPECT_FALSE(salesinfo::IsASIN(sku)) << sku;
}

// Only the rewritten cells differ from the download, as Shopee writes cells: a shared-string
// text cell with the cell's own style. The rest of the package is the download's bytes.
TEST(SalesInfo, CopyDiffersOnlyInTheRewrittenCells) {
  TempDir dir;
  std::string original = dir.Write("in.xlsx", SalesInfoBytes(SalesInfoLayout{true, {"MY", "SG"}}, Shop()));
  auto wb = salesinfo::Workbook::Open(original);
  wb.SetText(10, 7, "11.00");  // the cup's price: a new string
  wb.SetText(10, 11, "0");     // its stock: a string the file holds already
  wb.SetText(7, 11, "50");     // an empty-looking "0" cell of another row
  std::string copy = dir.Path("out.xlsx");
  wb.Save(copy);

  nlohmann::json diff = ChangedCells(original, copy);
  EXPECT_TRUE(diff["entries"].get<bool>());
  EXPECT_EQ(diff["changed_entries"], nlohmann::json::parse(R"(["xl/sharedStrings.xml", "xl/worksheets/sheet1.xml"])"));
  EXPECT_TRUE(diff["same_outside_cells"].get<bool>());
  EXPECT_TRUE(diff["strings_grew_at_end"].get<bool>());
  EXPECT_EQ(diff["cells"], nlohmann::json::parse(R"({
    "G10": {"old": {"text": "10.00", "s": "4", "t": "s"}, "new": {"text": "11.00", "s": "4", "t": "s"}},
    "K10": {"old": {"text": "5", "s": "5", "t": "s"}, "new": {"text": "0", "s": "5", "t": "s"}},
    "K7": {"old": {"text": "0", "s": "5", "t": "s"}, "new": {"text": "50", "s": "5", "t": "s"}}})"));

  auto reread = salesinfo::Workbook::Open(copy);
  EXPECT_EQ(reread.rows()[3].prices.front(), "11.00");
  EXPECT_EQ(reread.rows()[3].stock, "0");
}

// A result file's reasons are cleared, their cells kept with their style.
TEST(SalesInfo, ClearsACellKeepingItsStyle) {
  TempDir dir;
  std::vector<SalesInfoRow> refused = {{"1002", "Cup", "2004", "", "", "B0SYNC0001", {"10.00"}, "5", "Price too low"}};
  std::string original = dir.Write("Result.xlsx", SalesInfoBytes(SalesInfoLayout{true, {}}, refused));
  auto wb = salesinfo::Workbook::Open(original);
  EXPECT_EQ(wb.rows().at(0).reason, "Price too low");
  wb.Clear(7, wb.reason_column());
  wb.Save(dir.Path("retry.xlsx"));
  nlohmann::json diff = ChangedCells(original, dir.Path("retry.xlsx"));
  EXPECT_EQ(diff["cells"], nlohmann::json::parse(R"({
    "J7": {"old": {"text": "Price too low", "s": "6", "t": "s"}, "new": {"text": "", "s": "6", "t": null}}})"));
  EXPECT_TRUE(diff["same_outside_cells"].get<bool>());
}

}  // namespace
}  // namespace marbek::testing
