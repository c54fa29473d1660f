#include "report/report.h"

#include <algorithm>
#include <filesystem>
#include <set>

#include <fmt/format.h>

#include "output/output.h"
#include "price/engine.h"
#include "price/fees.h"
#include "store/kinds.h"
#include "util/error.h"
#include "util/files.h"
#include "util/os.h"
#include "util/platform.h"
#include "util/run_dir.h"
#include "util/text.h"

namespace marbek::report {

namespace {

// What the run left besides the merged products.
struct Left {
  store::Found<model::StepFailure> image_failures;
  store::Found<model::PriceResult> prices;
  store::Found<price::LocalPriceResult> local;
  price::FeeConfig fees;
};

template <typename T>
store::Found<T> Find(const std::string& run_dir, store::Kind<T> kind, const std::set<std::string>& asins,
                     std::vector<std::string>* notes) {
  store::Found<T> found = store::Find(run_dir, kind, asins);
  for (const auto& error : found.errors)
    notes->push_back(fmt::format("{}.json could not be read: {}", kind.name, error));
  for (const auto& line : found.skipped) notes->push_back(fmt::format("skipped damaged {}", line));
  if (found.older_than_damaged > 0) {
    notes->push_back(fmt::format("{} of {} products taken from runs older than the damaged {}", kind.name,
                                 found.older_than_damaged, util::ShownPath(found.damaged)));
  }
  return found;
}

Left Gather(const std::vector<model::Product>& products, const Inputs& in, std::vector<std::string>* notes) {
  std::set<std::string> asins;
  for (const auto& p : products) asins.insert(p.ASIN);
  Left left;
  left.image_failures = Find(in.run_dir, store::kImageFailures, asins, notes);
  left.prices = Find(in.run_dir, store::kPrices, asins, notes);
  left.local = Find(in.run_dir, price::kLocalPrices, asins, notes);
  try {
    left.fees = price::LoadFeeConfig(in.fees_path);
  } catch (const std::exception& e) {
    notes->push_back(fmt::format("listings not checked against the markets' rules: {}", e.what()));
  }
  return left;
}

// The image's path relative to the run directory when the file lies in it; empty otherwise,
// so the report never reaches outside the folder it is zipped with.
std::string InsideRun(const std::string& run_dir, const std::string& asin, const std::string& path) {
  bool plain = !asin.empty() && asin != "." && asin != ".." && asin.find_first_of("/\\") == std::string::npos;
  if (path.empty() || !plain) return "";
  std::string rel = "images/" + asin + "/" + std::filesystem::path(path).filename().string();
  return util::Exists(util::JoinPath(run_dir, rel)) ? rel : "";
}

void AddPrices(Row& row, const Left& left) {
  const std::string& asin = row.product->ASIN;
  if (auto it = left.prices.records.find(asin); it != left.prices.records.end()) {
    const char* source = it->second.RawOutput.empty() ? "local engine" : "calculator";
    row.prices.push_back({"SG", "SGD", row.product->ShopeePriceSGD, source});
  }
  // The local engine also writes its Singapore price into prices.json: shown once.
  bool sg_local = !row.prices.empty() && row.prices.front().source == "local engine";
  if (auto it = left.local.records.find(asin); it != left.local.records.end()) {
    for (const auto& m : it->second.Prices) {
      if (!(sg_local && m.Country == "SG")) row.prices.push_back({m.Country, m.Currency, m.Price, "local engine"});
    }
  }
}

// The markets that this run priced at all: a product without a price there is a warning.
std::set<std::string> PricedMarkets(const Left& left) {
  std::set<std::string> markets;
  if (!left.prices.records.empty()) markets.insert("SG");
  for (const auto& [asin, rec] : left.local.records) {
    for (const auto& m : rec.Prices) markets.insert(m.Country);
  }
  return markets;
}

// The workbooks' market and every market priced, in the order markets are priced.
std::vector<std::string> CheckedMarkets(const std::set<std::string>& priced) {
  std::vector<std::string> markets;
  for (const char* m : price::kMarkets) {
    if (m == std::string_view(kWorkbookMarket) || priced.count(m) > 0) markets.emplace_back(m);
  }
  return markets;
}

void CheckPrices(Row& row, const std::set<std::string>& markets) {
  for (const auto& market : markets) {
    bool priced = std::any_of(row.prices.begin(), row.prices.end(),
                              [&](const MarketPrice& m) { return m.market == market && m.price > 0; });
    if (!priced) row.warnings.push_back(fmt::format("no price for {}", market));
  }
}

void CheckRules(Row& row, const Left& left, const std::vector<std::string>& markets, const config::Config& cfg) {
  row.refusals = CheckEveryMarket(*row.product, cfg);
  Listing listing = ListingOf(*row.product);
  for (const auto& market : markets) {
    auto fees = left.fees.Countries.find(market);
    if (fees == left.fees.Countries.end()) continue;
    auto priced =
        std::find_if(row.prices.begin(), row.prices.end(), [&](const MarketPrice& m) { return m.market == market; });
    double price = priced == row.prices.end() ? 0 : priced->price;
    for (auto& r : CheckMarket(market, fees->second.Rules, fees->second.Currency, price, listing)) {
      row.refusals.push_back(std::move(r));
    }
  }
}

void CheckListing(Row& row, const Left& left, const std::set<std::string>& priced,
                  const std::vector<std::string>& markets, const config::Config& cfg) {
  const model::Product& p = *row.product;
  CheckRules(row, left, markets, cfg);
  CheckPrices(row, priced);
  // 【Amazon.co.jp限定】 and the like: Shopee takes down listings that name another marketplace.
  if (util::Contains(util::AsciiLower(p.GeneratedTitle), "amazon")) {
    row.warnings.push_back("title names Amazon: take it out before listing");
  }
  if (row.scraped) {
    if (!p.InStock) row.warnings.push_back("out of stock at scrape time");
    if (!p.IsAmazonShipped) row.warnings.push_back("not sold by Amazon at scrape time");
  }
}

// The image step's error, in the words a seller groups them by.
std::string ImageCause(const std::string& error) {
  if (util::Contains(error, "robot check")) return "robot check";
  if (util::StartsWith(error, "navigating to")) return "page not reachable";
  if (util::StartsWith(error, "no images found")) return "no images on the page";
  return "images failed: " + error;
}

// A product that the images step never reached (no result, no failure) has not failed: the
// step was not run for it, or not yet.
void FindFailures(Row& row, const Left& left) {
  const model::Product& p = *row.product;
  auto failed = left.image_failures.records.find(p.ASIN);
  if (!row.scraped && failed != left.image_failures.records.end()) {
    row.failures.push_back(ImageCause(failed->second.Error));
  } else if (!row.scraped) {
    row.not_scraped = true;
  } else if (p.FramedImagePath.empty()) {
    row.failures.push_back("no framed image");
  }
  if (left.prices.records.count(p.ASIN) > 0 && !(p.ShopeePriceSGD > 0)) row.failures.push_back("price failed");
}

Row MakeRow(const model::Product& p, const Left& left, const std::set<std::string>& priced,
            const std::vector<std::string>& markets, const Inputs& in) {
  Row row;
  row.product = &p;
  row.scraped = p.PageRead;
  std::string family = output::templateFamilyOf(p.ShopeeCategoryID);
  row.workbook = family == "basic" ? "mass_upload.xlsx" : "mass_upload_" + family + ".xlsx";
  row.cover = InsideRun(in.run_dir, p.ASIN, p.FramedImagePath);
  for (const auto& sub : p.SubImagePaths) {
    std::string rel = InsideRun(in.run_dir, p.ASIN, sub);
    if (!rel.empty()) row.subs.push_back(rel);
  }
  AddPrices(row, left);
  CheckListing(row, left, priced, markets, *in.cfg);
  FindFailures(row, left);
  return row;
}

void Count(Report& r) {
  for (const auto& row : r.rows) {
    const model::Product& p = *row.product;
    r.framed += p.FramedImagePath.empty() ? 0 : 1;
    r.with_jan += p.JANCode.empty() ? 0 : 1;
    r.priced += p.ShopeePriceSGD > 0 ? 1 : 0;
    r.not_scraped += row.not_scraped ? 1 : 0;
    ++r.per_workbook[row.workbook];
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
    return std::any_of(row.refusals.begin(), row.refusals.end(), [&](const Refusal& r) { return r.In(market); });
  });
}

// A rule counts each product once, however many of its images break it.
std::map<std::string, size_t> Report::RulesIn(const std::string& market) const {
  std::map<std::string, size_t> counts;
  for (const auto& row : rows) {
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
    std::vector<std::pair<std::string, size_t>> rules(counted.begin(), counted.end());
    // The rule that refuses most first.
    std::stable_sort(rules.begin(), rules.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::string counts;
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

Report Build(const std::vector<model::Product>& products, const Inputs& in) {
  Report r;
  r.run_dir = in.run_dir;
  r.notes = in.notes;
  Left left = Gather(products, in, &r.notes);
  std::set<std::string> priced = PricedMarkets(left);
  r.markets = CheckedMarkets(priced);
  std::vector<std::string> kept;
  util::os::Current().ListNames(util::JoinPath(in.run_dir, "evidence"), &kept);
  r.evidence.insert(kept.begin(), kept.end());
  r.rows.reserve(products.size());
  for (const auto& p : products) {
    r.rows.push_back(MakeRow(p, left, priced, r.markets, in));
    r.rows.back().evidence = r.evidence.count(p.ASIN) > 0;
  }
  Count(r);
  return r;
}

std::string NewestRunDir(const std::string& output_dir) {
  std::vector<std::string> runs = util::RunDirsNewestFirst(output_dir);
  return runs.empty() ? "" : runs.front();
}

}  // namespace marbek::report
