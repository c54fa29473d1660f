// Linux only: runs the Linux binary against fixture sites and reads copies back with /usr/bin/python3.
// `marbek sync` end to end: a Sales Info download, product pages and rates on 127.0.0.1.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "e2e/browser_step_fixture.h"
#include "support/http_server.h"
#include "support/salesinfo_fixture.h"
#include "util/gzip.h"
#include "util/text.h"
#include "xlsx/read_back.h"

namespace marbek::testing {
namespace {

// Runs `marbek sync` against a local HTTP server and compares its output, sync.csv and the written
// workbooks with exact expectations. Handlers such as ProductPages answer by path, for product
// pages as well as for the rates below. SyncRun puts the server's URL into the configuration and
// writes the fee file and a generated download, so the server must be up before it is built. A
// test then calls Sync, asks RunDir for the result directory and compares workbooks through
// ChangedCells. The last two tests need no site and use StepRun directly.
constexpr const char* kRates = R"({"result":"success","base_code":"JPY","rates":{"SGD":0.01,"MYR":0.03,"JPY":1}})";

// No fees (and no profit, in the configuration): ¥1,000 is 10.00 SGD and 30.00 MYR.
constexpr const char* kFees = R"(countries:
  SG:
    currency: SGD
    commission_rate: 0
    price_min: 1
    price_max: 200
  MY:
    currency: MYR
    commission_rate: 0
)";

// A product page as real pages build their price: today's core price block (with the struck
// list price beside it) or the older price block, and around it what is not the product's
// price: a used offer, the Kindle edition's swatch, another size, a sponsored product.
std::string Page(const std::string& price_block, const std::string& availability) {
  // The swatch's ￥300 comes before the product's own price, so taking the first a-offscreen
  // element would give 3.00 SGD. With an empty price_block four prices remain that are not the
  // product's, and the tests then expect no price to be read.
  return "<!doctype html><html><head><meta charset='utf-8'></head><body>"
         "<span id='productTitle'>Green tea</span>"
         "<div id='tmmSwatches'><span class='a-price'><span class='a-offscreen'>￥300</span></span></div>"
         "<div id='usedBuySection'><span class='a-price'><span class='a-offscreen'>￥500</span></span></div>"
         "<div id='twister'><span class='a-price'><span class='a-offscreen'>￥9,999</span></span></div>" +
         price_block + "<div id='availability'><span>" + availability +
         "</span></div>"
         "<div id='detailBullets_feature_div'><ul><li>梱包サイズ : 10 x 10 x 5 cm; 480 g</li></ul></div>"
         "<div id='sp_detail'><span class='a-price'><span class='a-offscreen'>￥77</span></span></div>"
         "</body></html>";
}

// Today's layout holds the amount twice and then the struck ￥20,000. Taking the struck one would
// give 200.00 SGD where ¥1,100 should give 11.00.
std::string CorePrice(const std::string& yen) {
  return "<div id='corePriceDisplay_desktop_feature_div'><span class='a-price priceToPay'>"
         "<span class='a-offscreen'>￥" +
         yen + "</span><span aria-hidden='true'>￥" + yen +
         "</span></span>"
         "<span class='basisPrice'>参考価格: <span class='a-price a-text-price' data-a-strike='true'>"
         "<span class='a-offscreen'>￥20,000</span></span></span></div>";
}

// The older layout has no a-offscreen element and puts a space after the yen sign, so this price
// has to be found and parsed without the markup CorePrice provides.
std::string OldPrice(const std::string& yen) {
  return "<table><tr><td>価格:</td><td><span id='priceblock_ourprice'>￥ " + yen + "</span></td></tr></table>";
}

// A product page per ASIN: in stock at ¥1,100 (up 10 %), at ¥1,600 in the older layout (up 60 %),
// out of stock, failing, a used offer beside the new one at an unchanged ¥1,000, and a product
// of three variations back in stock.
HttpResponse ProductPages(const HttpRequest& r) {
  // SyncRun gives one URL for both the shop and the rates, so the rates must be answered here.
  // Without this branch they would get the 404 below.
  if (r.path == "/v6/latest/JPY") return Text(200, kRates, "application/json");
  if (r.path == "/dp/B0SYNC0001") return Html(Page(CorePrice("1,100"), "在庫あり。"));
  if (r.path == "/dp/B0SYNC0002") return Html(Page(OldPrice("1,600"), "在庫あり。"));
  // A page that was read but has no offer sets the stock to 0. The failing page of the next line
  // must leave its row as it was.
  if (r.path == "/dp/B0SYNC0003") return Html(Page("", "現在在庫切れです。"));
  if (r.path == "/dp/B0SYNC0004") return Text(500, "broken");
  if (r.path == "/dp/B0SYNC0005") return Html(Page(CorePrice("1,000"), "在庫あり。"));
  if (r.path == "/dp/B0SYNC0006") return Html(Page(CorePrice("1,000"), "残り2点 ご注文はお早めに"));
  return Text(404, "missing");
}

// Rows follow this order from row 7 of the sheet: 101 to 104 in rows 7 to 10, the variations of
// 105 in 11 to 13, then 106 and 107. A row added in between shifts the cells the first test
// expects.
std::vector<SalesInfoRow> Shop() {
  // A product with a single variation: "101" gets variation "1010" and the ASIN in both SKU
  // fields. The prices are those of ¥1,000, so a page at ¥1,000 means no price change.
  auto listed = [](const std::string& id, const std::string& asin, const std::string& stock) {
    return SalesInfoRow{id, "Item " + id, id + "0", "", asin, asin, {"10.00", "30.00"}, stock, ""};
  };
  // Product 105 has its ASIN on its first row only, yet sync.csv must list its other two rows
  // under B0SYNC0005 too. The SKU of 107 is no ASIN, so its row is the one left as it is.
  return {listed("101", "B0SYNC0001", "5"),
          listed("102", "B0SYNC0002", "5"),
          listed("103", "B0SYNC0003", "5"),
          listed("104", "B0SYNC0004", "5"),
          {"105", "Set", "1051", "S", "B0SYNC0005", "", {"10.00", "30.00"}, "0", ""},
          {"105", "Set", "1052", "M", "", "", {"10.00", "30.00"}, "3", ""},
          {"105", "Set", "1053", "L", "", "", {"10.00", "30.00"}, "0", ""},
          listed("106", "B0SYNC0006", "5"),
          {"107", "Own", "1071", "", "OWN-1", "OWN-1", {"12.00", "36.00"}, "2", ""}};
}

// One sync's working directory, ready to run once it is constructed. A test that needs other fees
// or rows overwrites the files before calling Sync.
struct SyncRun : StepRun {
  // The end of the name is the download time. A stamp in 2099 brings no age warning, while the
  // first test's 2020 file does.
  std::string download = "mass_update_sales_info_424242_20991231235959.xlsx";
  SyncRun(const std::string& site) {
    Config("amazon_base_url: " + site + "\nexchange_rate_api_url: " + site +
           "\nmax_retries: 0\npage_wait: smart\ntarget_profit_rate: 0\n");
    dir.Write("data/fees.yaml", kFees);
    // `true` selects the layout with products from row 7, and "MY" adds a second price column,
    // which is why the rows of Shop carry two prices.
    dir.Write(download, SalesInfoBytes(SalesInfoLayout{true, {"MY"}}, Shop()));
  }
  // Appends `more` to `sync -i <download>`, so a file name at its start becomes a second workbook.
  // With `signal_when` set, the run is interrupted once that function returns true.
  CliResult Sync(const std::vector<std::string>& more = {},
                 std::function<bool(const std::string&)> signal_when = nullptr) const {
    // Temporary and cache files go below the test's own directory, so that runs do not share them.
    std::map<std::string, std::string> env = {
        {"CHROMIUM_NO_SANDBOX", "1"}, {"TMPDIR", dir.path()}, {"XDG_CACHE_HOME", dir.Path("cache")}};
    std::vector<std::string> args = {"sync", "-i", download};
    args.insert(args.end(), more.begin(), more.end());
    CliOptions options{dir.path(), env, {}};
    options.signal_when = std::move(signal_when);
    return RunCli(args, options);
  }
};

// The download and a second one in the older layout, downloaded long ago, whose product is one
// of the first file's: its page is read once.
TEST(SyncCommand, WritesOnlyTheChangedCellsAndExplainsEach) {
  HttpServer site(ProductPages);
  SyncRun run(site.url());
  const std::string older = "mass_update_sales_info_424242_20200101000000.xlsx";
  // This layout has one price per row, and the ASIN stands in just one SKU field. B0SYNC0001 is in
  // both workbooks: it adds a row to the totals but no seventh page.
  run.dir.Write(older, SalesInfoBytes(SalesInfoLayout{false, {}},
                                      {{"101", "Item", "1010", "", "", "B0SYNC0001", {"10.00"}, "5", ""},
                                       {"108", "Own", "1080", "", "", "OWN-2", {"9.00"}, "1", ""}}));
  using namespace std::chrono;
  // The warning names the file's age, so the expected number depends on the day of the run.
  // Integer division drops the day begun: 49 hours give 2.
  auto days = duration_cast<hours>(system_clock::now() - sys_days(year{2020} / January / 1)).count() / 24;
  CliResult r = run.Sync({older});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::string rd = run.RunDir();
  // The totals by hand: 9 + 2 = 11 rows; the 2 prices are variation 1010 in both files; the 3
  // stocks are 1030, 1051 and 1053; 107 and 108 are not marbek's. The 5 pages read include the one
  // out of stock, which the 4 weights leave out. B0SYNC0002 would go from 10.00 to 16.00, hence 60
  // %.
  EXPECT_EQ(AfterBanner(r.out),
            "Syncing price and stock with Amazon (2 workbooks)...\n"
            "  shop market: SG (assumed; give --market for a shop in another market)\n"
            "mass_update_sales_info_424242_20991231235959.xlsx: 9 rows; 8 listed by marbek (ASIN as SKU); 1 others "
            "left as they are\n"
            "mass_update_sales_info_424242_20200101000000.xlsx: 2 rows; 1 listed by marbek (ASIN as SKU); 1 others "
            "left as they are\n"
            "  warning: mass_update_sales_info_424242_20200101000000.xlsx was downloaded " +
                std::to_string(days) +
                " days ago: uploading it sets the price and stock of every row to what it holds; download Sales Info "
                "again and sync the new file\n"
                "[1/6] B0SYNC0001 ... ¥1100 in stock\n"
                "[2/6] B0SYNC0002 ... ¥1600 in stock\n"
                "[3/6] B0SYNC0003 ... no new offer\n"
                "[4/6] B0SYNC0004 ... ERROR: B0SYNC0004: product page answered HTTP 500\n"
                "[5/6] B0SYNC0005 ... ¥1000 in stock\n"
                "[6/6] B0SYNC0006 ... ¥1000 in stock\n"
                "\nPages read: 5, failed: 1\n"
                "  weights: 4 from product pages, 0 from the CSV, 0 missing\n"
                "  page not readable, left unchanged: B0SYNC0004: product page answered HTTP 500\n"
                "  held back: B0SYNC0002: change 60 % held back\n"
                "  (check these on Amazon; sync again with --accept-large-changes to write them)\n"
                "\nDone! 11 rows: price changed 2, stock changed 3, held back 1, failed 1, not marbek's 2\n"
                "Upload in Seller Centre (Mass Update): " +
                rd +
                "/mass_update_sales_info_424242_20991231235959_synced.xlsx\n"
                "Upload in Seller Centre (Mass Update): " +
                rd +
                "/mass_update_sales_info_424242_20200101000000_synced.xlsx\n"
                "Every change and its reason: " +
                rd + "/sync.csv\nReport saved: " + rd + "/report.html\n");

  nlohmann::json diff = ChangedCells(run.dir.Path(run.download),
                                     run.dir.Path(rd + "/mass_update_sales_info_424242_20991231235959_synced.xlsx"));
  EXPECT_TRUE(diff["same_outside_cells"].get<bool>()) << diff;
  // New texts go into the shared string table and the sheet points to them, so these two entries
  // differ. A rewritten styles or workbook part would show up here.
  EXPECT_EQ(diff["changed_entries"], nlohmann::json::parse(R"(["xl/sharedStrings.xml", "xl/worksheets/sheet1.xml"])"));
  std::map<std::string, std::string> cells;
  // `s` is the style index, which must stay or the cell loses its format. A `t` of "s" means a
  // shared string: prices and stock are written as text, not as numbers.
  for (const auto& [ref, c] : diff["cells"].items()) {
    EXPECT_EQ(c["new"]["s"], c["old"]["s"]) << ref;
    EXPECT_EQ(c["new"]["t"], "s") << ref;
    cells[ref] = c["new"]["text"];
  }
  // Columns: G price, H MY price, J stock; products from row 7.
  EXPECT_EQ(cells, (std::map<std::string, std::string>{
                       {"G7", "11.00"}, {"H7", "33.00"}, {"J9", "0"}, {"J11", "50"}, {"J13", "50"}}));

  // The file opens with the UTF-8 byte order mark, by which spreadsheet programs recognise the
  // encoding. It is cut off below, or it would stick to the first column name.
  std::string csv = run.dir.Read(rd + "/sync.csv");
  EXPECT_EQ(csv.substr(0, 3), "\xEF\xBB\xBF");
  // Rows without a change are listed too, with an empty reason. A product on sale keeps a stock
  // above 0: 1052 stays at 3, and 1060 at 5 although its page says two are left, while 0 becomes
  // 50. The last row's workbook has no MY price, so those two fields are empty.
  EXPECT_EQ(Lines(csv.substr(3)),
            (std::vector<std::string>{
                "asin,product_id,variation_id,old_price_SG,new_price_SG,old_price_MY,new_price_MY,old_stock,"
                "new_stock,reason,workbook",
                "B0SYNC0001,101,1010,10.00,11.00,30.00,33.00,5,5,price up on Amazon," + run.download,
                "B0SYNC0002,102,1020,10.00,10.00,30.00,30.00,5,5,change 60 % held back," + run.download,
                "B0SYNC0003,103,1030,10.00,10.00,30.00,30.00,5,0,out of stock," + run.download,
                "B0SYNC0004,104,1040,10.00,10.00,30.00,30.00,5,5,page not readable: left unchanged," + run.download,
                "B0SYNC0005,105,1051,10.00,10.00,30.00,30.00,0,50,back in stock," + run.download,
                "B0SYNC0005,105,1052,10.00,10.00,30.00,30.00,3,3,," + run.download,
                "B0SYNC0005,105,1053,10.00,10.00,30.00,30.00,0,50,back in stock," + run.download,
                "B0SYNC0006,106,1060,10.00,10.00,30.00,30.00,5,5,," + run.download,
                "B0SYNC0001,101,1010,10.00,11.00,,,5,5,price up on Amazon," + older}));
  // The older layout: price in G, products from row 5.
  nlohmann::json second =
      ChangedCells(run.dir.Path(older), run.dir.Path(rd + "/mass_update_sales_info_424242_20200101000000_synced.xlsx"));
  EXPECT_TRUE(second["same_outside_cells"].get<bool>()) << second;
  EXPECT_EQ(second["cells"].size(), 1u) << second;
  EXPECT_EQ(second["cells"]["G5"]["new"]["text"], "11.00");
}

// Ctrl-C keeps the pages read so far; --resume reads only the rest.
TEST(SyncCommand, ResumesAfterCtrlC) {
  // Atomic because the server's handler may run on another thread. The test switches the waiting
  // on and off with `hang`; the handler reports through `hung` that the third page has been asked
  // for.
  std::atomic<bool> hang{true}, hung{false};
  HttpServer site([&](const HttpRequest& r) -> HttpResponse {
    if (r.path == "/dp/B0SYNC0003" && hang) {
      hung = true;
      HttpResponse h;
      h.hang = true;
      return h;
    }
    return ProductPages(r);
  });
  SyncRun run(site.url());
  // The signal waits for the handler, not for a line of output, so two products are finished and
  // the third is loading when it arrives. The "2 products saved" below rests on that.
  CliResult stopped = run.Sync({}, [&](const std::string&) { return hung.load(); });
  // 130 is 128 + 2, the shell's usual status for a process ended by SIGINT.
  ASSERT_EQ(stopped.status, 130) << stopped.out << stopped.err;
  std::string first = run.RunDir();
  EXPECT_TRUE(util::Contains(stopped.out, "Interrupted: 2 products saved to " + first + "/intermediate/offers.json\n"))
      << stopped.out;

  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // the next run directory's name
  // Must be cleared before the second run, which would otherwise wait on the same page again.
  hang = false;
  CliResult resumed = run.Sync({"--resume"});
  ASSERT_EQ(resumed.status, 0) << resumed.out << resumed.err;
  // Numbering still counts all six products, so the first page read is [3/6]. A [1/6] would mean
  // that a saved offer was read again.
  EXPECT_FALSE(util::Contains(resumed.out, "[1/6]")) << resumed.out;
  EXPECT_TRUE(util::Contains(resumed.out, "[3/6] B0SYNC0003 ... no new offer\n")) << resumed.out;
  EXPECT_TRUE(util::Contains(resumed.out, "  reused from " + first + ": 2 products\n")) << resumed.out;
  // The totals include reused offers: the one price change is B0SYNC0001, whose page was read
  // before the interruption.
  EXPECT_TRUE(util::Contains(resumed.out, "price changed 1, stock changed 3")) << resumed.out;
}

// Shipping by weight, so that the weight used shows in the price: ¥1,000 is 11.00 SGD up to
// 500 g and 15.00 SGD up to 5 kg.
constexpr const char* kFeesByWeight = R"(countries:
  SG:
    currency: SGD
    commission_rate: 0
    price_min: 1
    price_max: 200
    sls_shipping:
      - {max_g: 500, rate: 1}
      - {max_g: 5000, rate: 5}
)";

