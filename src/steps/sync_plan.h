#pragma once
// The rules of `sync` apart from its page visits: which rows are marbek's, each row's new price
// and stock with the guard rails, sync.csv, the closing lines, and Shopee's answer (--result).

#include <map>
#include <string>
#include <vector>

#include "model/model.h"
#include "price/engine.h"
#include "price/exchange.h"
#include "price/fees.h"
#include "report/sync_section.h"
#include "salesinfo/salesinfo.h"
#include "steps/context.h"

namespace marbek::steps {

// The ASIN each product row is listed under, one per row of `wb.rows()`: its variation SKU,
// else its product's parent SKU (Shopee writes that on a product's first row only); empty for a
// row whose SKU is not an ASIN.
std::vector<std::string> ListingASINs(const salesinfo::Workbook& wb);

struct SyncPricing {
  std::string shop_market;  // the market of the shop's own price column
  std::string fees_path;
  price::FeeConfig fees;
  price::ExchangeRates rates;
  price::PricingOptions options;
};

// The fee file and today's rates. Throws "loading fee config: ...", "getting exchange rates:
// ...", or "market ID is not in the fee file <path>: add it to price the shop's own column".
SyncPricing LoadSyncPricing(const Context& ctx, const std::string& market);

// A product row of marbek's as sync.csv and the report show it.
using ChangeLine = report::SyncLine;

struct SyncTotals {
  int rows = 0;
  int price_changed = 0;  // rows whose price cells were rewritten
  int stock_changed = 0;
  int held_back = 0;                  // rows with a price change not written
  int failed = 0;                     // rows whose page or own cells could not be read
  int others = 0;                     // rows that are not marbek's
  std::vector<std::string> failures;  // "<ASIN>: <cause>", once per product
  std::vector<std::string> held;      // "<ASIN>: <reason>", once per product
  std::vector<std::string>
      unusable;  // "<ASIN> (variation <id>): <cause>": rows whose own price or stock cell is unusable
};

struct PlanInput {
  salesinfo::Workbook* wb = nullptr;
  const std::map<std::string, model::PageOffer>* offers = nullptr;
  const std::map<std::string, model::Product>* products = nullptr;  // priced products, by ASIN
  const SyncPricing* pricing = nullptr;
  int64_t max_change_percent = 30;
  bool accept_large_changes = false;
};

// Decides each row's new price and stock, rewrites the cells that change in `in.wb` and returns
// a line per row of marbek's.
std::vector<ChangeLine> PlanAndApply(const PlanInput& in, SyncTotals* totals);

// sync.csv: UTF-8 with a byte-order mark, one line per row of marbek's. Throws
// "writing sync.csv: ...".
void WriteSyncCSV(const std::string& path, const std::string& shop_market, const std::vector<ChangeLine>& lines);

// report.html of the run: the counts and every row with a reason. Returns why it could not be
// written, or empty text.
std::string WriteSyncReport(const Context& ctx, const SyncTotals& totals, const std::vector<std::string>& written,
                            const std::vector<ChangeLine>& lines, const std::string& shop_market);

// The closing lines: the counts, the products held back or failed, each workbook to upload, and
// the report (or why it could not be written).
void PrintSyncClosing(const Context& ctx, const SyncTotals& totals, const std::vector<std::string>& written,
                      const std::string& csv, const std::string& report_error);

// `sync --result`: names the products Shopee refused with its reasons and writes a retry
// workbook of just those rows.
void runSyncResult(Context& ctx);

}  // namespace marbek::steps
