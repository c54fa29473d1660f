#include <algorithm>
#include <future>
#include <map>
#include <optional>
#include <ostream>
#include <set>

#include "assets/templates.h"
#include "input/csv_reader.h"
#include "output/output.h"
#include "output/templates.h"
#include "price/fees.h"
#include "price/inputs.h"
#include "report/listing.h"
#include "steps/repeated.h"
#include "steps/results.h"
#include "steps/steps.h"
#include "util/error.h"
#include "util/files.h"
#include "util/platform.h"
#include "util/text.h"

namespace marbek::steps {

namespace {

// A kind that no product has a result of is worth a line: the workbooks then lack it for
// every product, which the seller should know before uploading them.
void warnMissingKinds(const StepResults& r, std::ostream& out) {
  if (r.images.empty()) {
    out << "  warning: no image results found for these products: no images, page names or page weights\n";
  }
  if (r.prices.empty()) out << "  warning: no price results found for these products: the workbooks have no prices\n";
  if (r.titles.empty()) {
    out << "  warning: no title results found for these products: the titles are the Shopee product names\n";
  }
}

// The products whose page could not be read in their newest run: listed without what an earlier
// run read, which the page may no longer show.
void printFailedPages(const Context& ctx, const StepResults& r) {
  if (r.failed_pages.empty()) return;
  *ctx.out << fmt::format(
      "  warning: page not read for {} products: {} (listed without page data; `marbek images -i {}` reads "
      "them again)\n",
      r.failed_pages.size(), price::ListOf(r.failed_pages), util::ShownPath(ctx.opts.input));
}

// "Results taken from 2 run directories": a batch may take its results from several runs.
void printSources(const StepResults& r, std::ostream& out) {
  size_t n = r.sources.size();
  if (n == 0) return;
  out << fmt::format("Results taken from {} run director{}\n", n, n == 1 ? "y" : "ies");
}

void mergeImages(model::Product& p, const model::ImageInfo& info) {
  p.MainImagePath = info.MainImagePath;
  p.FramedImagePath = info.FramedImagePath;
  p.SubImagePaths = info.SubImagePaths;
  p.CoverImageURL = info.CoverImageURL;
  p.SubImageURLs = info.SubImageURLs;
  p.InStock = info.InStock;
  p.IsAmazonShipped = info.IsAmazonShipped;
  p.PageRead = true;
  // A page without a name leaves the Japanese name of the CSV (title_jp), if any.
  if (!info.ProductName.empty()) p.JapaneseName = info.ProductName;
  p.Description = info.Description;
  if (info.WeightG > 0) p.WeightG = info.WeightG;
  if (!info.CountryOfOrigin.empty()) p.CountryOfOrigin = info.CountryOfOrigin;
  if (!info.Ingredients.empty()) p.Ingredients = info.Ingredients;
}

// "  stock 0 for 3 products shown out of stock on Amazon": the rows listed as sold out.
void printSoldOut(const std::vector<model::Product>& products, std::ostream& out) {
  auto n = std::count_if(products.begin(), products.end(),
                         [](const model::Product& p) { return output::ListedStock(p) == 0; });
  if (n > 0) out << fmt::format("  stock 0 for {} products shown out of stock on Amazon\n", n);
}

void mergeResults(model::Product& p, const StepResults& r) {
  if (auto it = r.images.find(p.ASIN); it != r.images.end()) mergeImages(p, it->second);
  if (auto it = r.prices.find(p.ASIN); it != r.prices.end()) p.ShopeePriceSGD = it->second;
  if (auto it = r.titles.find(p.ASIN); it != r.titles.end()) p.GeneratedTitle = it->second;
  if (auto it = r.jans.find(p.ASIN); it != r.jans.end()) p.JANCode = it->second;
  if (p.GeneratedTitle.empty()) p.GeneratedTitle = p.ShopeeProductName;
}

// A leaf ID from the CSV stands; otherwise the category text names one, through the
// configured map or as a number.
void settleCategory(model::Product& p, const config::Config& cfg, RepeatedWarnings& warnings) {
  bool leaf = p.ShopeeCategoryID >= 1 && cfg.IsLeafCategory(p.ShopeeCategoryID);
  if (!leaf && !p.Category.empty()) {
    int64_t candidate = cfg.LookupCategoryID(p.Category);
    if (candidate <= 0) candidate = util::ParseInt(p.Category).value_or(0);
    if (candidate > 0) p.ShopeeCategoryID = candidate;
  }
  if (p.ShopeeCategoryID <= 0) return;
  std::string name = cfg.LookupCategoryName(p.ShopeeCategoryID);
  if (cfg.HasCategoryTable() && !cfg.IsLeafCategory(p.ShopeeCategoryID)) {
    warnings.Add(fmt::format("category ID {} is not a leaf category (name: {})", p.ShopeeCategoryID, name), p.ASIN,
                 fmt::format("  warning: ASIN {} category ID {} is not a leaf category (name: {})\n", p.ASIN,
                             p.ShopeeCategoryID, name));
  }
  if (!name.empty()) p.ShopeeCategoryName = name;
}

// Descriptions longer than the workbooks' market takes are cut at a line or a sentence; a
// description too short is left as it is, for the report to point out. Without a fee file that
// can be read, nothing is cut (the report says why).
void fitDescriptions(const Context& ctx, const std::optional<price::FeeConfig>& fees,
                     std::vector<model::Product>* products) {
  if (!fees) return;
  auto market = fees->Countries.find(report::kWorkbookMarket);
  int64_t max = market == fees->Countries.end() ? 0 : market->second.Rules.DescriptionMaxChars;
  if (max <= 0) return;
  RepeatedWarnings warnings;
  std::string cause =
      fmt::format("description cut to fit {}'s {} characters", report::kWorkbookMarket, util::WithThousands(max));
  for (auto& p : *products) {
    size_t before = util::CountRunes(p.Description);
    if (!report::FitDescription(&p, static_cast<size_t>(max))) continue;
    warnings.Add(cause, p.ASIN,
                 fmt::format("  warning: ASIN {} description cut from {} to {} characters to fit {}'s {}\n", p.ASIN,
                             before, util::CountRunes(p.Description), report::kWorkbookMarket, max));
  }
  warnings.Print(*ctx.out);
}

}  // namespace

void MergeInto(const Context& ctx, const StepResults& results, std::vector<model::Product>* products) {
  bool any_category = std::any_of(products->begin(), products->end(), [](const model::Product& p) {
    return p.ShopeeCategoryID > 0 || !p.Category.empty();
  });
  if (!ctx.cfg.HasCategoryTable() && any_category) {
    *ctx.out << "  warning: no category table (data/category_all.json beside the configuration): category IDs are "
                "not checked\n";
  }
  RepeatedWarnings warnings;
  for (auto& p : *products) {
    mergeResults(p, results);
    settleCategory(p, ctx.cfg, warnings);
  }
  warnings.Print(*ctx.out);
  fitDescriptions(ctx, results.fees, products);
}

TemplateCategories ReadTemplateCategories(const Context& ctx) {
  TemplateCategories found;
  std::map<int64_t, std::string>& names = found.names;
  std::vector<std::string>& files = found.files;
  for (std::string_view family : output::kTemplateFamilies) {
    std::string path = output::findTemplatePath(std::string(family), util::DirName(ctx.opts.config));
    if (!util::Exists(path)) continue;  // the built-in stand-ins list no real categories
    try {
      xlsx::Workbook wb = assets::OpenTemplateWorkbook(path, std::string(family) + ".xlsx");
      std::vector<std::string> sheets;
      size_t before = names.size();
      for (auto& c : output::ReadCategoryList(wb, &sheets)) names.emplace(c.id, std::move(c.path));
      if (names.size() > before) files.push_back(util::ShownPath(path));
    } catch (const std::exception&) {
      // export names a template it cannot use when it fills it
    }
  }
  return found;
}

void UseTemplateCategories(Context& ctx) {
  auto [names, files] = ReadTemplateCategories(ctx);
  if (names.empty()) return;
  std::set<int64_t> leaves;
  for (const auto& [id, name] : names) leaves.insert(id);
  ctx.cfg.LeafCategoryIDs = std::move(leaves);
  ctx.cfg.CategoryNames = std::move(names);
  *ctx.out << fmt::format("  categories: {} leaf categories from {}\n",
                          util::WithThousands(ctx.cfg.CategoryNames->size()), fmt::join(files, ", "));
}

Exported ExportProducts(Context& ctx) {
  RequireInput(ctx);
  UseTemplateCategories(ctx);
  Exported done;
  std::vector<model::Product>& products = done.products;
  products = input::ReadCSV(ctx.opts.input, ctx.cfg.AmazonBaseURL, *ctx.err);
  StepResults results = LoadStepResults(ctx, products);
  warnMissingKinds(results, *ctx.out);
  printFailedPages(ctx, results);
  done.failed_pages = results.failed_pages;
  MergeInto(ctx, results, &products);
  // The products now hold what the workbooks take of the records: their memory goes to packing.
  results.images = {}, results.prices = {}, results.titles = {}, results.jans = {};
  util::ReturnFreedMemory();
  *ctx.out << fmt::format("Exporting {} products...\n", products.size());
  // The report reads the merged products as the workbooks do and changes nothing: it is built
  // and written while they are filled and packed.
  std::future<RunReport> report =
      std::async(std::launch::async, [&ctx, &products, &results] { return BuildRunReport(ctx, products, results); });
  std::vector<output::WorkbookRow> rows =
      output::WriteExportWorkbooks(products, ctx.run_dir, *ctx.out, util::DirName(ctx.opts.config));
  printSources(results, *ctx.out);
  printSoldOut(products, *ctx.out);
  done.refusals = FinishRunReport(ctx, report.get(), products, rows);
  *ctx.out << "\nExport complete!\n";
  return done;
}

void runExport(Context& ctx) { ExportProducts(ctx); }

}  // namespace marbek::steps
