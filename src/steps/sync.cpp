// sync: brings the price and stock of listed products in step with their Amazon pages, in a
// copy of Seller Centre's own Sales Info download, ready to upload through Mass Update.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <ostream>
#include <set>

#include <fmt/format.h>
#include <re2/re2.h>

#include "input/csv_reader.h"
#include "output/output.h"
#include "price/engine.h"
#include "price/exchange.h"
#include "price/fees.h"
#include "salesinfo/salesinfo.h"
#include "scrape/scrape.h"
#include "steps/evidence.h"
#include "steps/replay.h"
#include "steps/results.h"
#include "steps/site_loop.h"
#include "steps/steps.h"
#include "steps/sync_plan.h"
#include "store/kinds.h"
#include "util/error.h"
#include "util/files.h"
#include "util/text.h"

namespace marbek::steps {

namespace {

namespace fs = std::filesystem;

// The workbooks named on the command line: files as given, folders by their .xlsx files (not
// the copies a sync made, nor Shopee's result files), in name order.
std::vector<std::string> SalesInfoFiles(const Context& ctx) {
  // The --input path comes first, then the other names in command line order; only the files
  // within one folder are sorted. Given b.xlsx and a folder holding d.xlsx and c.xlsx, the result
  // is b, c, d, and the workbooks are read and written in that order.
  std::vector<std::string> named;
  if (!ctx.opts.input.empty()) named.push_back(ctx.opts.input);
  named.insert(named.end(), ctx.opts.sync_files.begin(), ctx.opts.sync_files.end());
  std::vector<std::string> files;
  for (const auto& path : named) {
    if (!util::IsDir(path)) {
      files.push_back(path);
      continue;
    }
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(fs::u8path(path))) {
      std::u8string u8 = e.path().filename().u8string();
      std::string name(u8.begin(), u8.end());
      // The extension matches in any case, the other tests exactly as written. Names starting with
      // "~$" are the lock files Excel keeps beside an open workbook.
      if (util::EndsWith(util::AsciiLower(name), ".xlsx") && !util::Contains(name, "_synced") &&
          !util::StartsWith(name, "Result_") && !util::StartsWith(name, "~$"))
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    // A folder that yields nothing ends the command, even when other names on the command line
    // gave files.
    if (names.empty()) throw Error(fmt::format("no .xlsx file in {}", util::ShownPath(path)));
    for (const auto& name : names) files.push_back(util::JoinPath(path, name));
  }
  if (files.empty()) throw Error("--input is required: the Sales Info workbook(s) downloaded from Seller Centre");
  return files;
}

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// When the download was made: the time in Shopee's file name
// ("mass_update_sales_info_<shop>_20260304003324.xlsx"), else the file's own time.
std::optional<std::chrono::system_clock::time_point> DownloadTime(const std::string& path) {
  // The stamp must directly precede the extension, so a renamed copy such as one ending in "
  // (1).xlsx" falls back to the file's own time.
  static const RE2 kStamp(R"(_(\d{4})(\d{2})(\d{2})(\d{2})(\d{2})(\d{2})\.xlsx$)");
  int y, mo, d, h, mi, s;
  if (RE2::PartialMatch(BaseName(path), kStamp, &y, &mo, &d, &h, &mi, &s)) {
    using namespace std::chrono;
    // The digits are taken as UTC without any shop offset; the margin in WarnIfOld absorbs the
    // difference.
    auto day = sys_days(year{y} / month{static_cast<unsigned>(mo)} / static_cast<unsigned>(d));
    return day + hours{h} + minutes{mi} + seconds{s};
  }
  std::error_code ec;
  auto t = fs::last_write_time(fs::u8path(path), ec);
  if (ec) return std::nullopt;
  // The file clock may count from another epoch than the system clock, so the file's age is
  // measured on its own clock and then applied to the system's now: a file 40 hours old gives now
  // minus 40 hours.
  return std::chrono::time_point_cast<std::chrono::system_clock::duration>(t - fs::file_time_type::clock::now() +
                                                                           std::chrono::system_clock::now());
}

void WarnIfOld(const Context& ctx, const std::string& path) {
  auto when = DownloadTime(path);
  if (!when) return;
  // Shopee names the file in the shop's time, up to a few hours off UTC: a day and a half is
  // certainly more than a day.
  auto age = ctx.clock->Now() - *when;
  // A download 35 hours old passes silently; one 37 hours old is reported as 1 days, since the
  // division drops the remainder.
  if (age < std::chrono::hours(24) + std::chrono::hours(12)) return;
  *ctx.out << fmt::format(
      "  warning: {} was downloaded {} days ago: uploading it sets the price and stock of every row to what "
      "it holds; download Sales Info again and sync the new file\n",
      BaseName(path), std::chrono::duration_cast<std::chrono::hours>(age).count() / 24);
}

struct Loaded {
  std::string path;
  salesinfo::Workbook wb;
};

// Opens each workbook and collects the ASINs to visit, without duplicates and in the order first
// met. The set of seen ASINs spans all the files, so a product listed in two workbooks has its
// page read once. The workbooks stay loaded because runSync later changes and saves these same
// objects.
std::vector<Loaded> ReadWorkbooks(const Context& ctx, const std::vector<std::string>& files,
                                  std::vector<std::string>* asins) {
  std::vector<Loaded> loaded;
  std::set<std::string> seen;
  for (const auto& path : files) {
    Loaded l{path, salesinfo::Workbook::Open(path)};
    auto owners = ListingASINs(l.wb);
    size_t ours = 0;
    for (const auto& asin : owners) {
      if (asin.empty()) continue;
      // Counts rows, not products: owners A, none, A, B give 3 listed rows and 1 other, while the
      // list gains only A and B.
      ++ours;
      if (seen.insert(asin).second) asins->push_back(asin);
    }
    size_t n = l.wb.rows().size();
    *ctx.out << fmt::format("{}: {} rows; {} listed by marbek (ASIN as SKU); {} others left as they are\n",
                            BaseName(path), n, ours, n - ours);
    WarnIfOld(ctx, path);
    loaded.push_back(std::move(l));
  }
  return loaded;
}

std::vector<model::PageOffer> VisitPages(Context& ctx, const std::vector<std::string>& asins) {
  if (asins.empty()) return {};  // nothing of marbek's: no browser to start
  std::vector<model::Product> products;
  for (const auto& asin : asins) products.push_back(model::Product{asin});
  // Declared outside the step because the visit captures it by reference, so one set of limits
  // covers all the products of the run. The shift turns megabytes into bytes: 5 becomes 5,242,880.
  Evidence evidence(ctx.run_dir, ctx.cfg.EvidenceMaxProducts, ctx.cfg.EvidenceMaxMB << 20);
  SiteStep<model::PageOffer> step;
  step.kind = store::kOffers;
  // A record kept for a failed page carries its cause in Error, so --resume visits that product
  // again.
  step.reusable = [](const model::PageOffer& o) { return o.Error.empty(); };
  // A negative setting counts as no retries; a setting of 2 allows up to three attempts.
  step.retries = static_cast<int>(std::max<int64_t>(ctx.cfg.MaxRetries, 0));
  step.announce = [](std::ostream& out, size_t i, size_t n, const std::string& asin) {
    out << fmt::format("[{}/{}] {} ... ", i, n, asin);
  };
  step.visit = [&](browser::BrowserPool* pool, const model::Product& p, Transcript&) {
    scrape::PageHooks hooks = ctx.opts.pages.empty() ? scrape::PageHooks() : ReplayHooks(ctx.opts.pages, p.ASIN);
    // Set after the hooks are chosen, so odd pages are kept as evidence for replayed pages and
    // live ones alike.
    hooks.odd = [&](browser::Page& page, const std::string& asin, const std::string& why) {
      evidence.Keep(page, asin, why);
    };
    return scrape::ReadOffer(*pool, p.ASIN, ctx.cfg, *ctx.clock, hooks);
  };
  step.visited = [](const model::PageOffer& o, std::ostream& out) {
    if (o.PriceJPY <= 0) {
      out << "no new offer\n";
    } else {
      out << fmt::format("\u00a5{} {}\n", o.PriceJPY, o.InStock ? "in stock" : "out of stock");
    }
  };
  step.failed = [](const std::string& asin, const std::string& cause, std::ostream& out, std::ostream&) {
    out << fmt::format("ERROR: {}\n", ProductFailure(asin, cause));
    // A failed page still leaves a record, so runSync can look the product up with its cause,
    // while PricedProducts passes it over.
    return std::optional<model::PageOffer>(model::PageOffer{asin, 0, false, 0, cause});
  };
  step.summary = [](const std::vector<model::PageOffer>&, const LoopCounts& counts) {
    return fmt::format("\nPages read: {}, failed: {}\n", counts.succeeded, counts.failed);
  };
  // After Ctrl-C this throws, so runSync writes no workbook from a partial list of offers.
  return RunSiteLoop(ctx, products, step);
}

// The products with a new item's price, each with its weight: the page's, else the newest earlier
// results', else the product CSV's given with --products.
std::map<std::string, model::Product> PricedProducts(Context& ctx, const std::vector<model::PageOffer>& offers) {
  std::map<std::string, int64_t> csv;
  if (!ctx.opts.products.empty()) {
    // When the CSV repeats an ASIN, the weight of its last row wins.
    for (const auto& p : input::ReadCSV(ctx.opts.products, ctx.cfg.AmazonBaseURL, *ctx.err)) csv[p.ASIN] = p.WeightG;
  }
  std::vector<model::Product> products;
  std::vector<int64_t> page_weights;
  for (const auto& o : offers) {
    if (!o.Error.empty() || o.PriceJPY <= 0) continue;
    // Grows in step with the products list, after the same filter, so index i means the same
    // product in both loops below.
    page_weights.push_back(o.WeightG);
    model::Product p;
    p.ASIN = o.ASIN;
    p.AmazonPriceJPY = o.PriceJPY;
    p.WeightG = csv.count(o.ASIN) ? csv[o.ASIN] : 0;
    products.push_back(p);
  }
  PageWeights weights(ctx, products);
  std::map<std::string, model::Product> out;
  for (size_t i = 0; i < products.size(); ++i) {
    model::Product& p = products[i];
    int64_t page = page_weights[i];
    // A page weight of zero or less is passed as absent, not as a weight, which leaves the choice
    // to the other sources.
    weights.Apply(&p, page > 0 ? std::optional<int64_t>(page) : std::nullopt);
    out[p.ASIN] = p;
  }
  *ctx.out << weights.Counts();
  return out;
}

}  // namespace

// Turns Shopee's result file into a list of refusals and a workbook for the next upload. Each row
// is named by its ASIN, else its variation SKU, else its parent SKU, else "-". The reason is
// printed before its cell is cleared, and the cleared workbook is saved in the run directory.
// Without refused rows no workbook is written.
void runSyncResult(Context& ctx) {
  salesinfo::Workbook wb = salesinfo::Workbook::Open(ctx.opts.result);
  std::vector<std::string> asins = ListingASINs(wb);
  const auto& rows = wb.rows();
  *ctx.out << fmt::format("Shopee refused {} rows of the upload:\n", rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto& r = rows[i];
    std::string who = asins[i].empty() ? (r.variation_sku.empty() ? r.parent_sku : r.variation_sku) : asins[i];
    *ctx.out << fmt::format("  {} (product {}, variation {}): {}\n", who.empty() ? "-" : who, r.product_id,
                            r.variation_id, r.reason.empty() ? "no reason given" : r.reason);
    if (wb.reason_column() > 0) wb.Clear(r.number, wb.reason_column());
  }
  if (rows.empty()) return;
  std::string name = BaseName(ctx.opts.result);
  std::string out = util::JoinPath(ctx.run_dir, name.substr(0, name.size() - 5) + "_retry.xlsx");
  try {
    wb.Save(out);
  } catch (const std::exception& e) {
    throw Wrap("writing " + util::ShownPath(out), e);
  }
  *ctx.out << fmt::format("\nFix what Shopee names, then upload the retry workbook (only these rows): {}\n",
                          util::ShownPath(out));
}

void runSync(Context& ctx) {
  // A result file takes precedence: the workbooks and the market are then not looked at.
  if (!ctx.opts.result.empty()) return runSyncResult(ctx);
  std::vector<std::string> files = SalesInfoFiles(ctx);
  if (!ctx.opts.pages.empty()) RequirePagesDir(ctx.opts.pages);
  std::string market = ctx.opts.market;
  // Raises ASCII letters only, independent of the locale: "sg" becomes "SG".
  for (char& c : market) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  *ctx.out << fmt::format("Syncing price and stock with Amazon ({} workbooks)...\n", files.size());
  *ctx.out << fmt::format("  shop market: {}{}\n", market,
                          ctx.opts.market_set ? "" : " (assumed; give --market for a shop in another market)");
  std::vector<std::string> asins;
  std::vector<Loaded> books = ReadWorkbooks(ctx, files, &asins);
  if (asins.empty()) {
    *ctx.out << "\nNothing to sync: no row has an ASIN as its SKU (marbek's mass upload lists each product with its "
                "ASIN as SKU); the download needs no new upload\n";
    return;
  }
  // Loaded before the visits, so an error in the pricing setup ends the command before any page is
  // read.
  SyncPricing pricing = LoadSyncPricing(ctx, market);
  std::vector<model::PageOffer> offers = VisitPages(ctx, asins);
  std::map<std::string, model::PageOffer> by_asin;
  // Holds failed and offerless pages too, whereas the products map below has only those with a
  // price; the plan gets both.
  for (const auto& o : offers) by_asin[o.ASIN] = o;
  std::map<std::string, model::Product> products = PricedProducts(ctx, offers);

  SyncTotals totals;
  std::vector<ChangeLine> lines;
  std::vector<std::string> written;
  for (auto& b : books) {
    // The plan works through pointers to the maps, the pricing and the loaded workbook, so these
    // must outlive the call. It changes the workbook in place, which is why the save follows it,
    // and the totals add up over all the workbooks.
    PlanInput in{&b.wb, &by_asin, &products, &pricing, ctx.cfg.SyncMaxChangePercent, ctx.opts.accept_large_changes};
    std::vector<ChangeLine> changes = PlanAndApply(in, &totals);
    std::string name = BaseName(b.path);
    // Drops the five characters of the extension: stock.xlsx becomes stock_synced.xlsx, a name
    // SalesInfoFiles passes over when it lists a folder.
    std::string out = util::JoinPath(ctx.run_dir, name.substr(0, name.size() - 5) + "_synced.xlsx");
    try {
      b.wb.Save(out);
    } catch (const std::exception& e) {
      // Workbooks are saved one at a time: if the second cannot be written, the first is already
      // in the run directory, but no sync.csv or report follows.
      throw Wrap("writing " + util::ShownPath(out), e);
    }
    // The plan is not given the file's name, so each change line gets it here, before the lines of
    // all the workbooks are merged.
    for (auto& c : changes) c.file = name;
    lines.insert(lines.end(), changes.begin(), changes.end());
    written.push_back(out);
  }
  std::string csv = util::JoinPath(ctx.run_dir, "sync.csv");
  WriteSyncCSV(csv, market, lines);
  // A report problem comes back as text and is handed to the closing lines along with the
  // workbooks already written.
  std::string report_error = WriteSyncReport(ctx, totals, written, lines, market);
  PrintSyncClosing(ctx, totals, written, csv, report_error);
}

}  // namespace marbek::steps
