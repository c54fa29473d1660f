#include <filesystem>
#include <optional>
#include <ostream>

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
      if (k >= cfg.MaxRetries || util::Interrupted()) throw;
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
  for (size_t i = 0; i < n && !util::Interrupted(); ++i) {
    const std::string& asin = products[i].ASIN;
    if (auto carried = CarryOver(ctx, earlier, asin)) {
      results.Add(std::move(*carried));
      ++succeeded, ++reused;
      continue;
    }
    *ctx.out << fmt::format("[{}/{}] Downloading images for {}...\n", i + 1, n, asin);
    model::ImageInfo info;
    try {
      info = DownloadWithRetries(step, asin);
    } catch (const std::exception& e) {
      if (util::Interrupted()) break;  // the product in progress is abandoned
      *ctx.err << fmt::format("  ERROR: {}\n", e.what());
      failures.Add({asin, e.what()});
      ++failed;
      continue;
    }
    if (util::Interrupted()) break;
    if (step.frame) FrameAndResize(step, &info);
    if (step.r2) Upload(step, &info);
    results.Add(std::move(info));
    ++succeeded;
    if (i + 1 < n) step.clock.Sleep(std::chrono::milliseconds(ctx.cfg.RequestIntervalMS));
  }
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
