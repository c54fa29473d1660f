#pragma once
// The product loop of the steps that visit a site (images, jan, price): one browser, one
// product at a time in list order, retries, pacing between visits, Ctrl-C, --resume, the
// journal and the failure records, progress, and the step's closing lines. A step hands it only
// what is its own: which kind it writes, what it reuses, how one product is visited, what its
// lines say.
//
// Output of one product, in order: the announcement ("[3/10] ..."), the visit's own lines, then
// either the failure lines, or the `visited` lines and whatever `after` prints. `after` runs on
// the loop's worker thread while the next product's page loads; its lines are held until they
// are due, so the output reads exactly as if the products ran one after another.
//
// Ctrl-C (util::Interrupted): the product in progress is abandoned, every finished product is
// saved, the browser closed, and "Interrupted: N products saved to <path>" ends the step with
// Error(kInterrupted).

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "browser/browser.h"
#include "model/model.h"
#include "steps/context.h"
#include "steps/made_from.h"
#include "steps/transcript.h"
#include "store/kinds.h"
#include "store/store.h"
#include "util/error.h"
#include "util/platform.h"
#include "util/worker.h"

namespace marbek::steps {

// How the products of one loop ended. Reused products count as succeeded too.
struct LoopCounts {
  int succeeded = 0;
  int failed = 0;
  int reused = 0;
};

template <typename Record>
struct SiteStep {
  store::Kind<Record> kind{nullptr};                        // the results file
  std::optional<store::Kind<model::StepFailure>> failures;  // where failures are kept apart, if anywhere
  bool null_if_empty = false;                               // an empty list is saved as null
  bool (*reusable)(const Record&) = nullptr;                // what --resume may carry over

  // --resume: the earlier run's record made this run's own for the product (readied); none sends
  // the product to the site again. Empty: the record as the earlier run left it.
  std::function<std::optional<Record>(const store::Earlier<Record>&, const model::Product&)> carry;
  // Finishes a carried-over record before it is kept, such as uploading images framed but not
  // uploaded by the earlier run (may be empty). Runs in product order; its lines print as it goes.
  std::function<void(Record*, Transcript&)> finish_carried;
  // Starts the browser the visits share. Empty: the browser of the configuration.
  std::function<std::unique_ptr<browser::BrowserPool>()> start_browser;
  // The visited pages load nothing from other sites (what they show is read from the site's
  // own document and scripts).
  bool own_site_only = false;
  // Called once the browser is up, before the first product (may be empty).
  std::function<void()> started;
  // Readies each product before its visit or carry-over, in product order (may be empty): the
  // price step beside the images step waits here for the weight of the product's page. Ctrl-C
  // during it (Error kInterrupted) ends the loop as during a visit.
  std::function<model::Product(const model::Product&)> ready;
  // Prints the product's first line, before its visit.
  std::function<void(std::ostream& out, size_t index, size_t total, const std::string& asin)> announce;
  // Visits one product; throws with the cause of a failure. Attempts: 1 + `retries`, each retry
  // announced by "  retry k/N..." and preceded by the pause between visits; when the last
  // failed because the browser ended, one more in a new browser ("  the browser ended: trying
  // again in a new one...").
  std::function<Record(browser::BrowserPool*, const model::Product&, Transcript&)> visit;
  int retries = 0;
  // Prints what a successful visit found (may be empty).
  std::function<void(const Record&, std::ostream& out)> visited;
  // Work on a visited product that may run beside the next visit (may be empty).
  std::function<void(Record*, Transcript&)> after;
  // Prints a failed product's lines; returns the record kept for it, if any.
  std::function<std::optional<Record>(const std::string& asin, const std::string& cause, std::ostream& out,
                                      std::ostream& err)>
      failed;
  // The closing line ("\nDone! ...\n") from the records kept and the counts.
  std::function<std::string(const std::vector<Record>&, const LoopCounts&)> summary;
};

namespace detail {

// The products between their visit and their record: at most one, whose `after` work runs on
// the worker thread while the next product's page loads.
template <typename Record>
class Pipeline {
 public:
  Pipeline(const Context& ctx, const SiteStep<Record>& step, store::StepRecords<Record>& records)
      : ctx_(ctx), step_(step), records_(records) {}
  // On the way out by an error: the worker must be done with the step before it goes.
  ~Pipeline() {
    if (pending_) pending_->work.wait();
  }

