// price-local: prices every product for the seven Shopee markets without a browser.

#include <map>
#include <ostream>

#include "input/csv_reader.h"
#include "model/model.h"
#include "price/engine.h"
#include "price/fees.h"
#include "price/inputs.h"
#include "report/listing.h"
#include "steps/made_from.h"
#include "steps/repeated.h"
#include "steps/results.h"
#include "steps/steps.h"
#include "store/kinds.h"
#include "util/error.h"
#include "util/files.h"
#include "util/text.h"

namespace marbek::steps {

namespace {

constexpr size_t kAsinWidth = 14;

// Pads to `width` characters (not bytes), as the columns line up on a terminal.
std::string PadRight(const std::string& text, size_t width) {
  size_t runes = util::CountRunes(text);
  return runes >= width ? text : text + std::string(width - runes, ' ');
}

// Dollar-like currencies show cents; the others are whole units.
std::string PriceCell(const std::string& market, double price) {
  // Written as a negation so that NaN shows as "-" too, which a test for price <= 0 would let
  // through.
  if (!(price > 0)) return fmt::format("  {:>8}", "-");
  // Both forms fill ten columns, two spaces and eight for the number: 349.6 becomes "350" for TW,
  // and 12.5 becomes "12.50" for SG.
  if (market == "VN" || market == "TW" || market == "TH" || market == "PH") return fmt::format("  {:8.0f}", price);
  return fmt::format("  {:8.2f}", price);
}

// Builds the whole table as one string and writes it at the end. The header and the rows walk
// price::kMarkets in the same order, which keeps each price under its market.
void printPriceTable(const std::vector<price::LocalPriceResult>& results, std::ostream& out) {
  if (results.empty()) return;
  std::string text = "\n";
  text += PadRight("ASIN", kAsinWidth);
  for (const char* market : price::kMarkets) text += fmt::format("  {:>8}", market);
  text += "\n";
  // The rule covers the ASIN column and ten columns for each market: 14 + 10 * 7 = 84 characters
  // for seven markets.
  for (size_t i = 0; i < kAsinWidth + 10 * price::kMarkets.size(); ++i) text += "\u2500";
  text += "\n";
  for (const auto& r : results) {
    text += PadRight(r.ASIN, kAsinWidth);
    for (const char* market : price::kMarkets) text += PriceCell(market, r.PriceFor(market));
    text += "\n";
  }
  out << text;
}

// Prices outside a market's range (its price_min and price_max in the fee file), one line per
// market and bound: Shopee refuses such a listing, and a seller may rather change the profit rate.
void warnPricesOutOfRange(const Context& ctx, const std::vector<price::LocalPriceResult>& results) {
  price::FeeConfig fees;
  try {
    fees = price::LoadFeeConfig(FeesPath(ctx.opts));
  } catch (const std::exception&) {
    return;  // pricing read it a moment ago; it said what was wrong then
  }
  RepeatedWarnings warnings;
  for (const auto& r : results) {
    for (const auto& m : r.Prices) {
      auto it = fees.Countries.find(m.Country);
      // A market that the fee file does not list has no range to compare with, and a price that is
      // not above 0 is no price.
      if (it == fees.Countries.end() || !(m.Price > 0)) continue;
      // Only the two price bounds are copied; the other rules keep their defaults and the listing
      // is empty, as this warning is about prices alone.
      price::ListingRules range;
      range.PriceMin = it->second.Rules.PriceMin;
      range.PriceMax = it->second.Rules.PriceMax;
      for (const auto& refusal : report::CheckMarket(m.Country, range, m.Currency, m.Price, report::Listing{})) {
        // The cause is market and rule without the ASIN, so products that break the same rule in
        // the same market share a line; the full text is for a cause met by one product.
        warnings.Add(fmt::format("{}: {}", m.Country, refusal.rule), r.ASIN,
                     fmt::format("  warning: ASIN {}: {}\n", r.ASIN, refusal.text));
      }
    }
  }
  warnings.Print(*ctx.out);
}

// Each Singapore price is saved with what it was made from.
void save(const Context& ctx, const std::vector<model::Product>& products,
          const std::vector<price::LocalPriceResult>& results) {
  // Hashed once here, as the same fee file goes into the record of each product.
  std::string fees = FeesIdentity(ctx);
  std::map<std::string, const model::Product*> by_asin;
  // emplace keeps the first product when an ASIN occurs twice. The pointers lead into `products`,
  // which must stay unchanged while the map is in use.
  for (const auto& p : products) by_asin.emplace(p.ASIN, &p);
  std::vector<model::PriceResult> stored;
  for (const auto& r : results) {
    model::PriceResult sg = r.ToPriceResult();
    // A result whose ASIN is not among the products is still stored, but without the inputs it was
    // made from.
    if (auto it = by_asin.find(r.ASIN); it != by_asin.end()) {
      sg.Made = PriceInputsOf(ctx, *it->second, model::kByLocalEngine, fees);
      for (const auto& m : r.Prices) {
        // The other markets' rate dates stay out of this record; they are kept in the results
        // saved under kLocalPrices.
        if (m.Country == "SG") sg.Made.Rates = m.RateDate;
      }
    }
    stored.push_back(std::move(sg));
  }
  try {
    // When the first Save throws, the second is not attempted.
    store::Save(ctx.run_dir, store::kPrices, stored);
    store::Save(ctx.run_dir, price::kLocalPrices, results);
  } catch (const std::exception& e) {
    throw Wrap("saving intermediate data", e);
  }
}

}  // namespace

// Lets CheckProfitLeavesRoom judge the configured profit rate against the fee file. It needs no
// products, so it can run before the CSV is read.
void CheckProfitForLocalPricing(const Context& ctx) {
  price::FeeConfig fees;
  try {
    fees = price::LoadFeeConfig(FeesPath(ctx.opts));
  } catch (const std::exception&) {
    // A fee file that fails to load is passed over here; in runPriceLocal, CalculateLocal is given
    // the same path afterwards.
    return;
  }
  price::CheckProfitLeavesRoom(fees, ctx.cfg.TargetProfitRate);
}

void runPriceLocal(Context& ctx) {
  RequireInput(ctx);
  CheckProfitForLocalPricing(ctx);
  std::vector<model::Product> products = input::ReadCSV(ctx.opts.input, ctx.cfg.AmazonBaseURL, *ctx.err);
  *ctx.out << fmt::format("Calculating prices for {} products (local engine, 7 countries)...\n", products.size());
  // Has to come before the pricing: CalculateLocal prices from these products, and save records
  // their WeightG as the weight each price was made from.
  UsePageWeights(ctx, &products);

  price::PricingOptions options;
  options.TargetProfitRate = ctx.cfg.TargetProfitRate;
  options.DomesticShipping = ctx.cfg.DomesticShipping;
  options.ShippingType = ctx.cfg.ShippingType;
  options.RunDir = ctx.run_dir;
  options.ExchangeRateAPIURL = ctx.cfg.ExchangeRateAPIURL;
  std::vector<price::LocalPriceResult> results = price::CalculateLocal(products, FeesPath(ctx.opts), options, *ctx.err);

  price::WarnMissingFigures(products, *ctx.err);
  printPriceTable(results, *ctx.out);
  warnPricesOutOfRange(ctx, results);
  // Comes after the table and the warnings, so the prices have been shown even when saving throws.
  save(ctx, products, results);
  *ctx.out << fmt::format("\nDone! Calculated {} products \u00d7 7 countries\n", products.size());
  *ctx.out << fmt::format("Results saved to: {}\n", util::ShownPath(store::SavedPath(ctx.run_dir, store::kPrices)));
  *ctx.out << fmt::format("Every market's prices and rates: {}\n",
                          util::ShownPath(store::SavedPath(ctx.run_dir, price::kLocalPrices)));
}

}  // namespace marbek::steps
