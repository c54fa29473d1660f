/*
 * Feeds small in-memory workbooks and Amazon page offers to steps::PlanAndApply and checks which
 * prices and stock it writes and which reason it gives. Listed or a literal SalesInfoRow makes the
 * rows and Offer the pages; Sync turns both into the plan's input, runs it, and reopens the saved
 * bytes. Tests then compare the returned lines, the totals and the reopened copy. They match by
 * index, so the order of the rows passed in is the order expected in the result.
 */
#include "steps/sync_plan.h"

#include <gtest/gtest.h>

#include <re2/re2.h>

#include "support/salesinfo_fixture.h"

namespace marbek::testing {
namespace {

using steps::ChangeLine;

// Fees and shipping of nothing and a profit of 0 %, at 0.01 SGD and 0.03 MYR a yen: ¥1,000
// is 10.00 SGD and 30.00 MYR.
steps::SyncPricing Pricing() {
  steps::SyncPricing p;
  p.shop_market = "SG";
  p.fees.Countries["SG"].Currency = "SGD";
  p.fees.Countries["SG"].Rules.PriceMin = 1;
  // The range is set for SG alone. In the OutOfRange case ¥25,000 gives 250.00 SGD, which is over
  // 200 and not written, while the 750.00 MYR of the same row is.
  p.fees.Countries["SG"].Rules.PriceMax = 200;
  p.fees.Countries["MY"].Currency = "MYR";
  p.rates.Rates = {{"SGD", 0.01}, {"MYR", 0.03}};
  p.options.TargetProfitRate = 0;
  return p;
}

// An offer with an error text or a price of 0 still reaches the plan as an offer, but Sync makes
// no product for it.
model::PageOffer Offer(const std::string& asin, int64_t yen, bool in_stock, const std::string& error = "") {
  return model::PageOffer{asin, yen, in_stock, 500, error};
}

struct Synced {
  std::vector<ChangeLine> lines;
  steps::SyncTotals totals;
  salesinfo::Workbook copy;
};

// The download without the cells `drop` names ("G7"): a cell a hand edit took out.
std::string WithoutCells(const std::string& bytes, const std::vector<std::string>& drop) {
  // Edits the sheet's XML inside the zip, because a cell that is absent differs from one that is
  // present with an empty value, and the rows passed to Sync can only give the latter.
  auto entries = xlsx::ReadZip(bytes);
  for (auto& e : entries) {
    if (e.name != "xl/worksheets/sheet1.xml") continue;
    // The closing quote after the reference keeps G7 from matching G70, and the non-greedy match
    // stops at the first end tag; a greedy one would take the later cells of the row along.
    for (const auto& ref : drop) RE2::GlobalReplace(&e.data, "<c r=\"" + ref + "\"[^>]*>.*?</c>", "");
  }
  return xlsx::WriteZip(entries);
}

Synced Sync(const std::vector<SalesInfoRow>& rows, const std::vector<model::PageOffer>& offers, bool accept = false,
            const std::vector<std::string>& drop = {}) {
  auto wb = salesinfo::Workbook::OpenBytes(WithoutCells(SalesInfoBytes(SalesInfoLayout{true, {"MY"}}, rows), drop),
                                           "shop.xlsx");
  std::map<std::string, model::PageOffer> by_asin;
  std::map<std::string, model::Product> products;
  for (const auto& o : offers) {
    by_asin[o.ASIN] = o;
    model::Product p;
    p.ASIN = o.ASIN, p.AmazonPriceJPY = o.PriceJPY, p.WeightG = o.WeightG;
    // Pages that failed or showed no price give no product, so the plan has to handle an ASIN that
    // is among the offers but not among the products.
    if (o.Error.empty() && o.PriceJPY > 0) products[o.ASIN] = p;
  }
  steps::SyncPricing pricing = Pricing();
  // The input holds pointers to the locals above, which must stay alive until PlanAndApply
  // returns.
  steps::PlanInput in{&wb, &by_asin, &products, &pricing, 30, accept};
  Synced s;
  // The plan changes wb in place, so saving has to come after it. Reopening the saved bytes makes
  // the tests see what a written file holds, not just what is in memory.
  s.lines = steps::PlanAndApply(in, &s.totals);
  s.copy = salesinfo::Workbook::OpenBytes(wb.SaveBytes(), "copy.xlsx");
  return s;
}

// The variation ID is the product ID with a 0 added (1001 gives 10010), and the ASIN goes into the
// variation's own SKU with the parent SKU left empty.
SalesInfoRow Listed(const std::string& product, const std::string& asin, const std::string& sgd, const std::string& myr,
                    const std::string& stock) {
  return {product, "Item", product + "0", "", "", asin, {sgd, myr}, stock, ""};
}

struct RowCase {
  const char* name;
  model::PageOffer offer;
  std::string old_stock;
  std::string new_sgd, new_myr, new_stock, reason;
};

class SyncRows : public ::testing::TestWithParam<RowCase> {};

// Every case starts from 10.00 SGD and 30.00 MYR, which is ¥1,000. ¥1,600 would be 16.00 SGD, a
// rise of 60 %, so the old prices stay. An item out of stock keeps its old prices too, though
// ¥1,300 would give 13.00. Stock becomes 50 only when it was 0; a row that already has 5 keeps 5.
INSTANTIATE_TEST_SUITE_P(
    Pages, SyncRows,
    ::testing::Values(
        RowCase{"PriceUp10", Offer("B0SYNC0001", 1100, true), "5", "11.00", "33.00", "5", "price up on Amazon"},
        RowCase{"PriceDown", Offer("B0SYNC0001", 900, true), "5", "9.00", "27.00", "5", "price down on Amazon"},
        RowCase{"PriceUp60", Offer("B0SYNC0001", 1600, true), "5", "10.00", "30.00", "5", "change 60 % held back"},
        RowCase{"OutOfStock", Offer("B0SYNC0001", 1300, false), "5", "10.00", "30.00", "0", "out of stock"},
        RowCase{"NoNewOffer", Offer("B0SYNC0001", 0, false), "5", "10.00", "30.00", "0", "out of stock"},
        RowCase{"BackInStock", Offer("B0SYNC0001", 1000, true), "0", "10.00", "30.00", "50", "back in stock"},
        RowCase{"PageFailed", Offer("B0SYNC0001", 0, false, "product page answered HTTP 500"), "5", "10.00", "30.00",
                "5", "page not readable: left unchanged"},
        // A price beyond the market's range is never written, whatever the seller accepts.
        RowCase{"OutOfRange", Offer("B0SYNC0001", 25000, true), "5", "10.00", "750.00", "5",
                "price up on Amazon; SG 250.00 SGD outside the market's range 1.00–200.00: not written"}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST_P(SyncRows, WritesWhatThePageSays) {
  const RowCase& c = GetParam();
  // 10.00 to 250.00 SGD is a rise far beyond the 60 % that is held back elsewhere. Accepting it
  // leaves the market's range as the thing that stops the SG price.
  bool accept = std::string(c.name) == "OutOfRange";
  Synced s = Sync({Listed("1001", "B0SYNC0001", "10.00", "30.00", c.old_stock)}, {c.offer}, accept);
  ASSERT_EQ(s.lines.size(), 1u);
  EXPECT_EQ(s.lines[0].reason, c.reason);
  const salesinfo::Row& row = s.copy.rows()[0];
  EXPECT_EQ(row.prices, (std::vector<std::string>{c.new_sgd, c.new_myr}));
  EXPECT_EQ(row.stock, c.new_stock);
}

// Each row ends in a different counter: 10 % up is changed, 60 % up is held, an unreadable page is
// failed, and a SKU without an offer is one of the others. The failure list carries the page's own
// error text.
TEST(SyncPlan, CountsRowsAndNamesHeldAndFailedProducts) {
  Synced s =
      Sync({Listed("1001", "B0SYNC0001", "10.00", "30.00", "5"), Listed("1002", "B0SYNC0002", "10.00", "30.00", "5"),
            Listed("1003", "B0SYNC0003", "10.00", "30.00", "5"), Listed("1004", "MY-OWN-1", "10.00", "30.00", "5")},
           {Offer("B0SYNC0001", 1100, true), Offer("B0SYNC0002", 1600, true), Offer("B0SYNC0003", 0, false, "boom")});
  EXPECT_EQ(s.totals.rows, 4);
  EXPECT_EQ(s.totals.price_changed, 1);
  EXPECT_EQ(s.totals.held_back, 1);
  EXPECT_EQ(s.totals.failed, 1);
  EXPECT_EQ(s.totals.others, 1);
  EXPECT_EQ(s.totals.held, std::vector<std::string>{"B0SYNC0002: change 60 % held back"});
  EXPECT_EQ(s.totals.failures, std::vector<std::string>{"B0SYNC0003: boom"});
  EXPECT_EQ(s.copy.rows()[3].prices.front(), "10.00");  // not marbek's: left as it is
}

// The variations of one product share its parent SKU's ASIN; Shopee writes it on the first row only.
TEST(SyncPlan, VariationsTakeTheParentSKU) {
  // Only the first row names the ASIN, so the other two can get ¥1,050, or 10.50 SGD, only through
  // the product they share. Stock is still decided row by row: 0 becomes 50, 4 stays.
  std::vector<SalesInfoRow> rows = {{"1001", "Tea", "1", "S", "B0SYNC0005", "", {"10.00", "30.00"}, "0", ""},
                                    {"1001", "Tea", "2", "M", "", "", {"10.00", "30.00"}, "4", ""},
                                    {"1001", "Tea", "3", "L", "", "", {"10.00", "30.00"}, "0", ""}};
  Synced s = Sync(rows, {Offer("B0SYNC0005", 1050, true)});
  ASSERT_EQ(s.lines.size(), 3u);
  for (const auto& row : s.copy.rows()) EXPECT_EQ(row.prices.front(), "10.50");
  EXPECT_EQ(s.copy.rows()[0].stock, "50");
  EXPECT_EQ(s.copy.rows()[1].stock, "4");
  EXPECT_EQ(s.lines[0].reason, "price up on Amazon; back in stock");
}

// Shopee refuses a product whose dearest variation costs more than the file's ratio (7) times
// its cheapest: such new prices are held back in every row of the product.
TEST(SyncPlan, KeepsTheVariationRatio) {
  std::vector<SalesInfoRow> rows = {{"1001", "Set", "1", "1", "", "B0SYNC0007", {"10.00", "30.00"}, "5", ""},
                                    {"1001", "Set", "2", "8", "", "B0SYNC0008", {"68.00", "204.00"}, "5", ""}};
  // The old prices are within the ratio: 68.00 / 10.00 is 6.8. The new ones would be 72.00 /
  // 10.00, or 7.2. The rise itself is only about 6 %, so its size is not what holds it back.
  Synced s = Sync(rows, {Offer("B0SYNC0007", 1000, true), Offer("B0SYNC0008", 7200, true)});
  EXPECT_EQ(s.copy.rows()[1].prices.front(), "68.00");
  EXPECT_EQ(s.lines[1].reason, "variations would differ more than 7×: held back");
  EXPECT_EQ(s.copy.rows()[1].prices.back(), "204.00");
}

// A row whose own price or stock cell is empty, missing or no number costs only itself: it is
// left as downloaded and named, and the next row is synced.
struct CellCase {
  const char* name;
  std::string price, stock;
  std::vector<std::string> drop;
  std::string reason;
};

class SyncUnusableCells : public ::testing::TestWithParam<CellCase> {};

// G7 is the first row's SGD price and J7 its stock. An empty cell and a removed one must give the
// same reason.
INSTANTIATE_TEST_SUITE_P(
    Cells, SyncUnusableCells,
    ::testing::Values(CellCase{"EmptyPrice", "", "5", {}, "price cell empty in the download"},
                      CellCase{"MissingPrice", "10.00", "5", {"G7"}, "price cell empty in the download"},
                      CellCase{"TextPrice", "ask", "5", {}, "price cell \"ask\" is no price"},
                      CellCase{"EmptyStock", "10.00", "", {}, "stock cell empty in the download"},
                      CellCase{"MissingStock", "10.00", "5", {"J7"}, "stock cell empty in the download"},
                      CellCase{"TextStock", "10.00", "many", {}, "stock cell \"many\" is no number"}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST_P(SyncUnusableCells, LeavesTheRowAndSyncsTheRest) {
  const CellCase& c = GetParam();
  // Accepting large changes keeps the hold-back out of this test. The second row is sound, and its
  // 11.00, 33.00 and 50 show that the first did not stop the run.
  Synced s = Sync(
      {Listed("1001", "B0SYNC0001", c.price, "30.00", c.stock), Listed("1002", "B0SYNC0002", "10.00", "30.00", "0")},
      {Offer("B0SYNC0001", 1100, true), Offer("B0SYNC0002", 1100, true)}, true, c.drop);
  ASSERT_EQ(s.lines.size(), 2u);
  EXPECT_EQ(s.lines[0].reason, c.reason + ": left unchanged");
  // A removed cell reads back as empty; in the other cases the original text, even "ask", must
  // survive the save.
  EXPECT_EQ(s.copy.rows()[0].prices,
            (std::vector<std::string>{c.drop == std::vector<std::string>{"G7"} ? "" : c.price, "30.00"}));
  EXPECT_EQ(s.copy.rows()[0].stock, c.drop == std::vector<std::string>{"J7"} ? "" : c.stock);
  EXPECT_EQ(s.totals.failed, 1);
  EXPECT_EQ(s.totals.unusable, std::vector<std::string>{"B0SYNC0001 (variation 10010): " + c.reason});
  EXPECT_EQ(s.copy.rows()[1].prices, (std::vector<std::string>{"11.00", "33.00"}));
  EXPECT_EQ(s.copy.rows()[1].stock, "50");
}

// Seller Centre leaves a market's column empty where the product is not sold there: that cell
// stays empty and the shop's own price is still brought in step.
TEST(SyncPlan, EmptyMarketColumnStaysEmpty) {
  // An empty MY price is only remarked on, whereas an empty price in the shop's own SG column
  // makes the whole row unusable. Hence both counters stay at 0.
  Synced s = Sync({Listed("1001", "B0SYNC0001", "10.00", "", "5")}, {Offer("B0SYNC0001", 1100, true)}, true);
  ASSERT_EQ(s.lines.size(), 1u);
  EXPECT_EQ(s.copy.rows()[0].prices, (std::vector<std::string>{"11.00", ""}));
  EXPECT_EQ(s.lines[0].reason, "price up on Amazon; no MY price in the download: left empty");
  EXPECT_EQ(s.totals.held_back, 0);
  EXPECT_EQ(s.totals.failed, 0);
}

}  // namespace
}  // namespace marbek::testing
