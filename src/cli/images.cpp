#include <optional>
#include <ostream>

#include <fmt/format.h>

#include "assets/assets.h"
#include "browser/browser.h"
#include "cli/cli.h"
#include "image/composer.h"
#include "input/csv_reader.h"
#include "scrape/scrape.h"
#include "storage/r2.h"
#include "store/store.h"
#include "util/error.h"
#include "util/files.h"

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
model::ImageInfo DownloadWithRetries(ImageStep& step, const std::string& asin) {
  const config::Config& cfg = step.ctx.cfg;
  for (int64_t k = 0;; ++k) {
    try {
      return scrape::DownloadImages(step.pool, asin, cfg, step.clock, *step.ctx.out, *step.ctx.err);
    } catch (const std::exception&) {
      if (k >= cfg.MaxRetries) throw;
    }
    *step.ctx.out << fmt::format("  retry {}/{}...\n", k + 1, cfg.MaxRetries);
    step.clock.Sleep(std::chrono::milliseconds(cfg.RequestIntervalMS));
  }
}

void FrameAndResize(ImageStep& step, model::ImageInfo* info) {
  std::string dir = util::JoinPath(step.ctx.cfg.OutputDir, "images", info->ASIN);
  std::string framed = util::JoinPath(dir, "main_framed.jpg");
  try {
    image::ComposeFrame(info->MainImagePath, *step.frame, framed);
    info->FramedImagePath = framed;
    *step.ctx.out << fmt::format("  Framed image saved: {}\n", framed);
  } catch (const std::exception& e) {
    *step.ctx.err << fmt::format("  warning: frame composition failed: {}\n", e.what());
  }
  for (size_t j = 0; j < info->SubImagePaths.size(); ++j) {
    std::string resized = util::JoinPath(dir, fmt::format("sub_{}_resized.jpg", j + 1));
    try {
      image::ResizeToFrame(info->SubImagePaths[j], *step.frame, resized);
      info->SubImagePaths[j] = resized;
    } catch (const std::exception& e) {
      *step.ctx.err << fmt::format("  warning: sub image {} resize failed: {}\n", j + 1, e.what());
    }
  }
}

void Upload(ImageStep& step, model::ImageInfo* info) {
  *step.ctx.out << "  Uploading images to R2...\n";
  try {
    storage::ProductUpload up = step.r2->UploadProductImages(info->ASIN, info->MainImagePath, info->FramedImagePath,
                                                             info->SubImagePaths, *step.ctx.err);
    info->CoverImageURL = up.cover_url;
    info->SubImageURLs = up.sub_urls;
    *step.ctx.out << fmt::format("  Uploaded: cover + {} sub images\n", up.sub_urls.size());
  } catch (const std::exception& e) {
    *step.ctx.err << fmt::format("  warning: R2 upload failed: {}\n", e.what());
  }
}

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
  auto r2 = OpenR2(ctx);
  ImageStep step{ctx, *pool, util::SystemClock(), r2.get(), ResolveFrame(ctx)};

  std::vector<model::ImageInfo> results;
  std::vector<model::StepFailure> failures;  // kept for the run report
  int succeeded = 0, failed = 0;
  const size_t n = products.size();
  for (size_t i = 0; i < n; ++i) {
    const std::string& asin = products[i].ASIN;
    *ctx.out << fmt::format("[{}/{}] Downloading images for {}...\n", i + 1, n, asin);
    model::ImageInfo info;
    try {
      info = DownloadWithRetries(step, asin);
    } catch (const std::exception& e) {
      *ctx.err << fmt::format("  ERROR: {}\n", e.what());
      failures.push_back({asin, e.what()});
      ++failed;
      if (ctx.progress) ctx.progress->Done(i + 1, n, false);
      continue;
    }
    if (step.frame) FrameAndResize(step, &info);
    if (step.r2) Upload(step, &info);
    results.push_back(std::move(info));
    ++succeeded;
    if (ctx.progress) ctx.progress->Done(i + 1, n, true);
    if (i + 1 < n) step.clock.Sleep(std::chrono::milliseconds(ctx.cfg.RequestIntervalMS));
  }
  try {
    store::Save(ctx.cfg.OutputDir, "images", model::ListToJson(results, /*null_if_empty=*/true));
    store::Save(ctx.cfg.OutputDir, "images_failed", model::ListToJson(failures));
  } catch (const std::exception& e) {
    throw Wrap("saving intermediate data", e);
  }
  *ctx.out << fmt::format("\nDone! Success: {}, Failed: {}\n", succeeded, failed);
  pool->Close();
}

}  // namespace marbek::cli
