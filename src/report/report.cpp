/*
 * Builds the data of the run report from the merged products and the results of the steps. Build
 * first works out which markets were priced and which are to be checked, then has MakeRow turn
 * each product into a Row of prices, refusals, warnings and failures, and at the end tallies the
 * rows. Rows point to their products instead of copying them. The Report methods derive their
 * figures from the finished rows on each call, so nothing has to be kept in step with them.
 */
#include "report/report.h"

#include <algorithm>
#include <filesystem>
#include <set>

#include <fmt/format.h>

#include "output/output.h"
#include "price/engine.h"
#include "util/error.h"
#include "util/files.h"
#include "util/os.h"
#include "util/platform.h"
#include "util/run_dir.h"
#include "util/text.h"

namespace marbek::report {

namespace {

// The image's path relative to the run directory when the file lies in it; empty otherwise,
// so the report never reaches outside the folder it is zipped with.
std::string InsideRun(const std::string& run_dir, const std::string& asin, const std::string& path) {
  // The ASIN becomes a folder name in the path, so separators and dot names, which could lead out
  // of the images folder, are ruled out first.
  bool plain = !asin.empty() && asin != "." && asin != ".." && asin.find_first_of("/\\") == std::string::npos;
  if (path.empty() || !plain) return "";
  // Only the file name of the recorded path is used: "/old/place/a.jpg" for ASIN X becomes
  // "images/X/a.jpg". The file is therefore found even after the run directory has been moved.
  std::string rel = "images/" + asin + "/" + std::filesystem::path(path).filename().string();
  return util::Exists(util::JoinPath(run_dir, rel)) ? rel : "";
}

// The workbooks' Singapore price must go in first: CheckRules takes the first entry of a market,
// and SG can have two when the calculator's price was chosen and the local engine made one as
// well.
void AddPrices(Row& row, const Given& given) {
  const model::Product& p = *row.product;
  std::string sg_source;
  // Without a positive price sg_source stays empty, and a Singapore price of the local engine is
  // then not held back below.
  if (auto it = given.sg_source.find(p.ASIN); it != given.sg_source.end() && p.ShopeePriceSGD > 0) {
    sg_source = it->second;
    row.prices.push_back({"SG", "SGD", p.ShopeePriceSGD, sg_source});
  }
  // The local engine's Singapore price is the workbooks' when it was chosen: shown once.
  if (auto it = given.local_prices.find(p.ASIN); it != given.local_prices.end()) {
    for (const auto& m : it->second) {
      if (!(sg_source == "local engine" && m.market == "SG")) row.prices.push_back(m);
    }
  }
}

// The markets that this run priced at all: a product without a price there is a warning.
std::set<std::string> PricedMarkets(const Given& given) {
  // One product with a price is enough to put its market in the set, and so to have the others
  // warned about when they lack one.
  std::set<std::string> markets;
  if (!given.sg_source.empty()) markets.insert("SG");
  for (const auto& [asin, prices] : given.local_prices) {
    for (const auto& m : prices) markets.insert(m.market);
  }
  return markets;
}

// The workbooks' market and every market priced, in the order markets are priced.
std::vector<std::string> CheckedMarkets(const std::set<std::string>& priced) {
  std::vector<std::string> markets;
  for (const char* m : price::kMarkets) {
    // The string_view makes this compare the text; two const char pointers would compare
    // addresses. Walking kMarkets gives its order, not the alphabetical one of the set.
    if (m == std::string_view(kWorkbookMarket) || priced.count(m) > 0) markets.emplace_back(m);
  }
  return markets;
}

void CheckPrices(Row& row, const std::set<std::string>& markets) {
  for (const auto& market : markets) {
    // An entry whose price is 0 counts as no price.
    bool priced = std::any_of(row.prices.begin(), row.prices.end(),
                              [&](const MarketPrice& m) { return m.market == market && m.price > 0; });
    if (!priced) row.warnings.push_back(fmt::format("no price for {}", market));
  }
}

void CheckRules(Row& row, const Inputs& in, const std::vector<std::string>& markets) {
  // This assignment replaces the row's refusals, so it has to come before the market rules are
  // appended.
  row.refusals = CheckEveryMarket(*row.product, *in.cfg);
  // Without a fee file only the rules common to all markets are checked.
  if (in.fees == nullptr) return;
  // Reads the image files from disk, hence once per product, outside the loop and after the return
  // above.
  Listing listing = ListingOf(*row.product);
  for (const auto& market : markets) {
    auto fees = in.fees->Countries.find(market);
    // A market that the fee file does not list has no rules to check against.
    if (fees == in.fees->Countries.end()) continue;
    // Takes the first entry, which for SG is the workbooks' price if there is one.
    auto priced =
        std::find_if(row.prices.begin(), row.prices.end(), [&](const MarketPrice& m) { return m.market == market; });
    double price = priced == row.prices.end() ? 0 : priced->price;
    for (auto& r : CheckMarket(market, fees->second.Rules, fees->second.Currency, price, listing)) {
      row.refusals.push_back(std::move(r));
    }
  }
}

void CheckListing(Row& row, const Inputs& in, const std::set<std::string>& priced,
                  const std::vector<std::string>& markets) {
  const model::Product& p = *row.product;
  CheckRules(row, in, markets);
  // Runs over the priced markets, not the checked ones: when nothing was priced for SG in the
  // whole run, SG is still checked against its rules but does not bring a warning on every row.
  CheckPrices(row, priced);
  // 【Amazon.co.jp限定】 and the like: Shopee takes down listings that name another marketplace.
  if (util::Contains(util::AsciiLower(p.GeneratedTitle), "amazon")) {
    row.warnings.push_back("title names Amazon: take it out before listing");
  }
  // The two flags are findings from the product's page, so they are consulted only when that page
  // was read.
  if (row.scraped) {
    if (!p.InStock) row.warnings.push_back("out of stock at scrape time");
    if (!p.IsAmazonShipped) row.warnings.push_back("not sold by Amazon at scrape time");
  }
}

// The image step's error, in the words a seller groups them by.
std::string ImageCause(const std::string& error) {
  // Tested first and anywhere in the text, so an error that begins with "navigating to" but
  // mentions a robot check is grouped as a robot check.
  if (util::Contains(error, "robot check")) return "robot check";
  if (util::StartsWith(error, "navigating to")) return "page not reachable";
  if (util::StartsWith(error, "no images found")) return "no images on the page";
  // The cause is the key that Count groups by, so errors of this kind share a group only when
  // their texts are identical.
  return "images failed: " + error;
}

// A product that the images step never reached (no result, no failure) has not failed: the
// step was not run for it, or not yet.
void FindFailures(Row& row, const Given& given) {
  const model::Product& p = *row.product;
  auto failed = given.page_failed.find(p.ASIN);
  // A recorded failure counts only while the page is unread; once it has been read, an old error
  // is ignored and the missing framed image is what can fail.
  if (!row.scraped && failed != given.page_failed.end()) {
    row.failures.push_back(ImageCause(failed->second));
  } else if (!row.scraped) {
    row.not_scraped = true;
  } else if (p.FramedImagePath.empty()) {
    row.failures.push_back("no framed image");
  }
  // Independent of the image causes, so one product can carry both "robot check" and "price
  // failed". A positive price overrides the recorded failure.
  if (given.price_failed.count(p.ASIN) > 0 && !(p.ShopeePriceSGD > 0)) row.failures.push_back("price failed");
}

Row MakeRow(const model::Product& p, const Inputs& in, const std::set<std::string>& priced,
            const std::vector<std::string>& markets) {
  Row row;
  row.product = &p;
  // The order matters from here on: CheckListing and FindFailures read scraped, and CheckListing
  // also needs the prices that AddPrices puts in.
  row.scraped = p.PageRead;
  std::string family = output::templateFamilyOf(p.ShopeeCategoryID);
  // The basic family has no suffix; a family named "x" would give "mass_upload_x.xlsx".
  row.workbook = family == "basic" ? "mass_upload.xlsx" : "mass_upload_" + family + ".xlsx";
  row.cover = InsideRun(in.run_dir, p.ASIN, p.FramedImagePath);
  for (const auto& sub : p.SubImagePaths) {
    std::string rel = InsideRun(in.run_dir, p.ASIN, sub);
    // Sub images that are not in the run directory are left out of the row, but the listing checks
    // still read them from their recorded paths.
    if (!rel.empty()) row.subs.push_back(rel);
  }
  AddPrices(row, *in.given);
  CheckListing(row, in, priced, markets);
  FindFailures(row, *in.given);
  return row;
}

// Adds to the counters without resetting them, so it must run once on a fresh report, after all
// rows are in.
void Count(Report& r) {
  for (const auto& row : r.rows) {
    const model::Product& p = *row.product;
    r.framed += p.FramedImagePath.empty() ? 0 : 1;
    r.with_jan += p.JANCode.empty() ? 0 : 1;
    r.priced += p.ShopeePriceSGD > 0 ? 1 : 0;
    r.not_scraped += row.not_scraped ? 1 : 0;
    ++r.per_workbook[row.workbook];
    // A product with two causes is listed under both, so these lists together can hold more
    // entries than Failed() counts.
    for (const auto& cause : row.failures) r.failures[cause].push_back(p.ASIN);
  }
}

}  // namespace

size_t Report::WithWarnings() const {
  return std::count_if(rows.begin(), rows.end(),
                       [](const Row& row) { return !row.warnings.empty() || !row.refusals.empty(); });
}

size_t Report::RefusedIn(const std::string& market) const {
  return std::count_if(rows.begin(), rows.end(), [&](const Row& row) {
    // Each row counts once, whatever the number of its refusals. Those without a market count for
    // every market asked about.
    return std::any_of(row.refusals.begin(), row.refusals.end(), [&](const Refusal& r) { return r.In(market); });
  });
}

// A rule counts each product once, however many of its images break it.
std::map<std::string, size_t> Report::RulesIn(const std::string& market) const {
  std::map<std::string, size_t> counts;
  for (const auto& row : rows) {
    // The set removes repeats within a row: three images that are too small add 1 to "image too
    // small", not 3.
    std::set<std::string> rules;
    for (const auto& r : row.refusals) {
      if (r.In(market)) rules.insert(r.rule);
    }
    for (const auto& rule : rules) ++counts[rule];
  }
  return counts;
}

std::vector<std::string> Report::RefusalLines() const {
  std::vector<std::string> lines;
  for (const auto& market : markets) {
    size_t refused = RefusedIn(market);
    if (refused == 0) continue;
    std::map<std::string, size_t> counted = RulesIn(market);
    // A map cannot be ordered by its values, so the pairs are copied out. They arrive in
    // alphabetical order and the stable sort keeps it for ties: counts of 5, 7 and 5 for "price
    // below minimum", "title too long" and "weight over maximum" come out as title, price, weight.
    std::vector<std::pair<std::string, size_t>> rules(counted.begin(), counted.end());
    // The rule that refuses most first.
    std::stable_sort(rules.begin(), rules.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::string counts;
    // The counts can add up to more than the number of products refused, since one product may
    // break several rules.
    for (const auto& [rule, n] : rules)
      counts += fmt::format("{}{}: {}", counts.empty() ? "" : ", ", rule, util::WithThousands(n));
    lines.push_back(fmt::format("{} product{} would be refused in {} ({})", util::WithThousands(refused),
                                refused == 1 ? "" : "s", market, counts));
  }
  return lines;
}

size_t Report::Failed() const {
  return std::count_if(rows.begin(), rows.end(), [](const Row& row) { return !row.failures.empty(); });
}

// The given and cfg pointers of the inputs are dereferenced unchecked and must be set; fees may be
// null.
Report Build(const std::vector<model::Product>& products, const Inputs& in) {
  Report r;
  r.run_dir = in.run_dir;
  r.notes = in.notes;
  std::set<std::string> priced = PricedMarkets(*in.given);
  r.markets = CheckedMarkets(priced);
  std::vector<std::string> kept;
  // The names in the evidence folder are matched with ASINs below. If none are listed, no row is
  // marked.
  util::os::Current().ListNames(util::JoinPath(in.run_dir, "evidence"), &kept);
  r.evidence.insert(kept.begin(), kept.end());
  r.rows.reserve(products.size());
  for (const auto& p : products) {
    r.rows.push_back(MakeRow(p, in, priced, r.markets));
    r.rows.back().evidence = r.evidence.count(p.ASIN) > 0;
  }
  Count(r);
  return r;
}

std::string NewestRunDir(const std::string& output_dir) {
  std::vector<std::string> runs = util::RunDirsNewestFirst(output_dir);
  // The list is ordered newest first, so the front is the answer; front() on an empty vector would
  // be undefined, hence the test.
  return runs.empty() ? "" : runs.front();
}

}  // namespace marbek::report
