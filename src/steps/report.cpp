// report: rebuilds report.html of a run directory from what its steps left there.

#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <set>

#include <fmt/format.h>

#include "input/csv.h"
#include "input/csv_reader.h"
#include "report/report.h"
#include "steps/results.h"
#include "steps/steps.h"
#include "store/kinds.h"
#include "store/store.h"
#include "util/error.h"
#include "util/files.h"
#include "util/platform.h"
#include "util/text.h"

namespace marbek::steps {

namespace {

// The report of the products merged with `results`: what it shows comes from the records the
// results hold, never from another read of the files.
report::Report BuildReport(const Context& ctx, const std::vector<model::Product>& products,
                           const StepResults& results) {
  report::Inputs in{ctx.run_dir, &ctx.cfg, &results.given, results.fees ? &*results.fees : nullptr, results.notes};
  return report::Build(products, in);
}

model::Product BareProduct(const Context& ctx, const std::string& asin) {
  model::Product p;
  p.ASIN = asin;
  p.AmazonURL = ctx.cfg.AmazonBaseURL + "/dp/" + asin;
  return p;
}

// Without a product CSV, the products are the ASINs that the run's result files name, in
// the order first met.
std::vector<model::Product> ProductsOfResults(const Context& ctx) {
  std::vector<model::Product> products;
  std::set<std::string> seen;
  for (const char* kind : {store::kImages.name, store::kJAN.name, store::kPrices.name, store::kTitles.name}) {
    store::Json list;
    std::vector<std::string> skipped;  // named by the loading of the results
    try {
      list = store::LoadFrom(ctx.run_dir, kind, &skipped);  // the journal of a step cut short too
    } catch (const std::exception&) {
      continue;  // missing or damaged: the loading of the results reports it
    }
    if (!list.is_array()) continue;
    for (const auto& entry : list) {
      if (!entry.is_object() || !entry.contains("asin") || !entry["asin"].is_string()) continue;
      std::string asin = entry["asin"].get<std::string>();
      if (asin.empty() || !seen.insert(asin).second) continue;
      products.push_back(BareProduct(ctx, asin));
    }
  }
  return products;
}

// The products export wrote, as it recorded them: the rows of its CSV in the recorded order.
// A CSV that is gone or was changed since still gives every recorded ASIN, those it lacks
// without their CSV fields.
std::vector<model::Product> ProductsOfExport(const Context& ctx, const store::Json& record) {
  std::string csv = record.at("input").get<std::string>();
  std::map<std::string, std::deque<model::Product>> rows;
  try {
    for (auto& p : input::ReadCSV(csv, ctx.cfg.AmazonBaseURL, *ctx.err)) rows[p.ASIN].push_back(std::move(p));
  } catch (const std::exception& e) {
    *ctx.out << fmt::format("  warning: could not read {}: {}\n", csv, e.what());
  }
  std::vector<model::Product> products;
  for (const auto& asin : record.at("asins")) {
    std::string a = asin.get<std::string>();
    auto& queue = rows[a];
    if (queue.empty()) {
      products.push_back(BareProduct(ctx, a));
    } else {
      products.push_back(std::move(queue.front()));
      queue.pop_front();
    }
  }
  return products;
}

// The record of the run's export, when there is one that can be read.
std::optional<store::Json> ExportRecord(const Context& ctx) {
  std::string path = store::SavedPath(ctx.run_dir, store::kExported);
  if (!util::Exists(path)) return std::nullopt;
  try {
    store::Json record = store::LoadFrom(ctx.run_dir, store::kExported.name);
    if (!record.is_object() || !record.value("input", store::Json()).is_string() ||
        !record.value("asins", store::Json()).is_array()) {
      throw Error("not a list of exported products");
    }
    for (const auto& asin : record["asins"]) {
      if (!asin.is_string()) throw Error("an ASIN is not a text");
    }
    return record;
  } catch (const std::exception& e) {
    *ctx.out << fmt::format("  warning: could not read {}: {}\n", util::ShownPath(path), e.what());
    return std::nullopt;
  }
}

// --input when given; else the products the run's export wrote; else the product CSV that
// `run` converted into the run directory; else the ASINs of the result files.
std::vector<model::Product> ReportProducts(const Context& ctx) {
  if (!ctx.opts.input.empty()) return input::ReadCSV(ctx.opts.input, ctx.cfg.AmazonBaseURL, *ctx.err);
  if (auto record = ExportRecord(ctx)) return ProductsOfExport(ctx, *record);
  std::string csv = util::JoinPath(ctx.run_dir, "intermediate", "products.csv");
  if (util::Exists(csv)) {
    try {
      return input::ReadCSV(csv, ctx.cfg.AmazonBaseURL, *ctx.err);
    } catch (const std::exception& e) {
      *ctx.out << fmt::format("  warning: could not read {}: {}\n", csv, e.what());
    }
  }
  return ProductsOfResults(ctx);
}

// Records which products export wrote, so that `marbek report` rebuilds the same page
// without being told the CSV again. The path is kept absolute: the report may be rebuilt
// from another working directory.
void RecordExport(const Context& ctx, const std::vector<model::Product>& products) {
  store::Json asins = store::Json::array();
  for (const auto& p : products) asins.push_back(p.ASIN);
  store::Json record = store::Json::object();
  try {
    record["input"] = util::PathText(std::filesystem::absolute(util::FsPath(ctx.opts.input)));
    record["asins"] = std::move(asins);
    store::Save(ctx.run_dir, store::kExported.name, record);
  } catch (const std::exception& e) {
    *ctx.out << fmt::format("  warning: could not record the exported products: {}\n", e.what());
  }
}

constexpr const char* kNeedsFixing = "needs_fixing.csv";

// A script stops before uploading when the workbooks' market would refuse a product.
constexpr int kWouldBeRefused = 4;

// `report --check`: each market's refusals, and status 4 when the workbooks' market has any.
void CheckListings(Context& ctx, const report::Report& built) {
  std::vector<std::string> lines = built.RefusalLines();
  for (const auto& line : lines) *ctx.out << fmt::format("listing checks: {}\n", line);
  if (lines.empty()) *ctx.out << "listing checks: no market would refuse a product\n";
  if (built.RefusedIn(report::kWorkbookMarket) > 0) ctx.status = kWouldBeRefused;
}

std::string ChooseRunDir(const Context& ctx) {
  if (!ctx.opts.run_dir.empty()) {
    if (!util::IsDir(ctx.opts.run_dir))
      throw Error(fmt::format("run directory {} not found", util::ShownPath(ctx.opts.run_dir)));
    return ctx.opts.run_dir;
  }
  std::string output_dir = util::JoinPath(ctx.cfg.OutputDir, "");
  std::string newest = report::NewestRunDir(output_dir);
  if (newest.empty()) throw Error(fmt::format("no run directory in {}", util::ShownPath(output_dir)));
  return newest;
}

// The rows of the workbooks that their market would refuse, one line per product and rule:
// what a seller fixes in Excel before uploading. Opens in Excel as it is (UTF-8 with a BOM).
std::string NeedsFixingCSV(const report::Report& built, const std::vector<output::WorkbookRow>& rows) {
  std::string csv = "\xEF\xBB\xBF" + input::FormatCSVRecord({"asin", "workbook", "row", "rule", "value", "limit"});
  for (size_t i = 0; i < built.rows.size() && i < rows.size(); ++i) {
    for (const auto& r : built.rows[i].refusals) {
      if (!r.In(report::kWorkbookMarket)) continue;
      csv += input::FormatCSVRecord(
          {built.rows[i].product->ASIN, rows[i].workbook, std::to_string(rows[i].row), r.rule, r.value, r.bound});
    }
  }
  return csv;
}

// Writes needs_fixing.csv when any row needs fixing.
void WriteNeedsFixing(const Context& ctx, const report::Report& built, const std::vector<output::WorkbookRow>& rows) {
  std::string path = util::JoinPath(ctx.run_dir, kNeedsFixing);
  size_t refused = built.RefusedIn(report::kWorkbookMarket);
  if (refused == 0) return;
  try {
    util::WriteFile(path, NeedsFixingCSV(built, rows));
  } catch (const std::exception& e) {
    *ctx.out << fmt::format("  warning: could not write {}: {}\n", kNeedsFixing, e.what());
    return;
  }
  *ctx.out << fmt::format("  Rows to fix before uploading ({} products): {}\n", util::WithThousands(refused),
                          util::ShownPath(path));
}

}  // namespace

RunReport BuildRunReport(const Context& ctx, const std::vector<model::Product>& products, const StepResults& results) {
  RunReport r;
  r.built = BuildReport(ctx, products, results);
  r.path = util::JoinPath(ctx.run_dir, report::kFileName);
  try {
    report::WriteHTML(r.built, r.path);
  } catch (const std::exception& e) {
    r.write_error = e.what();
  }
  return r;
}

std::vector<std::string> FinishRunReport(const Context& ctx, const RunReport& r,
                                         const std::vector<model::Product>& products,
                                         const std::vector<output::WorkbookRow>& rows) {
  RecordExport(ctx, products);
  std::vector<std::string> refusals = r.built.RefusalLines();
  for (const auto& line : refusals) {
    *ctx.out << fmt::format("  listing checks: {}; see {}\n", line, report::kFileName);
  }
  *ctx.out << fmt::format("  listing checks: {} products with warnings (see {})\n", r.built.WithWarnings(),
                          report::kFileName);
  WriteNeedsFixing(ctx, r.built, rows);
  if (!r.write_error.empty()) {
    *ctx.out << fmt::format("  warning: could not write {}: {}\n", report::kFileName, r.write_error);
  } else {
    *ctx.out << fmt::format("  Report saved: {}\n  Open it in your browser: {}\n", util::ShownPath(r.path),
                            util::FileURL(r.path));
  }
  return refusals;
}

void runReport(Context& ctx) {
  ctx.run_dir = ChooseRunDir(ctx);
  util::DirLock writing(ctx.run_dir, util::DirLock::Mode::kWriting);  // `clean` leaves it alone meanwhile
  std::vector<model::Product> products = ReportProducts(ctx);
  // A page of no products tells the seller nothing and would replace a good one.
  if (products.empty())
    throw Error(fmt::format("no products known for run {}: give -i FILE", util::ShownPath(ctx.run_dir)));
  StepResults results = LoadStepResults(ctx, products);
  UseTemplateCategories(ctx);
  MergeInto(ctx, results, &products);
  std::string path = util::JoinPath(ctx.run_dir, report::kFileName);
  report::Report built = BuildReport(ctx, products, results);
  try {
    report::WriteHTML(built, path);
  } catch (const std::exception& e) {
    throw Wrap("writing report", e);
  }
  *ctx.out << util::ShownPath(path) << "\n";
  if (ctx.opts.open && !util::OpenWithDefaultProgram(path)) {
    *ctx.err << "  note: no program here opens web pages: open the file above in your browser\n";
  }
  if (ctx.opts.check) CheckListings(ctx, built);
}

}  // namespace marbek::steps
