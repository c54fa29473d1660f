#include <algorithm>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>

#include <fmt/format.h>

#include "input/csv_reader.h"
#include "price/inputs.h"
#include "scrape/scrape.h"
#include "steps/made_from.h"
#include "steps/page_feed.h"
#include "steps/results.h"
#include "steps/site_loop.h"
#include "steps/steps.h"
#include "util/error.h"

namespace marbek::steps {

namespace {

// A price from the calculator page (price-local records carry no page text) above 0.
bool PricedByCalculator(const model::PriceResult& r) { return r.ShopeePriceSGD > 0 && !r.RawOutput.empty(); }

// "  not reused: 3 products whose earlier price was made from another cost, weight, profit rate or
// shipping (priced again)\n"; empty when there are none.
std::string NotReused(size_t n) {
  if (n == 0) return "";
  return fmt::format(
      "  not reused: {} products whose earlier price was made from another cost, weight, profit rate or shipping "
      "(priced again)\n",
      n);
}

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
  auto weigh = [&](model::Product* p, std::optional<int64_t> read, bool this_run) {
    weights.Apply(p, read, this_run);
    if (p->WeightG <= 0 || p->AmazonPriceJPY <= 0) lacking.push_back(*p);
  };
  if (ctx.page_feed == nullptr) {
    for (auto& p : products) weigh(&p, std::nullopt, false);
  } else {
    step.ready = [&](const model::Product& p) {
      model::Product q = p;
      weigh(&q, ctx.page_feed->WaitFor(p.ASIN), true);
      return q;
    };
  }
  step.kind = store::kPrices;
  step.reusable = PricedByCalculator;
  // --resume carries over only a price made from the product's current inputs.
  size_t not_reused = 0;
  step.carry = [&](const store::Earlier<model::PriceResult>& earlier,
                   const model::Product& p) -> std::optional<model::PriceResult> {
    auto it = earlier.records.find(p.ASIN);
    if (it == earlier.records.end()) return std::nullopt;
    if (SameInputs(it->second.Made, PriceInputsOf(ctx, p, model::kByCalculator, ""))) return it->second;
    ++not_reused;
    return std::nullopt;
  };
  step.announce = [](std::ostream& out, size_t i, size_t n, const std::string& asin) {
    out << fmt::format("  [{}/{}] Calculating price for {}...\n", i, n, asin);
  };
  std::map<std::string, model::PriceInputs> tried;  // what each product was priced from
  step.visit = [&](browser::BrowserPool* pool, const model::Product& p, Transcript&) {
    tried[p.ASIN] = PriceInputsOf(ctx, p, model::kByCalculator, "");
    // Without its weight or cost the calculator would price a guess; the summary names them.
    if (p.WeightG <= 0 || p.AmazonPriceJPY <= 0) return model::PriceResult{p.ASIN, 0, "", tried[p.ASIN]};
    model::PriceResult r = scrape::CalculatePrice(*pool, ctx.cfg, p, *ctx.clock);
    r.Made = tried[p.ASIN];
    return r;
  };
  // A failed price is kept as a result: it hides the earlier prices made for the product.
  step.failed = [&](const std::string& asin, const std::string& cause, std::ostream& out, std::ostream&) {
    out << fmt::format("  warning: price calculation failed for {}: {}\n", asin, cause);
    return std::optional<model::PriceResult>(model::PriceResult{asin, 0, "", tried[asin]});
  };
  step.summary = [&](const std::vector<model::PriceResult>& records, const LoopCounts&) {
    std::ostringstream weight_lines;
    weight_lines << weights.Counts();
    price::WarnMissingFigures(lacking, weight_lines);
    return weight_lines.str() + NotReused(not_reused) +
           fmt::format("\nDone! Calculated: {}/{}\n", std::count_if(records.begin(), records.end(), Priced),
                       records.size());
  };
  RunSiteLoop(ctx, products, step);
}

}  // namespace marbek::steps
