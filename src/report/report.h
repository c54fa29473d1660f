#pragma once
// The run report: one self-contained HTML page per run directory that shows what will be
// uploaded, product by product, with the listing checks that point at products Shopee would
// reject or that would sell at a loss.

#include <cstddef>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "model/model.h"
#include "price/fees.h"
#include "report/listing.h"

namespace marbek::report {

inline constexpr const char* kFileName = "report.html";

// One market's price for a product and where it came from ("calculator" or "local engine").
struct MarketPrice {
  std::string market;
  std::string currency;
  double price = 0;
  std::string source;
};

struct Row {
  const model::Product* product = nullptr;  // one of the products the report was built from
  std::string workbook;                     // the mass-upload workbook's file name
  std::string cover;                        // path relative to the run directory; empty: none there
  std::vector<std::string> subs;            // the same for the sub images found there
  std::vector<MarketPrice> prices;
  std::vector<Refusal> refusals;      // what a market's listing rules refuse
  std::vector<std::string> warnings;  // what the seller should look at before listing
  std::vector<std::string> failures;  // causes, as grouped at the top
  bool scraped = false;               // the images step read the product's page
  bool not_scraped = false;           // the images step never ran for it: no result, no failure
  bool evidence = false;              // its page looked odd and is kept in evidence/<ASIN>/
};

struct Report {
  std::string run_dir;
  std::vector<Row> rows;
  std::vector<std::string> notes;  // files that could not be used
  size_t framed = 0, with_jan = 0, priced = 0, not_scraped = 0;
  std::map<std::string, size_t> per_workbook;
  std::map<std::string, std::vector<std::string>> failures;  // cause -> ASINs, in input order
  std::vector<std::string> markets;                          // the markets checked: the workbooks' and every one priced
  std::set<std::string> evidence;                            // ASINs whose odd page is kept in evidence/
  // Rows with a refusal or a warning.
  size_t WithWarnings() const;
  size_t Failed() const;
  // Products that `market` would refuse, and how many of them each rule refuses.
  size_t RefusedIn(const std::string& market) const;
  std::map<std::string, size_t> RulesIn(const std::string& market) const;
  // "12 products would be refused in SG (title too long: 7, price below minimum: 5)" for each
  // checked market that would refuse any.
  std::vector<std::string> RefusalLines() const;
};

// What the steps' results say of the products besides their merged fields, by ASIN, as the
// caller chose them for the products' current inputs. The report reads no result file itself.
struct Given {
  std::map<std::string, std::string> sg_source;  // the Singapore price's: "calculator" or "local engine"
  std::map<std::string, std::vector<MarketPrice>> local_prices;  // every market's price by the local engine
  std::map<std::string, std::string> page_failed;                // the images step's error, for pages not read
  std::set<std::string> price_failed;                            // no price could be made from the current inputs
};

// What the report is built from besides the merged products.
struct Inputs {
  std::string run_dir;
  const config::Config* cfg = nullptr;
  const Given* given = nullptr;
  const price::FeeConfig* fees = nullptr;  // the markets' listing rules; none: not checked (a note says why)
  std::vector<std::string> notes;          // what the caller could not use, shown first
};

// Runs the listing checks and counts. The products come merged with the run's results: a
// product whose page the images step read has PageRead set. The rows point into `products`,
// which must outlive the report.
Report Build(const std::vector<model::Product>& products, const Inputs& in);

// Rows a page of the report's table shows. Every row is in the page's data, so the filters and
// the search see every product; only the page on view is drawn.
inline constexpr size_t kRowsPerPage = 200;

// The page; every text from outside (names, titles, page texts, paths) is escaped, in the
// markup and in the rows' data block alike. The first
// form hands it to `sink` in pieces, so that a page of many thousands of products is never held
// whole; WriteHTML writes it so into a file that appears whole or not at all.
using Sink = std::function<void(std::string_view)>;
void RenderHTML(const Report& r, const Sink& sink);
std::string RenderHTML(const Report& r);
void WriteHTML(const Report& r, const std::string& path);

// Escapes &, <, >, " and ' for HTML text and attribute values.
std::string EscapeHTML(std::string_view text);

// The newest run directory below the output directory (only folders named as run directories
// count; their names sort by their start time), or empty text when there is none.
std::string NewestRunDir(const std::string& output_dir);

}  // namespace marbek::report