// The searched text must match the weight line in Page letter for letter. If they drift apart
// nothing is replaced, the pages keep 480 g, and W001 comes out at 11.00 instead of 15.00.
std::string PageWithoutWeight(const std::string& price_block, const std::string& availability) {
  return util::ReplaceAll(Page(price_block, availability), "梱包サイズ : 10 x 10 x 5 cm; 480 g", "メーカー : Tea Co.");
}

// Where each weight comes from, a page whose price cannot be read, and the same pages read
// again from saved files (--pages).
HttpResponse WeightPages(const HttpRequest& r) {
  if (r.path == "/v6/latest/JPY") return Text(200, kRates, "application/json");
  // These three pages are identical, so any difference in their results comes from outside the
  // page: products.csv has a weight for W001 and W002 but none for W005.
  if (r.path == "/dp/B0SYNCW001" || r.path == "/dp/B0SYNCW002" || r.path == "/dp/B0SYNCW005")
    return Html(PageWithoutWeight(CorePrice("1,000"), "在庫あり。"));
  if (r.path == "/dp/B0SYNCW003") return Text(500, "broken");
  if (r.path == "/dp/B0SYNCW004") return Html(Page(CorePrice("1,000"), "在庫あり。"));
  // In stock without a price block is an error, not an absent offer. Taken for the latter, it
  // would set the stock to 0.
  if (r.path == "/dp/B0SYNCP001") return Html(Page("", "在庫あり。"));
  return Text(404, "missing");
}

