/*
 * Joins the CSV products with the saved results of the earlier steps and writes two workbooks.
 * runExport loads the result lists once into maps keyed by ASIN, then changes each product in
 * place: mergeResults copies in what the maps hold, and settleCategory fixes the category ID and
 * name. Result lists that are missing or unreadable do not stop the export, but a workbook that
 * cannot be written does.
 */
#include <map>
#include <ostream>

#include "cli/cli.h"
#include "input/csv_reader.h"
#include "output/output.h"
#include "store/store.h"
#include "util/error.h"
#include "util/text.h"

namespace marbek::cli {

namespace {

// The intermediate results of the earlier steps, keyed by ASIN (a later entry wins).
struct Results {
  std::map<std::string, model::ImageInfo> images;
  std::map<std::string, double> prices;
  std::map<std::string, std::string> titles;
  // Holds only codes that were found; empty ones are left out on loading.
  std::map<std::string, std::string> jans;
};

// Loads one result list when the store has it; a file that cannot be read or decoded is a
// warning, and the export goes on without it.
template <typename T>
std::vector<T> loadResults(const Context& ctx, const char* name, const char* what) {
  // A step that was not run is normal, so this is silent, unlike a file that fails to load.
  if (!store::Exists(ctx.cfg.OutputDir, name)) return {};
  try {
    return store::LoadList<T>(ctx.cfg.OutputDir, name);
  } catch (const std::exception& e) {
    *ctx.out << fmt::format("  warning: could not load {} data: {}\n", what, e.what());
    return {};
  }
}

Results loadAllResults(const Context& ctx) {
  Results r;
  // The assignment moves the record only after its ASIN has been copied into the map as the key.
  for (auto& rec : loadResults<model::ImageInfo>(ctx, "images", "image")) r.images[rec.ASIN] = std::move(rec);
  for (auto& rec : loadResults<model::PriceResult>(ctx, "prices", "price")) r.prices[rec.ASIN] = rec.ShopeePriceSGD;
  for (auto& rec : loadResults<model::TitleResult>(ctx, "titles", "title")) r.titles[rec.ASIN] = rec.GeneratedTitle;
  for (auto& rec : loadResults<model::JANResult>(ctx, "jan", "JAN")) {
    // A lookup without a result is stored with an empty code. Skipping it keeps the product's own
    // code, and an earlier entry that has one is not overwritten.
    if (!rec.JANCode.empty()) r.jans[rec.ASIN] = rec.JANCode;
  }
  return r;
}

// The fields up to Description are replaced even when the image record has them empty; the last
// three only when it has a value.
void mergeImages(model::Product& p, const model::ImageInfo& info) {
  p.MainImagePath = info.MainImagePath;
  p.FramedImagePath = info.FramedImagePath;
  p.SubImagePaths = info.SubImagePaths;
  p.CoverImageURL = info.CoverImageURL;
  p.SubImageURLs = info.SubImageURLs;
  p.InStock = info.InStock;
  p.IsAmazonShipped = info.IsAmazonShipped;
  p.JapaneseName = info.ProductName;
  p.Description = info.Description;
  // Zero means no weight was found: a product with 120 keeps it when the record says 0 and takes
  // 150 when it says 150.
  if (info.WeightG > 0) p.WeightG = info.WeightG;
  if (!info.CountryOfOrigin.empty()) p.CountryOfOrigin = info.CountryOfOrigin;
  if (!info.Ingredients.empty()) p.Ingredients = info.Ingredients;
}

void mergeResults(model::Product& p, const Results& r) {
  if (auto it = r.images.find(p.ASIN); it != r.images.end()) mergeImages(p, it->second);
  if (auto it = r.prices.find(p.ASIN); it != r.prices.end()) p.ShopeePriceSGD = it->second;
  if (auto it = r.titles.find(p.ASIN); it != r.titles.end()) p.GeneratedTitle = it->second;
  if (auto it = r.jans.find(p.ASIN); it != r.jans.end()) p.JANCode = it->second;
  // Comes after the titles are merged, so it also covers a title record whose text is empty.
  if (p.GeneratedTitle.empty()) p.GeneratedTitle = p.ShopeeProductName;
}

// A leaf ID from the CSV stands; otherwise the category text names one, through the
// configured map or as a number.
void settleCategory(model::Product& p, const config::Config& cfg, std::ostream& out) {
  bool leaf = p.ShopeeCategoryID >= 1 && cfg.IsLeafCategory(p.ShopeeCategoryID);
  if (!leaf && !p.Category.empty()) {
    int64_t candidate = cfg.LookupCategoryID(p.Category);
    // Reached when the map has no positive ID for the text: "12345" then becomes 12345, and text
    // that is no number becomes 0, which changes nothing.
    if (candidate <= 0) candidate = util::ParseInt(p.Category).value_or(0);
    // Replaces a non-leaf ID from the CSV too; without a candidate that ID stays and is warned
    // about below.
    if (candidate > 0) p.ShopeeCategoryID = candidate;
  }
  if (p.ShopeeCategoryID <= 0) return;
  std::string name = cfg.LookupCategoryName(p.ShopeeCategoryID);
  // Tested again because the ID may have just changed, and a candidate need not be a leaf. The
  // product is exported either way.
  if (!cfg.IsLeafCategory(p.ShopeeCategoryID)) {
    out << fmt::format("  warning: ASIN {} category ID {} is not a leaf category (name: {})\n", p.ASIN,
                       p.ShopeeCategoryID, name);
  }
  if (!name.empty()) p.ShopeeCategoryName = name;
}

}  // namespace

void runExport(Context& ctx) {
  RequireInput(ctx);
  std::vector<model::Product> products = input::ReadCSV(ctx.opts.input, ctx.cfg.AmazonBaseURL, *ctx.err);
  Results results = loadAllResults(ctx);
  for (auto& p : products) {
    mergeResults(p, results);
    settleCategory(p, ctx.cfg, *ctx.out);
  }
  *ctx.out << fmt::format("Exporting {} products...\n", products.size());
  try {
    output::WriteExcelList(products, ctx.cfg.OutputDir, *ctx.out);
  } catch (const std::exception& e) {
    // Wrapped separately so that the message names the workbook; when the second fails, the first
    // has already been written.
    throw Wrap("writing Excel", e);
  }
  try {
    output::WriteMassUploadExcel(products, ctx.cfg.OutputDir, *ctx.out);
  } catch (const std::exception& e) {
    throw Wrap("writing Mass Upload Excel", e);
  }
  *ctx.out << "\nExport complete!\n";
}

}  // namespace marbek::cli