  // The lines of a new product: live at once when nothing earlier is still held.
  std::unique_ptr<Transcript> Start() {
    if (pending_ && pending_->work.wait_for(std::chrono::seconds(0)) == std::future_status::ready) Settle();
    auto lines = std::make_unique<Transcript>();
    if (!pending_) lines->GoLive(*ctx_.out, *ctx_.err);
    return lines;
  }

  // Waits for the product on the worker and lets `next` print.
  void Settle(Transcript* next = nullptr) {
    if (pending_) {
      pending_->work.wait();
      auto work = std::move(pending_->work);
      pending_.reset();
      work.get();  // the worker's error, such as a journal that cannot be written
    }
    if (next != nullptr) next->GoLive(*ctx_.out, *ctx_.err);
  }

  // Keeps the visited product's record, after its `after` work on the worker when the step has
  // such work. Every earlier product is settled first, so the records stay in product order.
  void Finish(Record record, std::unique_ptr<Transcript> lines) {
    Settle(lines.get());
    if (step_.visited) step_.visited(record, lines->out());
    if (!step_.after) {
      records_.Add(std::move(record));
      return;
    }
    pending_.emplace();
    pending_->record = std::move(record);
    pending_->lines = std::move(lines);
    Pending* p = &*pending_;
    const SiteStep<Record>* step = &step_;
    store::StepRecords<Record>* records = &records_;
    if (!worker_) worker_.emplace();
    p->work = worker_->Post([step, p, records] {
      step->after(&p->record, *p->lines);
      records->Add(std::move(p->record));
    });
  }