TEST(SyncCommand, WeightsEvidenceAndSavedPages) {
  HttpServer site(WeightPages);
  SyncRun run(site.url());
  // Replaces the fee file SyncRun has just written. Under kFees the weight does not enter the
  // price, and the cases below would look alike.
  run.dir.Write("data/fees.yaml", kFeesByWeight);
  std::vector<SalesInfoRow> shop;
  for (const char* asin : {"B0SYNCW001", "B0SYNCW002", "B0SYNCW003", "B0SYNCW004", "B0SYNCP001", "B0SYNCW005"}) {
    std::string id = std::to_string(201 + shop.size());
    shop.push_back({id, "Item", id + "0", "", asin, asin, {"10.00"}, "5", ""});
  }
  run.dir.Write(run.download, SalesInfoBytes(SalesInfoLayout{true, {}}, shop));
  // 2000 g costs 10.00 + 5 = 15.00 and 300 g costs 10.00 + 1 = 11.00. W004's 3000 g would also
  // give 15.00, but the 480 g on its page goes first and gives 11.00.
  run.dir.Write("products.csv",
                "asin,amazon_price_jpy,weight_g,shopee_product_name,category\n"
                "B0SYNCW001,1000,2000,Tea,Food\nB0SYNCW002,1000,300,Tea,Food\nB0SYNCW004,1000,3000,Tea,Food\n");
  // An earlier page result of 2 kg for W002, hidden by a later run whose page failed, and one
  // for W003, whose page fails in this run.
  run.dir.Write("out/20200101000000/intermediate/images.json",
                R"([{"asin":"B0SYNCW002","weight_g":2000},{"asin":"B0SYNCW003","weight_g":2000}])");
  run.dir.Write("out/20200102000000/intermediate/images_failed.json",
                R"([{"asin":"B0SYNCW002","error":"navigating to page: HTTP 404"}])");

  // W001 rises by half, from 10.00 to 15.00. The flag keeps large changes from being held back, so
  // the weights decide the result.
  CliResult live = run.Sync({"--products", "products.csv", "--accept-large-changes"});
  ASSERT_EQ(live.status, 0) << live.out << live.err;
  std::string live_dir = run.RunDir();
  // The page weight is W004's, the two from the CSV are W001's and W002's, and W005's is missing.
  // W003 and P001 gave no offer and are not counted.
  EXPECT_TRUE(util::Contains(live.out, "  weights: 1 from product pages, 2 from the CSV, 1 missing\n")) << live.out;
  EXPECT_TRUE(util::Contains(live.out,
                             "[5/6] B0SYNCP001 ... ERROR: B0SYNCP001: price not read although the page "
                             "shows the product in stock\n"))
      << live.out;
  const std::string csv = run.dir.Read(live_dir + "/sync.csv");
  const std::string wb = "," + run.download;
  EXPECT_EQ(Lines(csv.substr(3)),
            (std::vector<std::string>{
                "asin,product_id,variation_id,old_price_SG,new_price_SG,old_stock,new_stock,reason,workbook",
                "B0SYNCW001,201,2010,10.00,15.00,5,5,price up on Amazon" + wb,  // the CSV's 2 kg
                "B0SYNCW002,202,2020,10.00,11.00,5,5,price up on Amazon" + wb,  // not the hidden 2 kg
                "B0SYNCW003,203,2030,10.00,10.00,5,5,page not readable: left unchanged" + wb,
                "B0SYNCW004,204,2040,10.00,11.00,5,5,price up on Amazon" + wb,  // the page's 480 g
                "B0SYNCP001,205,2050,10.00,10.00,5,5,page not readable: left unchanged" + wb,
                "B0SYNCW005,206,2060,10.00,10.00,5,5,\"no weight on the page, in earlier results or in --products: "
                "price left unchanged\"" +
                    wb}));
  // The page whose price could not be read is kept for a look later; no other is.
  const std::string kept = live_dir + "/evidence/B0SYNCP001/";
  EXPECT_EQ(run.dir.Read(kept + "why.txt"), "price not read although the page shows the product in stock\n");
  EXPECT_TRUE(util::Contains(util::Gunzip(run.dir.Read(kept + "page.html.gz"), 1 << 20), "productTitle"));
  EXPECT_EQ(run.dir.Read(kept + "screen.png").substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(std::filesystem::directory_iterator(run.dir.Path(live_dir + "/evidence"))->path().filename(), "B0SYNCP001");

  // The same pages saved: the same sync.csv, and no product page asked of the site.
  for (const char* asin : {"B0SYNCW001", "B0SYNCW002", "B0SYNCW004", "B0SYNCP001", "B0SYNCW005"}) {
    // The handler looks at nothing but the path, so calling it directly gives the bodies the site
    // served. W003 has no page to save and must come out as not readable again.
    HttpRequest page;
    page.path = std::string("/dp/") + asin;
    run.dir.Write(std::string("pages/") + asin + ".html", WeightPages(page).body);
  }
  // The list already holds the live run's requests; those from this index on belong to the replay.
  // Requests for rates are still allowed.
  size_t asked = site.requests().size();
  CliResult replay = run.Sync({"--products", "products.csv", "--accept-large-changes", "--pages", "pages"});
  ASSERT_EQ(replay.status, 0) << replay.out << replay.err;
  // If RunDir still gave the live run's directory, the next check would compare that run's
  // sync.csv with itself and pass.
  ASSERT_NE(run.RunDir(), live_dir);
  EXPECT_EQ(run.dir.Read(run.RunDir() + "/sync.csv"), csv);
  for (size_t i = asked; i < site.requests().size(); ++i)
    EXPECT_FALSE(util::StartsWith(site.requests()[i].path, "/dp/")) << site.requests()[i].path;
}

// Shopee's answer names the refused rows; the retry workbook holds just them, reasons cleared.
TEST(SyncCommand, ResultNamesRefusedRowsAndWritesARetry) {
  StepRun run;
  run.Config("");
  // The last field is Shopee's reason for refusing the row, which the command prints and the retry
  // workbook clears.
  std::vector<SalesInfoRow> refused = {
      {"101", "Item", "1010", "", "B0SYNC0001", "B0SYNC0001", {"0.50"}, "5", "Price must be at least 1.00"}};
  run.dir.Write("Result_shopee_mass_update_sales_info_424242_20991231235959.xlsx",
                SalesInfoBytes(SalesInfoLayout{true, {}}, refused));
  CliResult r = RunCli({"sync", "--result", "Result_shopee_mass_update_sales_info_424242_20991231235959.xlsx"},
                       {run.dir.path(), {}, {}});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::string retry = run.RunDir() + "/Result_shopee_mass_update_sales_info_424242_20991231235959_retry.xlsx";
  EXPECT_EQ(AfterBanner(r.out),
            "Shopee refused 1 rows of the upload:\n"
            "  B0SYNC0001 (product 101, variation 1010): Price must be at least 1.00\n"
            "\nFix what Shopee names, then upload the retry workbook (only these rows): " +
                retry + "\n");
  nlohmann::json diff = ChangedCells(run.dir.Path("Result_shopee_mass_update_sales_info_424242_20991231235959.xlsx"),
                                     run.dir.Path(retry));
  // The reason is the one cell that changes; the refused 0.50 stays for the seller to correct.
  // Column J holds the reason here, but the stock in Shop's workbook, which has a MY price column
  // before it.
  EXPECT_EQ(diff["cells"].size(), 1u) << diff;
  EXPECT_EQ(diff["cells"]["J7"]["new"]["text"], "");
}

// Regression: a download without a product of marbek's stopped on the fee file, which it needs
// nothing of.
TEST(SyncCommand, DownloadWithoutMarbeksProductsNeedsNothing) {
  StepRun run;
  // Unlike SyncRun, this test writes no fee file and starts no site, so a sync that needed either
  // could not end with status 0.
  run.Config("");
  run.dir.Write("own.xlsx", SalesInfoBytes(SalesInfoLayout{true, {}},
                                           {{"107", "Own", "1071", "", "OWN-1", "OWN-1", {"12.00"}, "2", ""}}));
  CliResult r = RunCli({"sync", "-i", "own.xlsx", "--market", "ID"}, {run.dir.path(), {}, {}});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(util::EndsWith(r.out,
                             "own.xlsx: 1 rows; 0 listed by marbek (ASIN as SKU); 1 others left as they are\n"
                             "\nNothing to sync: no row has an ASIN as its SKU (marbek's mass upload lists each "
                             "product with its ASIN as SKU); the download needs no new upload\n"))
      << r.out;
}

}  // namespace
}  // namespace marbek::testing
