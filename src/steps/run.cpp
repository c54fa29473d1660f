#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <ostream>
#include <thread>
#include <vector>

#include "browser/browser.h"
#include "price/inputs.h"
#include "steps/page_feed.h"
#include "steps/progress.h"
#include "steps/results.h"
#include "steps/steps.h"
#include "steps/transcript.h"
#include "util/error.h"
#include "util/files.h"
#include "util/platform.h"

namespace marbek::steps {

namespace {

// A step that failed within `run`, and why.
struct Failure {
  const char* step;
  std::string cause;
};

// Runs one step whose failure only warns: "warning: <step> step failed: <cause>".
void Tolerant(Context& ctx, const char* step, void (*handler)(Context&), std::vector<Failure>* failures) {
  try {
    handler(ctx);
  } catch (const Error& e) {
    if (e.kind() == Error::Kind::kInterrupted) throw;  // Ctrl-C: no further step
    *ctx.out << fmt::format("warning: {} step failed: {}\n", step, e.what());
    failures->push_back({step, e.what()});
  } catch (const std::exception& e) {
    *ctx.out << fmt::format("warning: {} step failed: {}\n", step, e.what());
    failures->push_back({step, e.what()});
  }
}

// Without a calculator page, a fee file lets the local engine price instead: a new seller
// gets prices out of the box. Without either, the failure says what to add.
void runPriceStep(Context& ctx) {
  std::string fees = FeesPath(ctx.opts);
  if (!ctx.cfg.PriceCalcURL.empty()) {
    runPrice(ctx);
    return;
  }
  if (!util::Exists(fees)) {
    throw Error(
        fmt::format("price_calc_url is not set and there is no fee file at {}: add data/fees.yaml beside "
                    "the configuration (or set price_calc_url) to price the products",
                    util::ShownPath(fees)));
  }
  *ctx.out << fmt::format("price_calc_url is not set: pricing with the local engine and {}\n", util::ShownPath(fees));
  runPriceLocal(ctx);
}

// A seller without a lookup site of their own has no JAN codes to find: the step is passed
// over, not failed.
void runJANStep(Context& ctx) {
  if (ctx.cfg.JANLookupURL.empty()) {
    *ctx.out << "jan_lookup_url is not set: JAN lookup skipped (set it in config.yaml to add JAN codes)\n";
    return;
  }
  runJAN(ctx);
}

// The three steps that visit sites, in their order.
struct SiteStep {
  const char* step;
  const char* banner;
  void (*handler)(Context&);
};
const SiteStep kSiteSteps[] = {
    {"images", "\n=== Step 2/6: 画像ダウンロード + フレーム合成 ===\n", runImages},
    {"jan", "\n=== Step 3/6: JANコード取得 ===\n", runJANStep},
    {"price", "\n=== Step 4/6: 価格計算 ===\n", runPriceStep},
};

// A site step run beside the others: its own copy of the context, writing into its own
// recording, printed as one block once it and the steps before it are done.
struct Lane {
  const SiteStep& site;
  Context ctx;
  Transcript output;
  std::vector<Failure> failures;
  std::exception_ptr crash;  // what Tolerant lets through, rethrown on the main thread
  bool finished = false;     // guarded by the mutex of OverlapSites
};

void RunLane(Lane* lane, ProgressBoard* board) {
  lane->ctx.out = &lane->output.out();
  lane->ctx.err = &lane->output.err();
  lane->ctx.progress = board->Start(lane->site.step);
  try {
    Tolerant(lane->ctx, lane->site.step, lane->site.handler, &lane->failures);
  } catch (...) {
    lane->crash = std::current_exception();
  }
  board->Finish(lane->ctx.progress);
}

// The site steps overlapped, in one browser where each reads in a context of its own (its own
// cookies and storage), each with its own pacing toward its own site:
// the JAN lookups run beside the images step, and so does the calculator, which prices each
// product once the images step has read its page (the weight found there). The local engine
// prices after the images step: it takes moments, with every weight known.
void OverlapSites(Context& ctx, std::vector<Failure>* failures) {
  ProgressBoard board(*ctx.out, *ctx.clock, util::StdoutIsLiveTerminal());
  // Closed once every lane has ended: declared before the threads that are joined first.
  std::shared_ptr<browser::SharedBrowser> shared = browser::NewSharedBrowser(ctx.cfg);
  Lane images{kSiteSteps[0], ctx}, jan{kSiteSteps[1], ctx}, price{kSiteSteps[2], ctx};
  for (Lane* lane : {&images, &jan, &price}) lane->ctx.shared_browser = shared;
  std::mutex mu;
  std::condition_variable changed;
  auto run = [&](Lane* lane) {
    RunLane(lane, &board);
    std::lock_guard<std::mutex> lock(mu);
    lane->finished = true;
    changed.notify_all();
  };
  PageFeed feed;
  const bool beside = !ctx.cfg.PriceCalcURL.empty();
  if (beside) images.ctx.page_feed = price.ctx.page_feed = &feed;
  // Joined on every way out, before the lanes they write into go away.
  std::jthread images_then_price([&] {
    run(&images);
    feed.End();
    if (!beside && !images.crash) run(&price);  // after Ctrl-C no step starts
  });
  std::jthread lookups([&] { run(&jan); });
  // The calculator's browser starts once there is a first product to price.
  std::jthread calculator;
  if (beside) {
    calculator = std::jthread([&] {
      if (feed.WaitForFirst()) run(&price);  // after Ctrl-C no step starts
    });
  }
  for (Lane* lane : {&images, &jan, &price}) {
    {
      std::unique_lock<std::mutex> lock(mu);
      changed.wait(lock, [&] { return lane->finished; });
    }
    board.Print([&] {
      *ctx.out << lane->site.banner;
      lane->output.GoLive(*ctx.out, *ctx.err);
    });
    if (lane->crash) std::rethrow_exception(lane->crash);
    failures->insert(failures->end(), lane->failures.begin(), lane->failures.end());
  }
}

// One line per failed step, per kind of result that some products lack and per market that
// would refuse products; nothing when every step worked and every product has all of them.
// Returns the products framed but not uploaded while uploads are on and those whose page was
// not read: failures too.
size_t printSummary(const std::vector<Failure>& failures, const Exported& exported, bool uploads, std::ostream& out) {
  const std::vector<model::Product>& products = exported.products;
  size_t unframed = 0, unpriced = 0, without_jan = 0, not_uploaded = 0;
  for (const auto& p : products) {
    unframed += p.FramedImagePath.empty() ? 1 : 0;
    not_uploaded += uploads && !p.FramedImagePath.empty() && p.CoverImageURL.empty() ? 1 : 0;
    unpriced += p.ShopeePriceSGD > 0 ? 0 : 1;
    without_jan += p.JANCode.empty() ? 1 : 0;
  }
  const size_t failed = exported.failed_pages.size();
  if (failures.empty() && unframed + unpriced + without_jan + not_uploaded + failed == 0 && exported.refusals.empty()) {
    return 0;
  }
  out << "\nSummary:\n";
  for (const auto& f : failures) out << fmt::format("  {} step failed: {}\n", f.step, f.cause);
  const size_t n = products.size();
  if (failed > 0) {
    out << fmt::format("  page not read: {} of {} products ({})\n", failed, n, price::ListOf(exported.failed_pages));
  }
  if (unframed > 0 && unframed == n) {
    out << fmt::format(
        "  no product page could be read: none of the {} products has a framed image (each cause "
        "is in the images step above and in report.html)\n",
        n);
  } else if (unframed > 0) {
    out << fmt::format("  no framed image: {} of {} products\n", unframed, n);
  }
  if (not_uploaded > 0) {
    out << fmt::format("  not uploaded to R2: {} of {} products (`marbek images --resume` uploads them)\n",
                       not_uploaded, n);
  }
  if (unpriced > 0) out << fmt::format("  no price: {} of {} products\n", unpriced, n);
  if (without_jan > 0) out << fmt::format("  no JAN code: {} of {} products\n", without_jan, n);
  for (const auto& line : exported.refusals) out << fmt::format("  listing checks: {}; see report.html\n", line);
  return not_uploaded + failed;
}

}  // namespace

void runAll(Context& ctx) {
  std::ostream& out = *ctx.out;
  std::vector<Failure> failures;
  if (ctx.cfg.PriceCalcURL.empty()) CheckProfitForLocalPricing(ctx);
  out << "=== Step 1/6: CSV変換 (convert) ===\n";
  try {
    runConvert(ctx);
    // `run` has no --output flag, so the conversion always writes here.
    ctx.opts.input = util::JoinPath(ctx.run_dir, "intermediate", "products.csv");
  } catch (const std::exception& e) {
    out << fmt::format("warning: convert step failed: {} (assuming already converted)\n", e.what());
    failures.push_back({"convert", e.what()});
  }
  if (ctx.cfg.ParallelSites) {
    OverlapSites(ctx, &failures);
  } else {
    for (const SiteStep& site : kSiteSteps) {
      out << site.banner;
      Tolerant(ctx, site.step, site.handler, &failures);
    }
  }
  out << "\n=== Step 5/6: タイトル生成 ===\n";
  Tolerant(ctx, "title", runTitle, &failures);
  out << "\n=== Step 6/6: ファイル出力 ===\n";
  Exported exported;
  try {
    exported = ExportProducts(ctx);
  } catch (const std::exception& e) {
    throw Wrap("export step failed", e);
  }
  out << "\n=== 全ステップ完了 ===\n";
  size_t not_uploaded = printSummary(failures, exported, ctx.cfg.R2Enabled(), out);
  // A run that read no product page made nothing to upload, whatever its steps said.
  bool none_read =
      !exported.products.empty() && std::all_of(exported.products.begin(), exported.products.end(),
                                                [](const model::Product& p) { return p.FramedImagePath.empty(); });
  if (!failures.empty() || not_uploaded > 0 || none_read) ctx.status = kStatusStepsFailed;
}

}  // namespace marbek::steps
