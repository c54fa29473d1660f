#include <atomic>
#include <filesystem>
#include <optional>
#include <ostream>

#include <fmt/format.h>

#include "assets/assets.h"
#include "browser/browser.h"
#include "image/composer.h"
#include "input/csv_reader.h"
#include "scrape/scrape.h"
#include "steps/evidence.h"
#include "steps/made_from.h"
#include "steps/page_feed.h"
#include "steps/replay.h"
#include "steps/site_loop.h"
#include "steps/steps.h"
#include "storage/r2.h"
#include "store/store.h"
#include "util/error.h"
#include "util/files.h"
#include "util/platform.h"

namespace marbek::steps {

namespace {

// The folder of one product's images in this run.
std::string ImageDir(const Context& ctx, const std::string& asin) {
  return util::JoinPath(ctx.run_dir, "images", asin);
}

// Settings that would publish addresses that do not exist, or send the seller's keys elsewhere,
// stop the step before any page is read.
std::unique_ptr<storage::R2Client> OpenR2(Context& ctx) {
  if (!ctx.cfg.R2Enabled()) return nullptr;
  return storage::NewR2Client(ctx.cfg);
}

std::optional<std::string> ResolveFrame(Context& ctx) {
  try {
    return assets::ResolveFrameImagePath(ctx.cfg.FrameImagePath);
  } catch (const std::exception& e) {
    *ctx.err << fmt::format("  warning: frame image unavailable, skipping frame composition: {}\n", e.what());
    return std::nullopt;
  }
}

void FrameAndResize(const Context& ctx, const std::string& frame, model::ImageInfo* info, Transcript& lines) {
  std::string dir = ImageDir(ctx, info->ASIN);
  std::string framed = util::JoinPath(dir, "main_framed.jpg");
  try {
    image::ComposeFrame(info->MainImagePath, frame, framed);
    info->FramedImagePath = framed;
    lines.out() << fmt::format("  Framed image saved: {}\n", util::ShownPath(framed));
  } catch (const std::exception& e) {
    if (util::Interrupted()) return;  // Ctrl-C stopped the decode: no fault of the photo
    lines.err() << fmt::format("  warning: frame composition failed: {}\n", e.what());
  }
  for (size_t j = 0; j < info->SubImagePaths.size(); ++j) {
    std::string resized = util::JoinPath(dir, fmt::format("sub_{}_resized.jpg", j + 1));
    try {
      image::ResizeToFrame(info->SubImagePaths[j], frame, resized);
      info->SubImagePaths[j] = resized;
    } catch (const std::exception& e) {
      if (util::Interrupted()) {  // Ctrl-C: `--resume` frames the product again, whole
        info->FramedImagePath.clear();
        return;
      }
      lines.err() << fmt::format("  warning: sub image {} resize failed: {}\n", j + 1, e.what());
    }
  }
}

// Uploads the product's images; false when the upload failed or Ctrl-C stopped it. The
// record then carries no address at all, so that a later --resume uploads it again whole.
bool Upload(storage::R2Client& r2, model::ImageInfo* info, Transcript& lines) {
  lines.out() << "  Uploading images to R2...\n";
  try {
    storage::ProductUpload up =
        r2.UploadProductImages(info->ASIN, info->MainImagePath, info->FramedImagePath, info->SubImagePaths);
    info->CoverImageURL = up.cover_url;
    info->SubImageURLs = up.sub_urls;
    lines.out() << fmt::format("  Uploaded: cover + {} sub images\n", up.sub_urls.size());
    return true;
  } catch (const Error& e) {
    if (e.kind() != Error::Kind::kInterrupted) {
      lines.err() << fmt::format("  warning: R2 upload failed: {}\n", e.what());
    }
  } catch (const std::exception& e) {
    lines.err() << fmt::format("  warning: R2 upload failed: {}\n", e.what());
  }
  info->CoverImageURL.clear();
  info->SubImageURLs.clear();
  return false;
}

// Not uploaded by an earlier run (its upload failed, or it ran without R2).
bool NotUploaded(const model::ImageInfo& info) { return info.CoverImageURL.empty(); }

bool HasMainImage(const model::ImageInfo& info) { return !info.MainImagePath.empty(); }

// A product that the earlier run got (--resume): its folder of images is copied into this
// run's and the paths point there. Nothing when the earlier run lacks the product or its files.
std::optional<model::ImageInfo> CarryOver(const Context& ctx, const store::Earlier<model::ImageInfo>& earlier,
                                          const std::string& asin) {
  auto it = earlier.records.find(asin);
  if (it == earlier.records.end()) return std::nullopt;
  std::string from = util::JoinPath(earlier.dir, "images", asin);
  std::string to = ImageDir(ctx, asin);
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

namespace {

// Without R2 the images step still frames every photo: say once that the workbooks will have
// no image links, and name the .env that Notepad saved as .env.txt.
void SayWhetherR2IsSetUp(const Context& ctx) {
  if (ctx.cfg.R2Enabled()) return;
  std::string line = "  note: R2 is not set up: images stay on this PC and the workbooks get no image links";
  if (util::Exists(".env.txt") && !util::Exists(".env")) {
    line += " (.env.txt found: rename it to .env, without .txt)";
  } else if (!util::Exists(".env")) {
    line += " (copy .env.example to .env and fill in the R2 settings)";
  }
  *ctx.err << line << "\n" << std::flush;
}

}  // namespace

void runImages(Context& ctx) {
  RequireInput(ctx);
  if (!ctx.opts.pages.empty()) RequirePagesDir(ctx.opts.pages);
  auto products = input::ReadCSV(ctx.opts.input, ctx.cfg.AmazonBaseURL, *ctx.err);
  Evidence evidence(ctx.run_dir, ctx.cfg.EvidenceMaxProducts, ctx.cfg.EvidenceMaxMB << 20);
  *ctx.out << fmt::format("Processing {} products...\n", products.size());
  SayWhetherR2IsSetUp(ctx);
  std::unique_ptr<storage::R2Client> r2;
  std::optional<std::string> frame;
  std::atomic<int> upload_failed{0};  // written by the work beside the next visit
  SiteStep<model::ImageInfo> step;
  step.kind = store::kImages;
  step.failures = store::kImageFailures;
  step.null_if_empty = true;
  step.reusable = HasMainImage;
  // A price step beside this one learns of each product as soon as this one is done with it.
  auto tell = [&](const std::string& asin, std::optional<int64_t> weight_g) {
    if (ctx.page_feed != nullptr) ctx.page_feed->Done(asin, weight_g);
  };
  step.carry = [&](const store::Earlier<model::ImageInfo>& earlier, const model::Product& p) {
    std::optional<model::ImageInfo> info = CarryOver(ctx, earlier, p.ASIN);
    if (info) tell(p.ASIN, info->WeightG);
    return info;
  };
  step.finish_carried = [&](model::ImageInfo* info, Transcript& lines) {
    // Ctrl-C may have stopped the framing of a product the earlier run kept: it is framed now,
    // and uploaded again so that the cover is the framed photo.
    if (frame && info->FramedImagePath.empty() && HasMainImage(*info)) {
      lines.out() << fmt::format("{}: not framed earlier, framing it now\n", info->ASIN);
      FrameAndResize(ctx, *frame, info, lines);
      if (!info->FramedImagePath.empty()) info->CoverImageURL.clear(), info->SubImageURLs.clear();
    }
    if (!r2 || !NotUploaded(*info)) return;
    lines.out() << fmt::format("{}: framed earlier, not uploaded yet\n", info->ASIN);
    if (!Upload(*r2, info, lines)) ++upload_failed;
  };
  r2 = OpenR2(ctx);
  step.started = [&] {
    if (r2) *ctx.out << "R2 upload enabled\n";
    frame = ResolveFrame(ctx);
  };
  step.announce = [](std::ostream& out, size_t i, size_t n, const std::string& asin) {
    out << fmt::format("[{}/{}] Downloading images for {}...\n", i, n, asin);
  };
  step.visit = [&](browser::BrowserPool* pool, const model::Product& p, Transcript& lines) {
    scrape::PageHooks hooks = ctx.opts.pages.empty() ? scrape::PageHooks() : ReplayHooks(ctx.opts.pages, p.ASIN);
    hooks.odd = [&](browser::Page& page, const std::string& asin, const std::string& why) {
      evidence.Keep(page, asin, why);
    };
    model::ImageInfo info = scrape::DownloadImages(*pool, p.ASIN, ImageDir(ctx, p.ASIN), ctx.cfg, *ctx.clock,
                                                   lines.out(), lines.err(), hooks);
    tell(p.ASIN, info.WeightG);
    info.ReadAt = RecordTime(ctx);
    return info;
  };
  step.retries = static_cast<int>(ctx.cfg.MaxRetries);
  step.own_site_only = true;
  step.after = [&](model::ImageInfo* info, Transcript& lines) {
    if (frame) FrameAndResize(ctx, *frame, info, lines);
    if (r2 && !Upload(*r2, info, lines)) ++upload_failed;
  };
  step.failed = [&](const std::string& asin, const std::string& cause, std::ostream&, std::ostream& err) {
    tell(asin, std::nullopt);
    err << fmt::format("  ERROR: {}\n", ProductFailure(asin, cause));
    return std::optional<model::ImageInfo>();
  };
  step.summary = [&](const std::vector<model::ImageInfo>&, const LoopCounts& counts) {
    std::string text = fmt::format("\nDone! Success: {}, Failed: {}\n", counts.succeeded, counts.failed);
    if (upload_failed > 0) {
      text += fmt::format(
          "R2 upload failed: {} products (framed and kept: `marbek images --resume` uploads them "
          "once R2 works)\n",
          upload_failed.load());
    }
    return text;
  };
  RunSiteLoop(ctx, products, step);
  // A script's `images && export` must not go on with images that are not where the
  // workbooks will say they are.
  if (upload_failed > 0) ctx.status = kStatusStepsFailed;
}

}  // namespace marbek::steps
