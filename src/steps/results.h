#pragma once
// What the steps share besides their handlers: the results of earlier steps gathered for a
// product list, and the export that `run` counts its missing results from.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "model/model.h"
#include "output/output.h"
#include "price/fees.h"
#include "report/report.h"
#include "steps/steps.h"

namespace marbek::steps {

// The results of the earlier steps for one product list, keyed by ASIN: for each product
// and kind, the newest run directory that holds the product (the current one first).
struct StepResults {
  std::map<std::string, model::ImageInfo> images;
  std::map<std::string, double> prices;
  std::map<std::string, std::string> titles;
  std::map<std::string, std::string> jans;  // only codes that are not empty
  std::set<std::string> sources;            // the run directories that gave any result
  std::vector<std::string> notes;           // the files that could not be used, for the report
  std::vector<std::string> failed_pages;    // products whose page failed in their newest run
  report::Given given;                      // what the report shows beside the merged fields
  // The fee file, read once for the descriptions' limits and the listing checks; none when it
  // cannot be read (a note says why).
  std::optional<price::FeeConfig> fees;
};

// Loads the four kinds in the order images, prices, titles, jan, each file once. A file that
// cannot be read or decoded is a warning on standard output ("  warning: could not load price
// data: ..."), as is each damaged journal line left out and, once per kind, the count of products
// whose results come from a run older than a damaged file. The run folders read stay locked
// against `clean` while they are read.
StepResults LoadStepResults(const Context& ctx, const std::vector<model::Product>& products);

// The weight found on a product's page when that is above 0, else the CSV weight: the rule of
// every step that uses a weight.
class PageWeights {
 public:
  // Reads the image results of the products; each file or line that cannot be used is a
  // warning on standard output.
  PageWeights(const Context& ctx, const std::vector<model::Product>& products);
  // Gives the product its weight: that of the page this run has just read when `read` is
  // given, else that of the newest image result for it. With `this_run`, the page was for this
  // run to read: no earlier result stands in for one it could not read.
  void Apply(model::Product* p, std::optional<int64_t> read = std::nullopt, bool this_run = false);
  // How many of the products given so far took their weight from where
  // ("  weights: 12 from product pages, 3 from the CSV, 1 missing\n"); empty when no product
  // had an image result.
  std::string Counts() const;

 private:
  std::map<std::string, int64_t> found_;  // the image results' weights
  bool any_ = false;
  size_t from_pages_ = 0, from_csv_ = 0, missing_ = 0;
};

// Gives each product its weight and prints the counts of PageWeights.
void UsePageWeights(const Context& ctx, std::vector<model::Product>* products);

// Merges the results into the products, settles their category IDs and cuts descriptions too
// long for the workbooks' market, exactly as export writes them into the workbooks (with its
// warnings for categories that are not leaves and for the descriptions cut).
void MergeInto(const Context& ctx, const StepResults& results, std::vector<model::Product>* products);

// Shopee's own templates installed beside the configuration list every leaf category of the
// seller's market with its path: when they do, that list is the category table (in place of
// data/category_all.json, a small fallback), and one line says how many were read and where.
void UseTemplateCategories(Context& ctx);

// The leaf categories (ID and path) that those templates list, and the files, as shown, that
// listed any; both empty when no installed template lists one.
struct TemplateCategories {
  std::map<int64_t, std::string> names;
  std::vector<std::string> files;
};
TemplateCategories ReadTemplateCategories(const Context& ctx);

// The run's report of the merged products, built and written into the run directory as
// report.html without a word: export builds it while its workbooks are packed.
struct RunReport {
  report::Report built;
  std::string path;
  std::string write_error;  // why report.html could not be written; empty when it was
};
// The report of the products merged with `results`, the same records the workbooks were filled from.
RunReport BuildRunReport(const Context& ctx, const std::vector<model::Product>& products, const StepResults& results);

// Records which products export wrote, prints the listing checks lines and the report's path,
// and writes needs_fixing.csv, the workbook rows that the workbooks' market would refuse. A
// file that cannot be written is a warning. Returns the lines of the markets that would refuse
// products ("12 products would be refused in SG (title too long: 7, …)").
std::vector<std::string> FinishRunReport(const Context& ctx, const RunReport& r,
                                         const std::vector<model::Product>& products,
                                         const std::vector<output::WorkbookRow>& rows);

// What export wrote: the products as merged into the workbooks, and the markets' refusals.
struct Exported {
  std::vector<model::Product> products;
  std::vector<std::string> refusals;
  std::vector<std::string> failed_pages;  // as StepResults names them
};

// The export step: writes the workbooks and the report.
Exported ExportProducts(Context& ctx);

}  // namespace marbek::steps
