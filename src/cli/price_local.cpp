// price-local: prices every product for the seven Shopee markets without a browser.

#include <ostream>

#include "cli/cli.h"
#include "cli/results.h"
#include "input/csv_reader.h"
#include "model/model.h"
#include "price/engine.h"
#include "price/inputs.h"
#include "store/store.h"
#include "util/error.h"
#include "util/files.h"
#include "util/text.h"

namespace marbek::cli {

namespace {

constexpr size_t kAsinWidth = 14;

// Pads to `width` characters (not bytes), as the columns line up on a terminal.
std::string PadRight(const std::string& text, size_t width) {
  // Counts characters by letting DecodeRune report each one's byte length. "ASIN" at width 14 gets
  // 10 blanks. Text at or over the width comes back uncut, and that test also keeps the unsigned
  // subtraction from wrapping.
  size_t runes = 0;
  for (size_t i = 0, len = 0; i < text.size(); i += len, ++runes) util::DecodeRune(text, i, &len);
  return runes >= width ? text : text + std::string(width - runes, ' ');
}

// Dollar-like currencies show cents; the others are whole units.
std::string PriceCell(const std::string& market, double price) {
  // Written as a negation so that NaN, like zero and negative prices, shows as a dash instead of a
  // number.
  if (!(price > 0)) return fmt::format("  {:>8}", "-");
  // Each cell is two blanks plus at least eight columns, matching the header: 1234.6 becomes
  // "1235" padded to ten columns for TW, and "1234.60" padded to the same ten for a market with
  // cents.
  if (market == "VN" || market == "TW" || market == "TH" || market == "PH") return fmt::format("  {:8.0f}", price);
  return fmt::format("  {:8.2f}", price);
}

void printPriceTable(const std::vector<price::LocalPriceResult>& results, std::ostream& out) {
  if (results.empty()) return;
  std::string text = "\n";
  text += PadRight("ASIN", kAsinWidth);
  for (const char* market : price::kMarkets) text += fmt::format("  {:>8}", market);
  text += "\n";
  // The 10 is the width of one market cell, two blanks and eight columns, so seven markets give a
  // rule of 14 + 70 = 84 characters. Change it together with PriceCell and the header format.
  for (size_t i = 0; i < kAsinWidth + 10 * price::kMarkets.size(); ++i) text += "\u2500";
  text += "\n";
  for (const auto& r : results) {
    text += PadRight(r.ASIN, kAsinWidth);
    for (const char* market : price::kMarkets) text += PriceCell(market, r.PriceFor(market));
    text += "\n";
  }
  out << text;
}

// Stores the results twice: "prices" in the PriceResult form that the other steps load, and
// "prices_local" with the engine's own records. They are written in that order, so a failure on
// the second leaves the first already in place.
void save(const Context& ctx, const std::vector<price::LocalPriceResult>& results) {
  std::vector<model::PriceResult> stored;
  store::Json every_market = store::Json::array();
  for (const auto& r : results) {
    stored.push_back(r.ToPriceResult());
    every_market.push_back(price::ToJson(r));
  }
  try {
    store::Save(ctx.cfg.OutputDir, "prices", model::ListToJson(stored));
    store::Save(ctx.cfg.OutputDir, "prices_local", every_market);
  } catch (const std::exception& e) {
    throw Wrap("saving intermediate data", e);
  }
}

}  // namespace

// A relative fee path belongs beside the configuration file, wherever the command runs.
std::string FeesPath(const Options& opts) { return util::PathBeside(opts.config, opts.fees); }

void runPriceLocal(Context& ctx) {
  RequireInput(ctx);
  std::vector<model::Product> products = input::ReadCSV(ctx.opts.input, ctx.cfg.AmazonBaseURL, *ctx.err);
  *ctx.out << fmt::format("Calculating prices for {} products (local engine, 7 countries)...\n", products.size());
  // Must run before CalculateLocal, which prices from the weights held in the products.
  UsePageWeights(ctx, &products);

  price::PricingOptions options;
  options.TargetProfitRate = ctx.cfg.TargetProfitRate;
  options.DomesticShipping = ctx.cfg.DomesticShipping;
  options.ShippingType = ctx.cfg.ShippingType;
  options.OutputDir = ctx.cfg.OutputDir;
  options.ExchangeRateAPIURL = ctx.cfg.ExchangeRateAPIURL;
  std::vector<price::LocalPriceResult> results = price::CalculateLocal(products, FeesPath(ctx.opts), options, *ctx.err);

  price::WarnMissingFigures(products, *ctx.err);
  // The table is printed before saving, so the prices are still shown when the files can't be
  // written.
  printPriceTable(results, *ctx.out);
  save(ctx, results);
  *ctx.out << fmt::format("\nDone! Calculated {} products \u00d7 7 countries\n", products.size());
  *ctx.out << fmt::format("Results saved to: {}\n", util::ShownPath(store::SavedPath(ctx.cfg.OutputDir, "prices")));
  *ctx.out << fmt::format("Every market's prices and rates: {}\n",
                          util::ShownPath(store::SavedPath(ctx.cfg.OutputDir, "prices_local")));
}

}  // namespace marbek::cli
