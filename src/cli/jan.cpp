#include <ostream>

#include <fmt/format.h>

#include "browser/browser.h"
#include "cli/cli.h"
#include "input/csv_reader.h"
#include "scrape/scrape.h"
#include "store/store.h"
#include "util/error.h"

namespace marbek::cli {

void runJAN(Context& ctx) {
  RequireInput(ctx);
  auto products = input::ReadCSV(ctx.opts.input, ctx.cfg.AmazonBaseURL, *ctx.err);
  std::ostream& out = *ctx.out;
  out << fmt::format("Looking up JAN codes for {} products...\n", products.size());
  if (ctx.cfg.JANLookupURL.empty()) throw Error("jan_lookup_url is not set in the configuration");
  std::unique_ptr<browser::BrowserPool> pool;
  try {
    pool = browser::NewBrowserPool(ctx.cfg);
  } catch (const std::exception& e) {
    throw Wrap("starting browser", e);
  }
  util::Clock& clock = util::SystemClock();
  std::vector<model::JANResult> results;
  int found = 0, not_found = 0;
  const size_t n = products.size();
  for (size_t i = 0; i < n; ++i) {
    const std::string& asin = products[i].ASIN;
    out << fmt::format("[{}/{}] {} ... ", i + 1, n, asin);
    std::string code;
    try {
      code = scrape::LookupJANCode(*pool, asin, ctx.cfg, clock);
    } catch (const std::exception& e) {
      out << fmt::format("ERROR: {}\n", e.what());
      results.push_back({asin, ""});
      if (ctx.progress) ctx.progress->Done(i + 1, n, false);
      continue;
    }
    out << (code.empty() ? "not found" : code) << "\n";
    ++(code.empty() ? not_found : found);
    results.push_back({asin, code});
    if (ctx.progress) ctx.progress->Done(i + 1, n, true);
    if (i + 1 < n) clock.Sleep(std::chrono::milliseconds(ctx.cfg.RequestIntervalMS));
  }
  try {
    store::Save(ctx.cfg.OutputDir, "jan", model::ListToJson(results));
  } catch (const std::exception& e) {
    throw Wrap("saving intermediate data", e);
  }
  out << fmt::format("\nDone! Found: {}, Not found: {}\n", found, not_found);
  pool->Close();
}

}  // namespace marbek::cli
