#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <ostream>
#include <streambuf>

#include <fmt/format.h>

#include "assets/assets.h"
#include "browser/browser.h"
#include "cli/cli.h"
#include "cli/results.h"
#include "image/composer.h"
#include "input/csv_reader.h"
#include "scrape/scrape.h"
#include "storage/r2.h"
#include "store/store.h"
#include "util/error.h"
#include "util/files.h"
#include "util/platform.h"

namespace marbek::cli {

namespace {

// Everything a product needs besides its own record.
struct ImageStep {
  Context& ctx;
  browser::BrowserPool& pool;
  util::Clock& clock;
  storage::R2Client* r2;             // null: no upload in this run
  std::optional<std::string> frame;  // none: no framing or resizing in this run
};

// What one product prints, in the order printed. The framing and upload of a product run on a
// worker thread while the next product's page loads, so a product's lines are held until every
// earlier product has printed its own; from then on they pass straight through.
class ProductLines {
 public:
  ProductLines() : out_buf_(this, 0), err_buf_(this, 1), out_(&out_buf_), err_(&err_buf_) {}
  ProductLines(const ProductLines&) = delete;
  ProductLines& operator=(const ProductLines&) = delete;
  std::ostream& out() { return out_; }
  std::ostream& err() { return err_; }

  // Prints what is held and lets later lines through.
  void GoLive(std::ostream& out, std::ostream& err) {
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& [stream, text] : held_) (stream == 0 ? out : err) << text;
    held_.clear();
    live_[0] = &out;
    live_[1] = &err;
  }

 private:
  class Buf : public std::streambuf {
   public:
    Buf(ProductLines* owner, int stream) : owner_(owner), stream_(stream) {}

   protected:
    int_type overflow(int_type c) override {
      if (c != traits_type::eof()) owner_->Write(stream_, std::string(1, traits_type::to_char_type(c)));
      return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
      owner_->Write(stream_, std::string(s, static_cast<size_t>(n)));
      return n;
    }

   private:
    ProductLines* owner_;
    int stream_;
  };

  void Write(int stream, std::string text) {
    std::lock_guard<std::mutex> lock(mu_);
    if (live_[stream] != nullptr) {
      *live_[stream] << text;
    } else if (!held_.empty() && held_.back().first == stream) {
      held_.back().second += text;
    } else {
      held_.emplace_back(stream, std::move(text));
    }
  }

