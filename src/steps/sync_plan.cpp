/*
 * Brings the price and stock cells of a Shopee workbook in step with Amazon offers read
 * beforehand, then reports what changed. Planning is kept apart from writing: PlanAndApply takes
 * the rows of one product at a time, has PlanRow fill a RowPlan for each, lets KeepVariationRatio
 * drop prices that clash between them, and only then has Apply change cells and return a
 * ChangeLine. The guards work by clearing new_text, so an empty one means the old price stays.
 * LoadSyncPricing supplies the pricing data the plan needs; the CSV, the report and the closing
 * lines are made from the ChangeLines and SyncTotals afterwards.
 */
#include "steps/sync_plan.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ostream>
#include <set>

#include <fmt/format.h>

#include "input/csv.h"
#include "output/output.h"
#include "report/report.h"
#include "util/error.h"
#include "util/files.h"
#include "util/os.h"
#include "util/platform.h"
#include "util/text.h"

namespace marbek::steps {

namespace {

// Currencies that Shopee prices in whole units.
bool WholeUnits(const std::string& currency) {
  static const std::set<std::string> kWhole = {"IDR", "VND", "TWD", "THB", "PHP", "JPY", "KRW", "CLP", "COP"};
  return kWhole.count(currency) > 0;
}

// A price as Shopee writes it in the workbook: "105000", "77.24".
std::string PriceText(double price, const std::string& currency) {
  // Up to whole units, past the cent that the engine's own rounding up may add to a whole amount.
  if (WholeUnits(currency)) return fmt::format("{:.0f}", std::ceil(price - 0.011));
  // Up to the next cent: 77.231 gives 7723.1, then 7724, so "77.24". The tiny deduction keeps
  // binary noise such as 7724.0000000001 from becoming 7725.
  return fmt::format("{:.2f}", std::ceil(price * 100 - 1e-6) / 100);
}

// A cell's number; 0 for an empty or unreadable cell.
double Number(const std::string& text) {
  // Thousands commas go first, since strtod would stop at them: "105,000" reads as 105000.
  std::string plain = util::ReplaceAll(util::TrimSpace(text), ",", "");
  char* end = nullptr;
  double v = std::strtod(plain.c_str(), &end);
  // The whole text must be a number: "12 pcs" gives 0, not 12. The isfinite test is needed because
  // strtod also accepts "inf" and "nan".
  return end != plain.c_str() && *end == '\0' && std::isfinite(v) ? v : 0;
}

// What one row's price column gets.
struct ColumnPlan {
  // Never left empty by PlanRow as long as the shop's market is known: a column that names no
  // market takes that one.
  std::string market;
  std::string old_text, new_text;  // new_text empty: nothing to write
  double change = 0;               // percent against the old price; infinite when there was none
  // PlanPrice or KeepVariationRatio sets this, in both cases with new_text empty; Apply turns it
  // into a reason and counts the row as held back.
  std::string held;                // why no new price could be written
};

// What PlanRow decides for one row. Nothing in it touches the workbook until Apply runs, so later
// guards can still take a price back.
struct RowPlan {
  size_t row = 0;  // index in wb.rows()
  std::vector<ColumnPlan> columns;
  std::string new_stock;  // empty: unchanged
  std::vector<std::string> reasons;
  // Set by HoldLargeChanges for the row as a whole; a single column that is held carries its own
  // text in ColumnPlan::held instead.
  bool held_back = false;  // a new price was not written
  std::string unusable;    // why the row's own cells cannot be synced; empty when they can
};

// Why a row's shop price or stock cell cannot be brought in step, or empty text: such a row is
// left as downloaded. Seller Centre writes both on every row; a cell edited by hand may not.
std::string UnusableCells(const salesinfo::Row& row) {
  // Only the first price column is required to hold a price; the others may be empty, which
  // PlanPrice takes as not sold in that market.
  const std::string& price = row.prices.front();
  if (util::TrimSpace(price).empty()) return "price cell empty in the download";
  if (!(Number(price) > 0)) return fmt::format("price cell \"{}\" is no price", price);
  if (util::TrimSpace(row.stock).empty()) return "stock cell empty in the download";
  if (!util::ParseInt(util::TrimSpace(row.stock))) return fmt::format("stock cell \"{}\" is no number", row.stock);
  return "";
}

// Keeps the order in which reasons arise and drops repeats, so two columns with the same message
// give it once.
void AddReason(RowPlan* plan, const std::string& reason) {
  if (std::find(plan->reasons.begin(), plan->reasons.end(), reason) == plan->reasons.end())
    plan->reasons.push_back(reason);
}

// The new price of one column for a product in stock, or the reason it is not written.
void PlanPrice(const PlanInput& in, const model::Product& product, ColumnPlan* c) {
  const SyncPricing& p = *in.pricing;
  // A market's column is empty where the product is not sold in that market: it stays so.
  if (util::TrimSpace(c->old_text).empty()) return;
  // LoadSyncPricing insists only on the shop's own market, so another market's column can lack
  // fees; that holds this column and leaves the others to be priced.
  auto fees = p.fees.Countries.find(c->market);
  if (fees == p.fees.Countries.end()) {
    c->held = fmt::format("no price for {}: market not in the fee file", c->market);
    return;
  }
  price::LocalCountryPrice priced = price::calcCountryPrice(c->market, fees->second, p.rates, product, p.options);
  const price::ListingRules& rules = fees->second.Rules;
  std::string currency = fees->second.Currency;
  // Written as a negation so that NaN is refused along with zero and negative prices.
  if (!(priced.Price > 0)) {
    c->held = fmt::format("no price for {}: the fees and profit leave none", c->market);
    return;
  }
  std::string text = PriceText(priced.Price, currency);
  // The limits are tested against the rounded price, the one that would land in the cell, since
  // rounding up can carry a price past the maximum. A limit of 0 means there is none.
  double value = Number(text);
  if ((rules.PriceMin > 0 && value < rules.PriceMin) || (rules.PriceMax > 0 && value > rules.PriceMax)) {
    c->held = fmt::format("{} {} {} outside the market's range {}–{}: not written", c->market, text, currency,
                          PriceText(rules.PriceMin, currency), PriceText(rules.PriceMax, currency));
    return;
  }
  if (text == c->old_text) return;
  double old = Number(c->old_text);
  // From 100000 to 105000 is 5 percent. An old cell that is filled but not readable as a positive
  // number gives infinity, which no finite limit lets through.
  c->change = old > 0 ? (value - old) / old * 100 : INFINITY;
  c->new_text = text;
}

// A row whose largest price change is beyond the limit keeps all its old prices, so that its
// columns never disagree; the seller confirms it with --accept-large-changes.
void HoldLargeChanges(const PlanInput& in, RowPlan* plan) {
  double largest = 0;
  for (const auto& c : plan->columns) {
    // Compares sizes but keeps the sign, so -40 wins over 35 and the reason shows the direction.
    // Columns without a new price do not count.
    if (!c.new_text.empty() && !(std::fabs(c.change) <= std::fabs(largest))) largest = c.change;
  }
  // The limit itself is still allowed: with 30, a change of 30 percent is written and one of 31 is
  // held.
  if (!(std::fabs(largest) > static_cast<double>(in.max_change_percent)) || in.accept_large_changes) return;
  for (auto& c : plan->columns) c.new_text.clear();
  plan->held_back = true;
  AddReason(plan, std::isfinite(largest) ? fmt::format("change {:.0f} % held back", largest)
                                         : std::string("change from no price held back"));
}

// Decides one row without writing it. The checks run from the row's own cells to the page, the
// stock and last the price, and each early return leaves the later parts unchanged.
RowPlan PlanRow(const PlanInput& in, size_t index, const std::string& asin) {
  const salesinfo::Row& row = in.wb->rows()[index];
  RowPlan plan;
  plan.row = index;
  const auto& columns = in.wb->price_columns();
  // Filled before any early return, because KeepVariationRatio and Apply index the columns of
  // every plan, including those of rows left unchanged. Each row must have a price for each price
  // column.
  for (size_t k = 0; k < columns.size(); ++k) {
    std::string market = columns[k].market.empty() ? in.pricing->shop_market : columns[k].market;
    plan.columns.push_back({market, row.prices[k], "", 0, ""});
  }
  plan.unusable = UnusableCells(row);
  if (!plan.unusable.empty()) {
    AddReason(&plan, plan.unusable + ": left unchanged");
    return plan;
  }
  auto offer = in.offers->find(asin);
  if (offer == in.offers->end() || !offer->second.Error.empty()) {
    AddReason(&plan, "page not readable: left unchanged");
    return plan;
  }
  int64_t old_stock = static_cast<int64_t>(Number(row.stock));
  // A product that cannot be bought gets stock 0 and keeps its prices. The reason is given even
  // when the cell already says "0" and nothing is written.
  if (offer->second.PriceJPY <= 0 || !offer->second.InStock) {
    if (row.stock != "0") plan.new_stock = "0";
    AddReason(&plan, "out of stock");
    return plan;
  }
  auto product = in.products->find(asin);
  // Only an empty shelf is refilled; a positive stock stays as the seller set it. ListedStock is
  // asked with a bare product marked as read and in stock, so the figure does not depend on
  // product data. This comes before the price checks, so a row without a weight can still return
  // to sale.
  if (old_stock <= 0) {
    model::Product listed;
    listed.PageRead = listed.InStock = true;
    plan.new_stock = std::to_string(output::ListedStock(listed));
    AddReason(&plan, "back in stock");
  }
  if (product == in.products->end()) return plan;
  if (product->second.WeightG <= 0) {
    AddReason(&plan, "no weight on the page, in earlier results or in --products: price left unchanged");
    return plan;
  }
  for (auto& c : plan.columns) {
    PlanPrice(in, product->second, &c);
    if (util::TrimSpace(c.old_text).empty())
      AddReason(&plan, fmt::format("no {} price in the download: left empty", c.market));
  }
  // Has to follow the loop, as it compares the changes of all columns before deciding on any.
  HoldLargeChanges(in, &plan);
  return plan;
}

// Shopee refuses a product whose dearest variation costs more than `ratio` times its cheapest:
// a column whose new prices would break that keeps its old prices in every row of the product.
void KeepVariationRatio(std::vector<RowPlan>* group, double ratio) {
  // One row has nothing to differ from; this also keeps front() below from being called on an
  // empty group.
  if (group->size() < 2) return;
  for (size_t k = 0; k < group->front().columns.size(); ++k) {
    double lo = INFINITY, hi = 0;
    bool changed = false;
    for (const auto& plan : *group) {
      const ColumnPlan& c = plan.columns[k];
      // Compares the prices as they would stand after the sync: the new one where there is one,
      // else the old. Prices held by PlanRow therefore count at their old value.
      double v = Number(c.new_text.empty() ? c.old_text : c.new_text);
      changed = changed || !c.new_text.empty();
      if (v <= 0) continue;
      lo = std::min(lo, v), hi = std::max(hi, v);
    }
    // With a ratio of 5, prices of 20 and 110 are held since 110 is above 100, while 20 and 100
    // pass. A column without a new price is skipped, even if its old prices are already too far
    // apart. When no price is readable, lo is infinite and the test fails.
    if (!changed || !(hi > ratio * lo)) continue;
    for (auto& plan : *group) {
      ColumnPlan& c = plan.columns[k];
      if (c.new_text.empty()) continue;
      c.new_text.clear();
      c.held = fmt::format("variations would differ more than {}\u00d7: held back", ratio);
    }
  }
}

// Carries out one plan: writes the changed cells, raises the totals and describes the row. A row
// left unchanged gets a line too, with equal old and new values.
ChangeLine Apply(const PlanInput& in, const RowPlan& plan, const std::string& asin, SyncTotals* totals) {
  const salesinfo::Row& row = in.wb->rows()[plan.row];
  const auto& columns = in.wb->price_columns();
  ChangeLine line{"", asin, row.product_id, row.variation_id, {}, row.stock, row.stock, ""};
  std::vector<std::string> reasons = plan.reasons;
  bool price_changed = false, held = plan.held_back;
  for (size_t k = 0; k < plan.columns.size(); ++k) {
    const ColumnPlan& c = plan.columns[k];
    line.prices[c.market] = {c.old_text, c.new_text.empty() ? c.old_text : c.new_text};
    if (!c.new_text.empty()) {
      in.wb->SetText(row.number, columns[k].column, c.new_text);
      price_changed = true;
    }
    // A row can count both as changed and as held back when one column is written and another is
    // not; each total still rises by at most one per row.
    if (!c.held.empty()) {
      held = true;
      if (std::find(reasons.begin(), reasons.end(), c.held) == reasons.end()) reasons.push_back(c.held);
    }
  }
  if (price_changed) {
    auto first =
        std::find_if(plan.columns.begin(), plan.columns.end(), [](const ColumnPlan& c) { return !c.new_text.empty(); });
    // The first column with a new price decides the wording for the whole row, and it goes in
    // front of the reasons gathered while planning.
    bool up = Number(first->new_text) > Number(first->old_text);
    reasons.insert(reasons.begin(), up ? "price up on Amazon" : "price down on Amazon");
  }
  if (!plan.new_stock.empty() && plan.new_stock != row.stock) {
    in.wb->SetText(row.number, in.wb->stock_column(), plan.new_stock);
    line.new_stock = plan.new_stock;
    ++totals->stock_changed;
  }
  if (price_changed) ++totals->price_changed;
  if (held) ++totals->held_back;
  for (const auto& r : reasons) line.reason += (line.reason.empty() ? "" : "; ") + r;
  return line;
}

}  // namespace

std::vector<std::string> ListingASINs(const salesinfo::Workbook& wb) {
  std::vector<std::string> asins;
  std::string product, parent;
  for (const auto& row : wb.rows()) {
    // Starting a new product takes its parent SKU even when empty, so the previous product's SKU
    // cannot carry over. Rows of one product must be adjacent for this to work.
    if (row.product_id != product) product = row.product_id, parent = row.parent_sku;
    if (!row.parent_sku.empty()) parent = row.parent_sku;
    // The variation SKU wins over the parent's. If it is filled but is no ASIN, the row counts as
    // not marbek's, with no fallback to the parent.
    std::string sku(util::TrimSpace(row.variation_sku.empty() ? parent : row.variation_sku));
    asins.push_back(salesinfo::IsASIN(sku) ? sku : "");
  }
  return asins;
}

SyncPricing LoadSyncPricing(const Context& ctx, const std::string& market) {
  SyncPricing p;
  p.shop_market = market;
  p.fees_path = FeesPath(ctx.opts);
  try {
    p.fees = price::LoadFeeConfig(p.fees_path);
  } catch (const std::exception& e) {
    throw Wrap("loading fee config", e);
  }
  // Checked before the rates are fetched, so a missing market is reported without that work.
  if (!p.fees.Countries.count(market))
    throw Error(fmt::format("market {} is not in the fee file {}: add it to price the shop's own column", market,
                            util::ShownPath(p.fees_path)));
  try {
    p.rates = price::GetExchangeRates(ctx.run_dir, ctx.cfg.ExchangeRateAPIURL, *ctx.err);
  } catch (const std::exception& e) {
    throw Wrap("getting exchange rates", e);
  }
  p.options.TargetProfitRate = ctx.cfg.TargetProfitRate;
  p.options.DomesticShipping = ctx.cfg.DomesticShipping;
  p.options.ShippingType = ctx.cfg.ShippingType;
  p.options.RunDir = ctx.run_dir;
  p.options.ExchangeRateAPIURL = ctx.cfg.ExchangeRateAPIURL;
  return p;
}

std::vector<ChangeLine> PlanAndApply(const PlanInput& in, SyncTotals* totals) {
  std::vector<std::string> asins = ListingASINs(*in.wb);
  const auto& rows = in.wb->rows();
  double ratio = in.wb->VariationRatio();
  if (ratio <= 0) ratio = 5;  // the stricter of Shopee's two rules when the file states none
  std::vector<ChangeLine> lines;
  std::set<std::string> named_failed, named_held;
  // The totals are added to, not reset, so one SyncTotals can gather several workbooks.
  totals->rows += static_cast<int>(rows.size());
  // No step in the loop header: i jumps to the end of the product at the bottom. The inner loop
  // passes at least row i itself, so it always moves on.
  for (size_t i = 0; i < rows.size();) {
    size_t end = i;
    while (end < rows.size() && rows[end].product_id == rows[i].product_id) ++end;
    std::vector<RowPlan> group;
    for (size_t j = i; j < end; ++j) {
      if (asins[j].empty()) {
        ++totals->others;
        continue;
      }
      group.push_back(PlanRow(in, j, asins[j]));
    }
    // Needs the plans of all the product's rows, and must come before the first Apply, because a
    // price already written could not be held any more.
    KeepVariationRatio(&group, ratio);
    for (const auto& plan : group) {
      const std::string& asin = asins[plan.row];
      // Apply adds one to held_back if it held something, so comparing before and after tells
      // whether this row was held.
      int held_before = totals->held_back;
      lines.push_back(Apply(in, plan, asin, totals));
      const ChangeLine& line = lines.back();
      auto offer = in.offers->find(asin);
      if (!plan.unusable.empty()) {
        ++totals->failed;
        totals->unusable.push_back(
            fmt::format("{} (variation {}): {}", asin, in.wb->rows()[plan.row].variation_id, plan.unusable));
      } else if (offer == in.offers->end() || !offer->second.Error.empty()) {
        ++totals->failed;
        // failed counts rows while failures names products: three variations under one unreadable
        // ASIN add three to the count and one entry to the list.
        if (named_failed.insert(asin).second)
          totals->failures.push_back(
              fmt::format("{}: {}", asin, offer == in.offers->end() ? "not read" : offer->second.Error));
      } else if (totals->held_back > held_before && named_held.insert(asin).second) {
        totals->held.push_back(fmt::format("{}: {}", asin, line.reason));
      }
    }
    i = end;
  }
  return lines;
}

void WriteSyncCSV(const std::string& path, const std::string& shop_market, const std::vector<ChangeLine>& lines) {
  // The shop's own market comes first and the others follow as they turn up, so the header covers
  // each market found in any line.
  std::vector<std::string> markets = {shop_market};
  for (const auto& line : lines) {
    for (const auto& [market, _] : line.prices) {
      if (std::find(markets.begin(), markets.end(), market) == markets.end()) markets.push_back(market);
    }
  }
  input::Record head = {"asin", "product_id", "variation_id"};
  for (const auto& m : markets) head.push_back("old_price_" + m), head.push_back("new_price_" + m);
  for (const char* name : {"old_stock", "new_stock", "reason", "workbook"}) head.push_back(name);
  std::string csv = "\xEF\xBB\xBF" + input::FormatCSVRecord(head);
  for (const auto& line : lines) {
    input::Record r = {line.asin, line.product_id, line.variation_id};
    // Walks the markets in the header's order and writes blanks for a market the line lacks;
    // otherwise later cells would slide under the wrong heading.
    for (const auto& m : markets) {
      auto it = line.prices.find(m);
      r.push_back(it == line.prices.end() ? "" : it->second.first);
      r.push_back(it == line.prices.end() ? "" : it->second.second);
    }
    for (const std::string* v : {&line.old_stock, &line.new_stock, &line.reason, &line.file}) r.push_back(*v);
    csv += input::FormatCSVRecord(r);
  }
  try {
    util::WriteFile(path, csv);
  } catch (const std::exception& e) {
    throw Wrap("writing sync.csv", e);
  }
}

std::string WriteSyncReport(const Context& ctx, const SyncTotals& t, const std::vector<std::string>& written,
                            const std::vector<ChangeLine>& lines, const std::string& shop_market) {
  report::SyncPage page;
  page.run_dir = ctx.run_dir;
  page.shop_market = shop_market;
  // Filled by position, so the order here has to follow the members of the report's counts.
  page.counts = {t.rows, t.price_changed, t.stock_changed, t.held_back, t.failed, t.others};
  for (const auto& path : written) page.uploads.push_back(util::PathText(util::FsPath(path).filename()));
  page.lines = lines;
  std::vector<std::string> kept;
  util::os::Current().ListNames(util::JoinPath(ctx.run_dir, "evidence"), &kept);
  page.evidence.insert(kept.begin(), kept.end());
  try {
    report::WriteSyncHTML(page, util::JoinPath(ctx.run_dir, report::kFileName));
  } catch (const std::exception& e) {
    // Returned instead of thrown, so that a failed report ends as a warning in PrintSyncClosing
    // and the upload instructions are still printed.
    return e.what();
  }
  return "";
}

void PrintSyncClosing(const Context& ctx, const SyncTotals& t, const std::vector<std::string>& written,
                      const std::string& csv, const std::string& report_error) {
  std::ostream& out = *ctx.out;
  for (const auto& f : t.failures) out << fmt::format("  page not readable, left unchanged: {}\n", f);
  for (const auto& u : t.unusable) out << fmt::format("  left unchanged: {}\n", u);
  for (const auto& h : t.held) out << fmt::format("  held back: {}\n", h);
  if (!t.held.empty()) out << "  (check these on Amazon; sync again with --accept-large-changes to write them)\n";
  out << fmt::format("\nDone! {} rows: price changed {}, stock changed {}, held back {}, failed {}, not marbek's {}\n",
                     t.rows, t.price_changed, t.stock_changed, t.held_back, t.failed, t.others);
  for (const auto& path : written)
    out << fmt::format("Upload in Seller Centre (Mass Update): {}\n", util::ShownPath(path));
  out << fmt::format("Every change and its reason: {}\n", util::ShownPath(csv));
  std::string report = util::JoinPath(ctx.run_dir, report::kFileName);
  // Expects the text returned by WriteSyncReport; empty means the report was saved.
  if (report_error.empty()) {
    out << fmt::format("Report saved: {}\n", util::ShownPath(report));
  } else {
    out << fmt::format("  warning: could not write {}: {}\n", report::kFileName, report_error);
  }
}

}  // namespace marbek::steps
