/*
 * Looks up a JAN code for each CSV product through the browser pool and keeps the answers as the
 * "jan" result list. runJAN goes through the products in order, taking a code from an earlier run
 * under --resume and otherwise asking the lookup site, with a pause after a completed lookup. An
 * interrupt ends the loop early, but the records gathered so far are still finished before the run
 * stops.
 */
#include <ostream>

#include <fmt/format.h>

#include "browser/browser.h"
#include "cli/cli.h"
#include "cli/results.h"
#include "input/csv_reader.h"
#include "scrape/scrape.h"
#include "store/store.h"
#include "util/error.h"
#include "util/platform.h"

namespace marbek::cli {

namespace {

// A lookup that found no code is tried again by --resume.
bool HasCode(const model::JANResult& r) { return !r.JANCode.empty(); }

}  // namespace

void runJAN(Context& ctx) {
  RequireInput(ctx);
  auto products = input::ReadCSV(ctx.opts.input, ctx.cfg.AmazonBaseURL, *ctx.err);
  std::ostream& out = *ctx.out;
  out << fmt::format("Looking up JAN codes for {} products...\n", products.size());
  // Checked before the browser is started, which would be wasted without a lookup address.
  if (ctx.cfg.JANLookupURL.empty()) throw Error("jan_lookup_url is not set in the configuration");
  std::unique_ptr<browser::BrowserPool> pool;
  try {
    pool = browser::NewBrowserPool(ctx.cfg);
  } catch (const std::exception& e) {
    throw Wrap("starting browser", e);
  }
  util::InterruptScope interrupts;
  util::Clock& clock = util::SystemClock();
  store::Earlier<model::JANResult> earlier;
  if (ctx.opts.resume) earlier = store::FindEarlier(ctx.cfg.OutputDir, "jan", HasCode);
  store::StepRecords<model::JANResult> results(ctx.cfg.OutputDir, "jan");
  int found = 0, not_found = 0, reused = 0;
  const size_t n = products.size();
  for (size_t i = 0; i < n && !util::Interrupted(); ++i) {
    const std::string& asin = products[i].ASIN;
    // Without --resume `earlier` is empty and this never matches. Nothing is requested here, so
    // the pause is skipped too.
    if (auto it = earlier.records.find(asin); it != earlier.records.end()) {
      results.Add(it->second);
      // Reused codes count as found: 3 reused and 2 new ones print "Found: 5".
      ++found, ++reused;
      if (ctx.progress) ctx.progress->Done(i + 1, n, true);
      continue;
    }
    out << fmt::format("[{}/{}] {} ... ", i + 1, n, asin);
    std::string code;
    try {
      code = scrape::LookupJANCode(*pool, asin, ctx.cfg, clock);
    } catch (const std::exception& e) {
      if (util::Interrupted()) break;  // the product in progress is abandoned
      out << fmt::format("ERROR: {}\n", ProductFailure(asin, e.what()));
      // The empty code keeps the product in the list, and HasCode lets --resume try it again.
      // Errors enter neither count: 10 products with 6 found and 1 error print "Not found: 3".
      results.Add({asin, ""});
      if (ctx.progress) ctx.progress->Done(i + 1, n, false);
      continue;
    }
    // An answer that arrives together with an interrupt is dropped unrecorded, so a resumed run
    // looks it up again.
    if (util::Interrupted()) break;
    out << (code.empty() ? "not found" : code) << "\n";
    ++(code.empty() ? not_found : found);
    results.Add({asin, code});
    if (ctx.progress) ctx.progress->Done(i + 1, n, true);
    if (i + 1 < n) clock.Sleep(std::chrono::milliseconds(ctx.cfg.RequestIntervalMS));
  }
  try {
    // Done before the interrupt is handled, so that a stopped run also leaves its results for
    // --resume.
    results.Finish();
  } catch (const std::exception& e) {
    throw Wrap("saving intermediate data", e);
  }
  if (util::Interrupted()) {
    pool->Close();
    StopInterrupted(ctx, results.list().size(), results.path());
  }
  out << fmt::format("\nDone! Found: {}, Not found: {}\n", found, not_found);
  PrintReused(ctx, earlier.dir, reused);
  pool->Close();
}

}  // namespace marbek::cli
