#include <ostream>

#include <fmt/format.h>

#include "cli/cli.h"
#include "cli/results.h"
#include "input/csv_reader.h"
#include "price/calculator.h"
#include "price/inputs.h"
#include "store/store.h"
#include "util/error.h"

namespace marbek::cli {

void runPrice(Context& ctx) {
  RequireInput(ctx);
  auto products = input::ReadCSV(ctx.opts.input, ctx.cfg.AmazonBaseURL, *ctx.err);
  *ctx.out << fmt::format("Calculating prices for {} products...\n", products.size());
  if (ctx.cfg.PriceCalcURL.empty()) throw Error("price_calc_url is not set in the configuration");
  UsePageWeights(ctx, &products);
  price::WarnMissingFigures(products, *ctx.out);
  auto results = price::Calculate(products, ctx.cfg, util::SystemClock(), *ctx.out, ctx.progress);
  try {
    store::Save(ctx.cfg.OutputDir, "prices", model::ListToJson(results));
  } catch (const std::exception& e) {
    throw Wrap("saving intermediate data", e);
  }
  size_t priced = 0;
  for (const auto& r : results) priced += r.ShopeePriceSGD > 0 ? 1 : 0;
  *ctx.out << fmt::format("\nDone! Calculated: {}/{}\n", priced, results.size());
}

}  // namespace marbek::cli