 private:
  struct Pending {
    std::future<void> work;
    Record record;
    std::unique_ptr<Transcript> lines;
  };
  const Context& ctx_;
  const SiteStep<Record>& step_;
  store::StepRecords<Record>& records_;
  std::optional<util::Worker> worker_;  // started with the first `after` work
  std::optional<Pending> pending_;
};

std::unique_ptr<browser::BrowserPool> StartBrowser(const Context& ctx,
                                                   const std::function<std::unique_ptr<browser::BrowserPool>()>& start,
                                                   bool own_site_only);

// "  reused from <dir>: K products" when --resume carried any over.
void PrintReused(const Context& ctx, const std::string& dir, int reused);

// What --resume could not take from the earlier run: each damaged line left out, or the whole
// file ("  warning: skipped damaged line 3 of <path>: <cause>").
void PrintUnreused(const Context& ctx, const std::vector<std::string>& skipped, const std::string& error);

}  // namespace detail

// A product's failure as its line shows it: "<ASIN>: <cause>", or the cause alone when it names
// the ASIN already ("no images found for ASIN B07WXL5YPW").
std::string ProductFailure(const std::string& asin, const std::string& cause);

// After Ctrl-C, once the step has saved its finished products and closed its browser:
// prints "Interrupted: N products saved to <path>" and throws Error(kInterrupted).
[[noreturn]] void StopInterrupted(const Context& ctx, size_t saved, const std::string& path);

// Runs the step over the products and returns the records it kept, in product order. Throws
// "starting browser: ..." and "saving intermediate data: ..."; after Ctrl-C, see above.
template <typename Record>
std::vector<Record> RunSiteLoop(const Context& ctx, const std::vector<model::Product>& products,
                                const SiteStep<Record>& step) {
  util::InterruptScope interrupts;  // Ctrl-C while the browser starts ends the step too
  std::unique_ptr<browser::BrowserPool> pool = detail::StartBrowser(ctx, step.start_browser, step.own_site_only);
  if (step.started) step.started();
  store::Earlier<Record> earlier;
  if (ctx.opts.resume) {
    earlier = store::FindEarlier(ctx.run_dir, step.kind, step.reusable);
    detail::PrintUnreused(ctx, earlier.skipped, earlier.error);
  }
  store::StepRecords<Record> records(ctx.run_dir, step.kind);
  std::optional<store::StepRecords<model::StepFailure>> failures;
  if (step.failures) failures.emplace(ctx.run_dir, *step.failures);
  auto carry = [&](const model::Product& product) -> std::optional<Record> {
    if (step.carry) return step.carry(earlier, product);
    auto it = earlier.records.find(product.ASIN);
    return it == earlier.records.end() ? std::nullopt : std::optional<Record>(it->second);
  };
  auto visit = [&](const model::Product& product, Transcript& lines) {
    bool fresh_browser_tried = false;
    for (int k = 0;;) {
      try {
        return step.visit(pool.get(), product, lines);
      } catch (const std::exception&) {
        if (util::Interrupted()) throw;
        if (k < step.retries) {
          lines.out() << fmt::format("  retry {}/{}...\n", ++k, step.retries);
        } else if (!fresh_browser_tried && pool && pool->BrowserEnded()) {
          // Killed, crashed or out of memory: no fault of the product's, even in a step that
          // does not retry. One browser may serve three steps, so one crash meets several.
          fresh_browser_tried = true;
          lines.out() << "  the browser ended: trying again in a new one...\n";
        } else {
          throw;
        }
      }
      ctx.clock->Sleep(ctx.pause());
    }
  };

  LoopCounts counts;
  const size_t n = products.size();
  detail::Pipeline<Record> pipeline(ctx, step, records);
  for (size_t i = 0; i < n && !util::Interrupted(); ++i) {
    const std::string& asin = products[i].ASIN;
    const model::Product* product = &products[i];
    model::Product readied;
    if (step.ready) {
      try {
        readied = step.ready(products[i]);
      } catch (const Error& e) {
        if (e.kind() == Error::Kind::kInterrupted) break;
        throw;
      }
      product = &readied;
    }
    std::unique_ptr<Transcript> lines = pipeline.Start();
    if (std::optional<Record> carried = carry(*product)) {
      pipeline.Settle(lines.get());
      if (step.finish_carried) step.finish_carried(&*carried, *lines);
      records.Add(std::move(*carried));
      ++counts.succeeded, ++counts.reused;
      if (ctx.progress) ctx.progress->Done(i + 1, n, true);
      continue;
    }
    step.announce(lines->out(), i + 1, n, asin);
    std::optional<Record> record;
    try {
      record = visit(*product, *lines);
    } catch (const std::exception& e) {
      pipeline.Settle(lines.get());
      if (util::Interrupted()) break;  // the product in progress is abandoned
      std::optional<Record> kept = step.failed(asin, e.what(), lines->out(), lines->err());
      if (kept) records.Add(std::move(*kept));
      if (failures) failures->Add({asin, e.what(), RecordTime(ctx)});
      ++counts.failed;
      if (ctx.progress) ctx.progress->Done(i + 1, n, false);
      continue;
    }
    if (util::Interrupted()) {
      pipeline.Settle(lines.get());
      break;
    }
    pipeline.Finish(std::move(*record), std::move(lines));
    ++counts.succeeded;
    if (ctx.progress) ctx.progress->Done(i + 1, n, true);
    if (i + 1 < n) ctx.clock->Sleep(ctx.pause());
  }
  pipeline.Settle();
  try {
    records.Finish(step.null_if_empty);
    if (failures) failures->Finish();
  } catch (const std::exception& e) {
    throw Wrap("saving intermediate data", e);
  }
  if (pool) pool->Close();
  if (util::Interrupted()) StopInterrupted(ctx, records.list().size(), records.path());
  *ctx.out << step.summary(records.list(), counts);
  detail::PrintReused(ctx, earlier.dir, counts.reused);
  return records.list();
}

}  // namespace marbek::steps