  std::mutex mu_;
  std::vector<std::pair<int, std::string>> held_;  // 0: standard output, 1: standard error
  std::ostream* live_[2] = {nullptr, nullptr};
  Buf out_buf_, err_buf_;
  std::ostream out_, err_;
};

std::unique_ptr<storage::R2Client> OpenR2(Context& ctx) {
  if (!ctx.cfg.R2Enabled()) return nullptr;
  try {
    auto client = storage::NewR2Client(ctx.cfg);
    *ctx.out << "R2 upload enabled\n";
    return client;
  } catch (const std::exception& e) {
    *ctx.err << fmt::format("  warning: R2 init failed, skipping upload: {}\n", e.what());
    return nullptr;
  }
}

std::optional<std::string> ResolveFrame(Context& ctx) {
  try {
    return assets::ResolveFrameImagePath(ctx.cfg.FrameImagePath);
  } catch (const std::exception& e) {
    *ctx.err << fmt::format("  warning: frame image unavailable, skipping frame composition: {}\n", e.what());
    return std::nullopt;
  }
}

// 1 + MaxRetries attempts, with a retry line and a pause between them; the last error is thrown.
model::ImageInfo DownloadWithRetries(ImageStep& step, const std::string& asin, ProductLines& lines) {
  const config::Config& cfg = step.ctx.cfg;
  for (int64_t k = 0;; ++k) {
    try {
      return scrape::DownloadImages(step.pool, asin, cfg, step.clock, lines.out(), lines.err());
    } catch (const std::exception&) {
      if (k >= cfg.MaxRetries || util::Interrupted()) throw;
    }
    lines.out() << fmt::format("  retry {}/{}...\n", k + 1, cfg.MaxRetries);
    step.clock.Sleep(std::chrono::milliseconds(cfg.RequestIntervalMS));
  }
}

void FrameAndResize(ImageStep& step, model::ImageInfo* info, ProductLines& lines) {
  std::string dir = util::JoinPath(step.ctx.cfg.OutputDir, "images", info->ASIN);
  std::string framed = util::JoinPath(dir, "main_framed.jpg");
  try {
    image::ComposeFrame(info->MainImagePath, *step.frame, framed);
    info->FramedImagePath = framed;
    lines.out() << fmt::format("  Framed image saved: {}\n", util::ShownPath(framed));
  } catch (const std::exception& e) {
    lines.err() << fmt::format("  warning: frame composition failed: {}\n", e.what());
  }
  for (size_t j = 0; j < info->SubImagePaths.size(); ++j) {
    std::string resized = util::JoinPath(dir, fmt::format("sub_{}_resized.jpg", j + 1));
    try {
      image::ResizeToFrame(info->SubImagePaths[j], *step.frame, resized);
      info->SubImagePaths[j] = resized;
    } catch (const std::exception& e) {
      lines.err() << fmt::format("  warning: sub image {} resize failed: {}\n", j + 1, e.what());
    }
  }
}

void Upload(ImageStep& step, model::ImageInfo* info, ProductLines& lines) {
  lines.out() << "  Uploading images to R2...\n";
  try {
    storage::ProductUpload up = step.r2->UploadProductImages(info->ASIN, info->MainImagePath, info->FramedImagePath,
                                                             info->SubImagePaths, lines.err());
    info->CoverImageURL = up.cover_url;
    info->SubImageURLs = up.sub_urls;
    lines.out() << fmt::format("  Uploaded: cover + {} sub images\n", up.sub_urls.size());
  } catch (const std::exception& e) {
    lines.err() << fmt::format("  warning: R2 upload failed: {}\n", e.what());
  }
}

bool HasMainImage(const model::ImageInfo& info) { return !info.MainImagePath.empty(); }

// A product that the earlier run got (--resume): its folder of images is copied into this
// run's and the paths point there. Nothing when the earlier run lacks the product or its files.
std::optional<model::ImageInfo> CarryOver(const Context& ctx, const store::Earlier<model::ImageInfo>& earlier,
                                          const std::string& asin) {
  auto it = earlier.records.find(asin);
  if (it == earlier.records.end()) return std::nullopt;
  std::string from = util::JoinPath(earlier.dir, "images", asin);
  std::string to = util::JoinPath(ctx.cfg.OutputDir, "images", asin);
  model::ImageInfo info = it->second;
  auto moved = [&](std::string* path) {
    if (!path->empty()) *path = util::JoinPath(to, util::PathText(util::FsPath(*path).filename()));
  };
  moved(&info.MainImagePath);
  moved(&info.FramedImagePath);
  for (auto& path : info.SubImagePaths) moved(&path);
  namespace fs = std::filesystem;
  std::error_code ec;
  try {
    util::MakeDirs(to);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  fs::copy(util::FsPath(from), util::FsPath(to), fs::copy_options::recursive | fs::copy_options::overwrite_existing,
           ec);
  if (ec || !util::Exists(info.MainImagePath)) return std::nullopt;
  return info;
}

// The products between their download and their record: at most one, whose framing and
// upload run on the worker thread while the next product's page loads.
class Pipeline {
 public:
  Pipeline(ImageStep& step, store::StepRecords<model::ImageInfo>& results) : step_(step), results_(results) {}
  // On the way out by an error: the worker must be done with the step before it goes.
  ~Pipeline() {
    if (pending_) pending_->work.wait();
  }

  // The lines of a new product: printed at once when nothing earlier is still held.
  std::unique_ptr<ProductLines> Start() {
    if (pending_ && pending_->work.wait_for(std::chrono::seconds(0)) == std::future_status::ready) Settle();
    auto lines = std::make_unique<ProductLines>();
    if (!pending_) lines->GoLive(*step_.ctx.out, *step_.ctx.err);
    return lines;
  }

  // Waits for the product on the worker and lets `next` print.
  void Settle(ProductLines* next = nullptr) {
    if (pending_) {
      pending_->work.wait();
      auto work = std::move(pending_->work);
      pending_.reset();
      work.get();  // the worker's error, such as a journal that cannot be written
    }
    if (next != nullptr) next->GoLive(*step_.ctx.out, *step_.ctx.err);
  }

  // Frames, resizes and uploads the downloaded product on the worker, which then keeps its
  // record. Every earlier product is settled first, so the records stay in product order.
  void Finish(model::ImageInfo info, std::unique_ptr<ProductLines> lines) {
    Settle(lines.get());
    pending_.emplace();
    pending_->info = std::move(info);
    pending_->lines = std::move(lines);
    Pending* p = &*pending_;
    ImageStep* step = &step_;
    auto* results = &results_;
    p->work = std::async(std::launch::async, [step, p, results] {
      if (step->frame) FrameAndResize(*step, &p->info, *p->lines);
      if (step->r2) Upload(*step, &p->info, *p->lines);
      results->Add(std::move(p->info));
    });
  }

 private:
  struct Pending {
    std::future<void> work;
    model::ImageInfo info;
    std::unique_ptr<ProductLines> lines;
  };
  ImageStep& step_;
  store::StepRecords<model::ImageInfo>& results_;
  std::optional<Pending> pending_;
};

}  // namespace

void runImages(Context& ctx) {
  RequireInput(ctx);
  auto products = input::ReadCSV(ctx.opts.input, ctx.cfg.AmazonBaseURL, *ctx.err);
  *ctx.out << fmt::format("Processing {} products...\n", products.size());
  std::unique_ptr<browser::BrowserPool> pool;
  try {
    pool = browser::NewBrowserPool(ctx.cfg);
  } catch (const std::exception& e) {
    throw Wrap("starting browser", e);
  }
  util::InterruptScope interrupts;
  auto r2 = OpenR2(ctx);
  ImageStep step{ctx, *pool, util::SystemClock(), r2.get(), ResolveFrame(ctx)};
  store::Earlier<model::ImageInfo> earlier;
  if (ctx.opts.resume) earlier = store::FindEarlier(ctx.cfg.OutputDir, "images", HasMainImage);

  store::StepRecords<model::ImageInfo> results(ctx.cfg.OutputDir, "images");
  store::StepRecords<model::StepFailure> failures(ctx.cfg.OutputDir, "images_failed");  // for the run report
  int succeeded = 0, failed = 0, reused = 0;
  const size_t n = products.size();
  Pipeline pipeline(step, results);
  for (size_t i = 0; i < n && !util::Interrupted(); ++i) {
    const std::string& asin = products[i].ASIN;
    std::unique_ptr<ProductLines> lines = pipeline.Start();
    if (auto carried = CarryOver(ctx, earlier, asin)) {
      pipeline.Settle();
      results.Add(std::move(*carried));
      ++succeeded, ++reused;
      if (ctx.progress) ctx.progress->Done(i + 1, n, true);
      continue;
    }
    lines->out() << fmt::format("[{}/{}] Downloading images for {}...\n", i + 1, n, asin);
    model::ImageInfo info;
    try {
      info = DownloadWithRetries(step, asin, *lines);
    } catch (const std::exception& e) {
      pipeline.Settle(lines.get());
      if (util::Interrupted()) break;  // the product in progress is abandoned
      *ctx.err << fmt::format("  ERROR: {}\n", ProductFailure(asin, e.what()));
      failures.Add({asin, e.what()});
      ++failed;
      if (ctx.progress) ctx.progress->Done(i + 1, n, false);
      continue;
    }
    if (util::Interrupted()) {
      pipeline.Settle(lines.get());
      break;
    }
    pipeline.Finish(std::move(info), std::move(lines));
    ++succeeded;
    if (ctx.progress) ctx.progress->Done(i + 1, n, true);
    if (i + 1 < n) step.clock.Sleep(std::chrono::milliseconds(ctx.cfg.RequestIntervalMS));
  }
  pipeline.Settle();
  try {
    results.Finish(/*null_if_empty=*/true);
    failures.Finish();
  } catch (const std::exception& e) {
    throw Wrap("saving intermediate data", e);
  }
  if (util::Interrupted()) {
    pool->Close();
    StopInterrupted(ctx, results.list().size(), results.path());
  }
  *ctx.out << fmt::format("\nDone! Success: {}, Failed: {}\n", succeeded, failed);
  PrintReused(ctx, earlier.dir, reused);
  pool->Close();
}

}  // namespace marbek::cli
