// sync's own work for a shop of 5,000 listed products (split over 3 variations each for one in
// ten): reading the Sales Info download, deciding and pricing every row, writing the copy,
// sync.csv and report.html. The page visits are left out: they are paced as every site step.
// Run a Release build:
//   build/sync_bench [products]
#include <chrono>
#include <cstdio>
#include <map>
#include <string>

#include "../tests/support/salesinfo_fixture.h"
#include "report/sync_section.h"
#include "salesinfo/salesinfo.h"
#include "steps/sync_plan.h"
#include "util/files.h"

namespace {

using marbek::testing::SalesInfoRow;

// Builds one row per variation, in product order. With 5000 products, 500 of them get three rows
// and 4500 get one, 6000 rows in all. Rows of one product share its id and name, but only the
// first carries the ASIN; the later ones leave it empty.
std::vector<SalesInfoRow> Shop(int products) {
  std::vector<SalesInfoRow> rows;
  for (int i = 0; i < products; ++i) {
    // The LL suffix matters because the id is too large for a 32-bit int. The ASIN must be built
    // exactly as in main, where it is the key of the offers and products: i = 7 gives B010000007
    // in both places.
    std::string id = std::to_string(50000000000LL + i), asin = "B0" + std::to_string(10000000 + i);
    int variations = i % 10 == 0 ? 3 : 1;
    for (int v = 0; v < variations; ++v) {
      rows.push_back({id,
                      "Organic Green Tea Powder " + std::to_string(i),
                      id + std::to_string(v),
                      v ? "M" : "",
                      v == 0 ? asin : "",
                      "",
                      {"12.30", "36.90", "12.30"},
                      i % 7 ? "20" : "0",
                      ""});
    }
  }
  return rows;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace marbek;
  const int products = argc > 1 ? std::atoi(argv[1]) : 5000;
  std::string bytes = testing::SalesInfoBytes(testing::SalesInfoLayout{true, {"MY", "SG"}}, Shop(products));
  std::string dir = util::TempDir();
  std::string in = dir + "/marbek-sync-bench.xlsx", out = dir + "/marbek-sync-bench_synced.xlsx";
  util::WriteFile(in, bytes);

  steps::SyncPricing pricing;
  // Each market in the workbook layout, and the shop's own, needs its entry here, and each
  // currency named needs a rate below.
  pricing.shop_market = "VN";
  pricing.fees.Countries["VN"].Currency = "VND";
  pricing.fees.Countries["VN"].CommissionRate = 0.1;
  pricing.fees.Countries["VN"].SLSShipping = {{500, 20000}, {2000, 40000}};
  pricing.fees.Countries["MY"].Currency = "MYR";
  pricing.fees.Countries["MY"].CommissionRate = 0.1;
  pricing.fees.Countries["SG"].Currency = "SGD";
  pricing.fees.Countries["SG"].CommissionRate = 0.1;
  pricing.rates.Rates = {{"VND", 170}, {"MYR", 0.03}, {"SGD", 0.009}};
  pricing.options.TargetProfitRate = 20;
  std::map<std::string, model::PageOffer> offers;
  std::map<std::string, model::Product> priced;
  for (int i = 0; i < products; ++i) {
    std::string asin = "B0" + std::to_string(10000000 + i);
    // The remainders mix ordinary and special offers at fixed places: every 13th product has the
    // flag false and every 101st carries an error text. Product 0 is both. Prices cycle from 1000
    // to 1899.
    offers[asin] = model::PageOffer{asin, 1000 + i % 900, i % 13 != 0, 300, i % 101 ? "" : "status 500"};
    model::Product p;
    // Takes the price back from the offer just stored, so the page and the priced product agree
    // for each ASIN.
    p.ASIN = asin, p.AmazonPriceJPY = offers[asin].PriceJPY, p.WeightG = 300;
    priced[asin] = p;
  }

  auto start = std::chrono::steady_clock::now();
  auto wb = salesinfo::Workbook::Open(in);
  auto read = std::chrono::steady_clock::now();
  steps::SyncTotals totals;
  // The plan holds pointers, so the workbook, both maps and the pricing must outlive the call
  // below. Planning comes before Save because the copy is written from this same workbook object.
  steps::PlanInput plan{&wb, &offers, &priced, &pricing, 30, true};  // every change written
  auto lines = steps::PlanAndApply(plan, &totals);
  auto planned = std::chrono::steady_clock::now();
  wb.Save(out);
  steps::WriteSyncCSV(dir + "/marbek-sync-bench.csv", "VN", lines);
  report::SyncPage page{dir, "VN", {}, {"marbek-sync-bench_synced.xlsx"}, lines};
  report::WriteSyncHTML(page, dir + "/marbek-sync-bench.html");
  auto end = std::chrono::steady_clock::now();
  auto ms = [](auto a, auto b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
  // Neighbouring stages share a time stamp, so read, plan and write add up to the total with no
  // gap. Making the input and removing the files fall outside it.
  std::printf(
      "sync: %d products, %d rows (%.1f MB workbook): read %.0f ms, plan %.0f ms, write (copy, csv, report) %.0f ms, "
      "total %.0f ms "
      "(%d price changes, %d stock changes)\n",
      products, totals.rows, bytes.size() / 1e6, ms(start, read), ms(read, planned), ms(planned, end), ms(start, end),
      totals.price_changed, totals.stock_changed);
  util::RemoveFile(in);
  util::RemoveFile(out);
  util::RemoveFile(dir + "/marbek-sync-bench.csv");
  util::RemoveFile(dir + "/marbek-sync-bench.html");
  return 0;
}
