#include <algorithm>
#include <optional>
#include <ostream>
#include <sstream>

#include <fmt/format.h>

#include "input/csv_reader.h"
#include "price/inputs.h"
#include "scrape/scrape.h"
#include "steps/page_feed.h"
#include "steps/results.h"
#include "steps/site_loop.h"
#include "steps/steps.h"
#include "util/error.h"

namespace marbek::steps {

namespace {

// A price from the calculator page (price-local records carry no page text) above 0.
bool PricedByCalculator(const model::PriceResult& r) { return r.ShopeePriceSGD > 0 && !r.RawOutput.empty(); }

bool Priced(const model::PriceResult& r) { return r.ShopeePriceSGD > 0; }

}  // namespace

void runPrice(Context& ctx) {
  RequireInput(ctx);
  auto products = input::ReadCSV(ctx.opts.input, ctx.cfg.AmazonBaseURL, *ctx.err);
  *ctx.out << fmt::format("Calculating prices for {} products...\n", products.size());
  if (ctx.cfg.PriceCalcURL.empty())
    throw Error(
        "price_calc_url is not set in the configuration: set it in config.yaml, or price from the fee file with "
        "`marbek price-local`");
  SiteStep<model::PriceResult> step;
  // The lines about weights close the step: beside the images step (`run` with
  // parallel_sites) each product waits for its page to be read, so they are known only then.
  PageWeights weights(ctx, products);
  std::vector<model::Product> lacking;  // the products priced without a weight or a cost
  auto weigh = [&](model::Product* p, std::optional<int64_t> read) {
    weights.Apply(p, read);
    if (p->WeightG <= 0 || p->AmazonPriceJPY <= 0) lacking.push_back(*p);
  };
  if (ctx.page_feed == nullptr) {
    for (auto& p : products) weigh(&p, std::nullopt);
  } else {
    step.ready = [&](const model::Product& p) {
      model::Product q = p;
      weigh(&q, ctx.page_feed->WaitFor(p.ASIN));
      return q;
    };
  }
  step.kind = store::kPrices;
  step.reusable = PricedByCalculator;
  step.announce = [](std::ostream& out, size_t i, size_t n, const std::string& asin) {
    out << fmt::format("  [{}/{}] Calculating price for {}...\n", i, n, asin);
  };
  step.visit = [&](browser::BrowserPool* pool, const model::Product& p, Transcript&) {
    // Without its weight or cost the calculator would price a guess; the summary names them.
    if (p.WeightG <= 0 || p.AmazonPriceJPY <= 0) return model::PriceResult{p.ASIN, 0, ""};
    return scrape::CalculatePrice(*pool, ctx.cfg, p, *ctx.clock);
  };
  step.failed = [](const std::string& asin, const std::string& cause, std::ostream& out, std::ostream&) {
    out << fmt::format("  warning: price calculation failed for {}: {}\n", asin, cause);
    return std::optional<model::PriceResult>(model::PriceResult{asin, 0, ""});
  };
  step.summary = [&](const std::vector<model::PriceResult>& records, const LoopCounts&) {
    std::ostringstream weight_lines;
    weight_lines << weights.Counts();
    price::WarnMissingFigures(lacking, weight_lines);
    return weight_lines.str() + fmt::format("\nDone! Calculated: {}/{}\n",
                                            std::count_if(records.begin(), records.end(), Priced), records.size());
  };
  RunSiteLoop(ctx, products, step);
}

}  // namespace marbek::steps
