// report: rebuilds report.html of a run directory from what its steps left there.

#include <ostream>
#include <set>

#include <fmt/format.h>

#include "cli/cli.h"
#include "cli/results.h"
#include "input/csv_reader.h"
#include "report/report.h"
#include "store/store.h"
#include "util/error.h"
#include "util/files.h"

namespace marbek::cli {

namespace {

report::Inputs ReportInputs(const Context& ctx) {
  return report::Inputs{ctx.cfg.OutputDir, FeesPath(ctx.opts), &ctx.cfg};
}

// Without a product CSV, the products are the ASINs that the run's result files name, in
// the order first met.
std::vector<model::Product> ProductsOfResults(const Context& ctx) {
  std::vector<model::Product> products;
  std::set<std::string> seen;
  for (const char* kind : {"images", "jan", "prices", "titles"}) {
    store::Json list;
    try {
      list = store::LoadFrom(ctx.cfg.OutputDir, kind);  // the journal of a step cut short too
    } catch (const std::exception&) {
      continue;  // missing or damaged: the loading of the results reports it
    }
    if (!list.is_array()) continue;
    for (const auto& entry : list) {
      if (!entry.is_object() || !entry.contains("asin") || !entry["asin"].is_string()) continue;
      std::string asin = entry["asin"].get<std::string>();
      if (asin.empty() || !seen.insert(asin).second) continue;
      model::Product p;
      p.ASIN = asin;
      p.AmazonURL = ctx.cfg.AmazonBaseURL + "/dp/" + asin;
      products.push_back(std::move(p));
    }
  }
  return products;
}

// --input when given; else the product CSV that `run` converted into the run directory;
// else the ASINs of the result files.
std::vector<model::Product> ReportProducts(const Context& ctx) {
  if (!ctx.opts.input.empty()) return input::ReadCSV(ctx.opts.input, ctx.cfg.AmazonBaseURL, *ctx.err);
  std::string csv = util::JoinPath(ctx.cfg.OutputDir, "intermediate", "products.csv");
  if (util::Exists(csv)) {
    try {
      return input::ReadCSV(csv, ctx.cfg.AmazonBaseURL, *ctx.err);
    } catch (const std::exception& e) {
      *ctx.out << fmt::format("  warning: could not read {}: {}\n", csv, e.what());
    }
  }
  return ProductsOfResults(ctx);
}

std::string ChooseRunDir(const Context& ctx) {
  if (!ctx.opts.run_dir.empty()) {
    if (!util::IsDir(ctx.opts.run_dir)) throw Error(fmt::format("run directory {} not found", ctx.opts.run_dir));
    return ctx.opts.run_dir;
  }
  std::string output_dir = store::ParentDir(ctx.cfg.OutputDir);
  std::string newest = report::NewestRunDir(output_dir);
  if (newest.empty()) throw Error(fmt::format("no run directory in {}", output_dir));
  return newest;
}

}  // namespace

void WriteRunReport(const Context& ctx, const std::vector<model::Product>& products) {
  report::Report built = report::Build(products, ReportInputs(ctx));
  *ctx.out << fmt::format("  listing checks: {} products with warnings (see {})\n", built.WithWarnings(),
                          report::kFileName);
  std::string path = util::JoinPath(ctx.cfg.OutputDir, report::kFileName);
  try {
    util::WriteFile(path, report::RenderHTML(built));
  } catch (const std::exception& e) {
    *ctx.out << fmt::format("  warning: could not write {}: {}\n", report::kFileName, e.what());
    return;
  }
  *ctx.out << fmt::format("  Report saved: {}\n", path);
}

void runReport(Context& ctx) {
  ctx.cfg.OutputDir = ChooseRunDir(ctx);
  std::vector<model::Product> products = ReportProducts(ctx);
  MergeInto(ctx, LoadStepResults(ctx, products), &products);
  std::string path = util::JoinPath(ctx.cfg.OutputDir, report::kFileName);
  try {
    util::WriteFile(path, report::RenderHTML(report::Build(products, ReportInputs(ctx))));
  } catch (const std::exception& e) {
    throw Wrap("writing report", e);
  }
  *ctx.out << path << "\n";
}

}  // namespace marbek::cli
