// The run report: listing checks, failure causes, counts, and a page that holds no markup
// from the products it shows.

#include "report/report.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/cli_runner.h"
#include "util/text.h"

namespace marbek::report {
namespace {

using testing::TempDir;

constexpr const char* kFees =
    "countries:\n"
    "  SG: {currency: SGD, title_max_chars: 20}\n"
    "  TW: {currency: TWD, title_max_chars: 10}\n"
    "  MY: {currency: MYR}\n";  // no limit: no title check there

// A product that passes every check, as the cases below change one thing of it.
model::Product Good(const std::string& asin) {
  model::Product p;
  p.ASIN = asin;
  p.GeneratedTitle = "Matcha 100g";
  p.CoverImageURL = "https://cdn.example/" + asin + "/cover.jpg";
  p.WeightG = 120;
  p.InStock = true;
  p.IsAmazonShipped = true;
  p.ShopeePriceSGD = 12.5;
  p.ShopeeCategoryID = 100645;
  p.PageRead = true;
  return p;
}

class ReportBuild : public ::testing::Test {
 protected:
  void SetUp() override {
    cfg_.LeafCategoryIDs = std::set<int64_t>{100645};
    dir_.Write("data/fees.yaml", kFees);
    fees_ = price::LoadFeeConfig(dir_.Path("data/fees.yaml"));
  }

  // What the results give of each product: its SG price by the calculator, and the local
  // engine's MY price (none for B0NOMY0001).
  void GivePrices(const std::vector<model::Product>& products) {
    for (const auto& p : products) {
      given_.sg_source[p.ASIN] = "calculator";
      if (p.ASIN != "B0NOMY0001") given_.local_prices[p.ASIN] = {{"MY", "MYR", 41.2, "local engine"}};
    }
  }

  Report BuildFor(const std::vector<model::Product>& products, std::vector<std::string> notes = {}) {
    return Build(products, Inputs{dir_.Path("run"), &cfg_, &given_, &fees_, std::move(notes)});
  }

