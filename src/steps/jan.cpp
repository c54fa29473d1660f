/*
 * Looks up a JAN code for each product of the input CSV. runJAN fills a SiteStep with callbacks
 * for reuse, progress lines, the lookup, failures and the closing counts, then gives it to
 * RunSiteLoop together with the products. The callbacks report through the stream they are handed,
 * and the lookup takes its configuration and clock from ctx.
 */
#include <algorithm>
#include <ostream>

#include <fmt/format.h>

#include "input/csv_reader.h"
#include "scrape/scrape.h"
#include "steps/site_loop.h"
#include "steps/steps.h"
#include "util/error.h"

namespace marbek::steps {

namespace {

// A lookup that found no code is tried again by --resume.
bool HasCode(const model::JANResult& r) { return !r.JANCode.empty(); }

}  // namespace

void runJAN(Context& ctx) {
  RequireInput(ctx);
  auto products = input::ReadCSV(ctx.opts.input, ctx.cfg.AmazonBaseURL, *ctx.err);
  *ctx.out << fmt::format("Looking up JAN codes for {} products...\n", products.size());
  // Thrown once the CSV has been read and the heading printed, but before a lookup starts.
  if (ctx.cfg.JANLookupURL.empty()) throw Error("jan_lookup_url is not set in the configuration");
  SiteStep<model::JANResult> step;
  step.kind = store::kJAN;
  step.reusable = HasCode;
  step.announce = [](std::ostream& out, size_t i, size_t n, const std::string& asin) {
    out << fmt::format("[{}/{}] {} ... ", i, n, asin);
  };
  step.visit = [&](browser::BrowserPool* pool, const model::Product& p, Transcript&) {
    return model::JANResult{p.ASIN, scrape::LookupJANCode(*pool, p.ASIN, ctx.cfg, *ctx.clock)};
  };
  step.visited = [](const model::JANResult& r, std::ostream& out) {
    out << (r.JANCode.empty() ? "not found" : r.JANCode) << "\n";
  };
  step.failed = [](const std::string& asin, const std::string& cause, std::ostream& out, std::ostream&) {
    out << fmt::format("ERROR: {}\n", ProductFailure(asin, cause));
    // The empty code makes this record fail HasCode, just as a lookup without a result does;
    // counts.succeeded is what tells the two apart.
    return std::optional<model::JANResult>(model::JANResult{asin, ""});
  };
  // A product whose lookup failed counts as neither.
  step.summary = [](const std::vector<model::JANResult>& records, const LoopCounts& counts) {
    int found = static_cast<int>(std::count_if(records.begin(), records.end(), HasCode));
    // With 7 codes among the records and counts.succeeded at 9, this prints "Found: 7, Not found:
    // 2".
    return fmt::format("\nDone! Found: {}, Not found: {}\n", found, counts.succeeded - found);
  };
  RunSiteLoop(ctx, products, step);
}

}  // namespace marbek::steps
