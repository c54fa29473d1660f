/*
 * Prices the products of a CSV through price::Calculate and keeps the results under the run
 * directory. Page weights are merged in first, since the check for missing figures and the
 * calculation both read the products. Two hooks tie the calculation to this run: one answers from
 * the earlier records and counts each hit, the other appends a result to the journal.
 */
#include <ostream>

#include <fmt/format.h>

#include "cli/cli.h"
#include "cli/results.h"
#include "input/csv_reader.h"
#include "price/calculator.h"
#include "price/inputs.h"
#include "store/store.h"
#include "util/error.h"
#include "util/platform.h"

namespace marbek::cli {

namespace {

// A price from the calculator page (price-local records carry no page text) above 0.
bool PricedByCalculator(const model::PriceResult& r) { return r.ShopeePriceSGD > 0 && !r.RawOutput.empty(); }

}  // namespace

void runPrice(Context& ctx) {
  RequireInput(ctx);
  auto products = input::ReadCSV(ctx.opts.input, ctx.cfg.AmazonBaseURL, *ctx.err);
  *ctx.out << fmt::format("Calculating prices for {} products...\n", products.size());
  if (ctx.cfg.PriceCalcURL.empty()) throw Error("price_calc_url is not set in the configuration");
  UsePageWeights(ctx, &products);
  price::WarnMissingFigures(products, *ctx.out);
  util::InterruptScope interrupts;
  store::Earlier<model::PriceResult> earlier;
  // Without --resume the earlier records stay empty, so the reused hook finds nothing and the
  // count stays 0.
  if (ctx.opts.resume) earlier = store::FindEarlier(ctx.cfg.OutputDir, "prices", PricedByCalculator);
  store::Journal journal(ctx.cfg.OutputDir, "prices");
  size_t reused = 0;
  price::ProductHooks hooks;
  hooks.reused = [&](const std::string& asin) -> std::optional<model::PriceResult> {
    auto it = earlier.records.find(asin);
    if (it == earlier.records.end()) return std::nullopt;
    ++reused;
    return it->second;
  };
  hooks.done = [&](const model::PriceResult& r) { journal.Append(model::ToJson(r)); };
  auto results = price::Calculate(products, ctx.cfg, util::SystemClock(), *ctx.out, ctx.progress, hooks);
  try {
    journal.Finish(model::ListToJson(results));
  } catch (const std::exception& e) {
    throw Wrap("saving intermediate data", e);
  }
  // Comes after Finish, so the results gathered before an interrupt are already stored;
  // StopInterrupted throws, which skips the summary below.
  if (util::Interrupted()) StopInterrupted(ctx, results.size(), store::SavedPath(ctx.cfg.OutputDir, "prices"));
  size_t priced = 0;
  for (const auto& r : results) priced += r.ShopeePriceSGD > 0 ? 1 : 0;
  *ctx.out << fmt::format("\nDone! Calculated: {}/{}\n", priced, results.size());
  PrintReused(ctx, earlier.dir, static_cast<int>(reused));
}

}  // namespace marbek::cli