  TempDir dir_;
  config::Config cfg_ = config::DefaultConfig();
  price::FeeConfig fees_;
  Given given_;
};

TEST_F(ReportBuild, ListingChecksNameEachFault) {
  struct Case {
    const char* asin;
    void (*change)(model::Product&);
    std::vector<std::string> problems;  // the refusals, then the warnings
  };
  const std::vector<Case> cases = {
      {"B0GOOD0001", [](model::Product&) {}, {}},
      // 21 characters (not bytes): over SG's 20; TW is not priced here, so its 10 does not count.
      {"B0LONG0001",
       [](model::Product& p) { p.GeneratedTitle = "Uji Matcha Powder 10é"; },
       {"SG: title 21 characters, at most 20"}},
      {"B0NOURL001",
       [](model::Product& p) { p.CoverImageURL.clear(); },
       {"cover image missing, required (images not uploaded to R2)"}},
      {"B0LIGHT001", [](model::Product& p) { p.WeightG = 0; }, {"weight 0 g, more than 0 g required"}},
      {"B0FREE0001", [](model::Product& p) { p.ShopeePriceSGD = 0; }, {"no price for SG"}},
      {"B0NOMY0001", [](model::Product&) {}, {"no price for MY"}},
      {"B0SOLD0001", [](model::Product& p) { p.InStock = false; }, {"out of stock at scrape time"}},
      {"B0SHOP0001", [](model::Product& p) { p.IsAmazonShipped = false; }, {"not sold by Amazon at scrape time"}},
      {"B0NOCAT001", [](model::Product& p) { p.ShopeeCategoryID = 0; }, {"category ID 0, a leaf category required"}},
      {"B0TOP00001",
       [](model::Product& p) { p.ShopeeCategoryID = 100629; },
       {"category ID 100629, not a leaf category"}},
  };
  std::vector<model::Product> products;
  for (const auto& c : cases) {
    products.push_back(Good(c.asin));
    c.change(products.back());
  }
  GivePrices(products);
  Report r = BuildFor(products);
  ASSERT_EQ(r.rows.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    std::vector<std::string> problems;
    for (const auto& refusal : r.rows[i].refusals) problems.push_back(refusal.text);
    problems.insert(problems.end(), r.rows[i].warnings.begin(), r.rows[i].warnings.end());
    EXPECT_EQ(problems, cases[i].problems) << cases[i].asin;
  }
  EXPECT_EQ(r.WithWarnings(), cases.size() - 1);
  EXPECT_TRUE(r.notes.empty());
  // SG is the workbooks' market and priced; MY is priced; TW is not.
  EXPECT_EQ(r.markets, (std::vector<std::string>{"SG", "MY"}));
  EXPECT_EQ(r.RefusedIn("SG"), 5u);
  EXPECT_EQ(r.RefusedIn("MY"), 4u);  // the rules of every market
  EXPECT_EQ(r.RefusalLines(),
            (std::vector<std::string>{"5 products would be refused in SG (category not a leaf: 1, no category: 1, no "
                                      "cover image: 1, no weight: 1, title too long: 1)",
                                      "4 products would be refused in MY (category not a leaf: 1, no category: 1, no "
                                      "cover image: 1, no weight: 1)"}));
}

TEST_F(ReportBuild, FailuresAreGroupedByCause) {
  // B0NEVER001 has neither a page record nor a failure: the images step never ran for it.
  std::vector<model::Product> products = {Good("B0ROBOT001"), Good("B0AWAY0001"), Good("B0ROBOT002"),
                                          Good("B0FRAMED01"), Good("B0NEVER001"), Good("B0NOFRAME1")};
  products[3].FramedImagePath = "elsewhere/main_framed.jpg";
  // Merged with images.json, which holds two of them: their pages were read.
  for (auto& p : products) p.PageRead = p.ASIN == "B0FRAMED01" || p.ASIN == "B0NOFRAME1";
  given_.page_failed = {{"B0ROBOT001", "blocked by a robot check"},
                        {"B0AWAY0001", "navigating to http://x/dp/B0AWAY0001: net::ERR_CONNECTION_REFUSED"},
                        {"B0ROBOT002", "blocked by a robot check"}};
  given_.price_failed = {"B0FRAMED01"};
  products[3].ShopeePriceSGD = 0;
  Report r = BuildFor(products);
  std::map<std::string, std::vector<std::string>> want = {
      {"robot check", {"B0ROBOT001", "B0ROBOT002"}},
      {"page not reachable", {"B0AWAY0001"}},
      {"price failed", {"B0FRAMED01"}},
      {"no framed image", {"B0NOFRAME1"}},
  };
  EXPECT_EQ(r.failures, want);
  EXPECT_EQ(r.Failed(), 5u);
  EXPECT_EQ(r.framed, 1u);
  EXPECT_EQ(r.rows[3].cover, "");  // the file is not inside the run directory
  std::vector<bool> not_scraped;
  for (const auto& row : r.rows) not_scraped.push_back(row.not_scraped);
  EXPECT_EQ(not_scraped, (std::vector<bool>{false, false, false, false, true, false}));
  EXPECT_EQ(r.not_scraped, 1u);
  std::string html = RenderHTML(r);
  EXPECT_TRUE(util::Contains(html, R"(<b data-count="not-scraped">1</b>not scraped)")) << html;
  EXPECT_TRUE(util::Contains(html, R"(<b data-count="failed">5</b>failed)")) << html;
}

// The report reads no result file: what the run directory holds besides the given records
// changes nothing, and the notes are those it was given.
TEST_F(ReportBuild, ShowsOnlyTheRecordsItIsGiven) {
  dir_.Write("run/intermediate/prices.json", R"([{"asin":"B0GOOD0001","shopee_price_sgd":0}])");
  dir_.Write("run/intermediate/prices_local.json",
             R"([{"asin":"B0GOOD0001","prices":[{"country":"TW","currency":"TWD","price":300}]}])");
  dir_.Write("run/intermediate/images_failed.json", R"([{"asin":"B0GOOD0001","error":"blocked by a robot check"}])");
  model::Product p = Good("B0GOOD0001");
  p.FramedImagePath = "images/B0GOOD0001/main_framed.jpg";
  given_.sg_source[p.ASIN] = "local engine";
  given_.local_prices[p.ASIN] = {{"SG", "SGD", 12.5, "local engine"}, {"MY", "MYR", 41.2, "local engine"}};
  Report r = BuildFor({p}, {"images.json could not be read: x"});
  EXPECT_EQ(r.notes, (std::vector<std::string>{"images.json could not be read: x"}));
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_TRUE(r.rows[0].failures.empty());
  std::vector<std::string> shown;
  for (const auto& m : r.rows[0].prices) shown.push_back(fmt::format("{} {} {}", m.market, m.price, m.source));
  // The local engine's SG price is the workbooks' one: shown once.
  EXPECT_EQ(shown, (std::vector<std::string>{"SG 12.5 local engine", "MY 41.2 local engine"}));
  EXPECT_EQ(r.markets, (std::vector<std::string>{"SG", "MY"}));
  // Without the markets' rules only the checks of every market are made.
  Report unchecked = Build({p}, Inputs{dir_.Path("run"), &cfg_, &given_, nullptr, {}});
  EXPECT_TRUE(unchecked.rows[0].refusals.empty());
}

// The scripts of the page: those the browser would run (no type) and data blocks.
std::vector<std::string> ScriptTags(const std::string& html) {
  std::vector<std::string> tags;
  for (size_t at = html.find("<script"); at != std::string::npos; at = html.find("<script", at + 1)) {
    tags.push_back(html.substr(at, html.find('>', at) + 1 - at));
  }
  return tags;
}

TEST(ReportHTML, ProductTextsCannotInjectMarkup) {
  Report r;
  r.run_dir = "output/20260101000000";
  model::Product p = Good("B0<b>X</b>");
  p.JapaneseName = "<script>alert('x')</script>抹茶";
  p.GeneratedTitle = "Tea \"&\" <img src=x onerror=alert(1)>\\ <!--";
  p.AmazonURL = "javascript:alert(1)";
  Row row;
  row.product = &p;
  row.workbook = "mass_upload.xlsx";
  row.warnings = {"<i>warn</i>"};
  r.rows.push_back(row);
  r.failures["<b>robot</b>"] = {"B0<b>X</b>"};
  std::string html = RenderHTML(r);
  // In the rows' data every "<" is \u003c: no text ends the data block or opens a tag.
  EXPECT_TRUE(util::Contains(html, R"("\u003cscript>alert('x')\u003c/script>抹茶")"));
  EXPECT_TRUE(util::Contains(html, R"("Tea \"&\" \u003cimg src=x onerror=alert(1)>\\ \u003c!--")"));
  EXPECT_TRUE(util::Contains(html, R"("B0\u003cb>X\u003c/b>")"));
  // In the markup (the failures block) texts are escaped.
  EXPECT_TRUE(util::Contains(html, "<b>&lt;b&gt;robot&lt;/b&gt;</b> (1): B0&lt;b&gt;X&lt;/b&gt;"));
  EXPECT_FALSE(util::Contains(html, "javascript:")) << "only web addresses are linked";
  EXPECT_FALSE(util::Contains(html, "<i>warn"));
  EXPECT_FALSE(util::Contains(html, "<img src"));
  // The page's only scripts are ours, beside the data blocks: the first page's and every row's.
  EXPECT_EQ(ScriptTags(html), (std::vector<std::string>{R"(<script type="application/json" id="first">)", "<script>",
                                                         R"(<script type="application/json" id="rows">)", "<script>"}));
}

// Regression: 30,000 products made a page of 27 MB that drew every row on opening. The rows are
// data that the script draws a page of; the file holds no row markup and no image of a row.
TEST(ReportHTML, ManyProductsAreDataDrawnAPageAtATime) {
  Report r;
  r.run_dir = "output/20260101000000";
  const size_t n = 2 * kRowsPerPage + 50;
  std::vector<model::Product> products(n);
  for (size_t i = 0; i < n; ++i) {
    products[i] = Good(fmt::format("B0P{:07}", i));
    products[i].FramedImagePath = "x";
    Row row;
    row.product = &products[i];
    row.cover = "images/" + products[i].ASIN + "/main_framed.jpg";
    row.subs = {"images/" + products[i].ASIN + "/sub 1.jpg"};
    r.rows.push_back(row);
  }
  std::string html = RenderHTML(r);
  EXPECT_FALSE(util::Contains(html, "<tr data"));
  EXPECT_TRUE(util::Contains(html, "<tbody></tbody>"));
  size_t begin = html.find("id=\"rows\">") + 10, end = html.find("</script>", begin);
  nlohmann::json rows = nlohmann::json::parse(html.substr(begin, end - begin));
  ASSERT_EQ(rows.size(), n);
  // The first rows come again before the script, to be drawn while the rest loads.
  begin = html.find("id=\"first\">") + 11, end = html.find("</script>", begin);
  nlohmann::json first = nlohmann::json::parse(html.substr(begin, end - begin));
  ASSERT_EQ(first.size(), 25u);
  EXPECT_EQ(first[24], rows[24]);
  EXPECT_EQ(rows[n - 1][0], "B0P0000449");
  EXPECT_EQ(rows[n - 1][10], "images/B0P0000449/main_framed.jpg");
  EXPECT_EQ(rows[n - 1][11], nlohmann::json({"images/B0P0000449/sub%201.jpg"}));
  // Only the enlarged view's image is in the markup.
  EXPECT_EQ(html.find("<img"), html.rfind("<img"));
  // The policy stays as strict: nothing from elsewhere, only the page's own script, named by its
  // digest (the page in Chromium runs it: see the report command's tests).
  EXPECT_TRUE(util::Contains(html,
                             "content=\"default-src 'none'; img-src 'self'; style-src 'unsafe-inline'; "
                             "script-src 'sha256-"))
      << html.substr(0, 400);
  EXPECT_FALSE(util::Contains(html, "file:;"));
}

}  // namespace
}  // namespace marbek::report
