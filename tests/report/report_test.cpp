// The run report: listing checks, failure causes, counts, and a page that holds no markup
// from the products it shows.

#include "report/report.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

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
  return p;
}

class ReportBuild : public ::testing::Test {
 protected:
  void SetUp() override {
    cfg_.LeafCategoryIDs = std::set<int64_t>{100645};
    dir_.Write("data/fees.yaml", kFees);
  }

  // Writes the run's intermediate files: a page record for each ASIN, SG prices, and the
  // local engine's prices for SG and MY.
  void WriteRun(const std::vector<model::Product>& products) {
    std::string images = "[", prices = "[", local = "[";
    for (const auto& p : products) {
      std::string sep = images.size() > 1 ? "," : "";
      images += sep + R"({"asin":")" + p.ASIN + R"("})";
      prices += sep + fmt::format(R"({{"asin":"{}","shopee_price_sgd":{},"raw_output":"SGD {}"}})", p.ASIN,
                                  p.ShopeePriceSGD, p.ShopeePriceSGD);
      local += sep + fmt::format(R"({{"asin":"{}","prices":[{{"country":"MY","currency":"MYR","price":{}}}]}})",
                                 p.ASIN, p.ASIN == "B0NOMY0001" ? 0 : 41.2);
    }
    dir_.Write("run/intermediate/images.json", images + "]");
    dir_.Write("run/intermediate/prices.json", prices + "]");
    dir_.Write("run/intermediate/prices_local.json", local + "]");
  }

  Report BuildFor(const std::vector<model::Product>& products) {
    return Build(products, Inputs{dir_.Path("run"), dir_.Path("data/fees.yaml"), &cfg_});
  }

  TempDir dir_;
  config::Config cfg_ = config::DefaultConfig();
};

TEST_F(ReportBuild, ListingChecksNameEachFault) {
  struct Case {
    const char* asin;
    void (*change)(model::Product&);
    std::vector<std::string> warnings;
  };
  const std::vector<Case> cases = {
      {"B0GOOD0001", [](model::Product&) {}, {}},
      // 21 characters (not bytes): over SG's 20; TW is not priced here, so its 10 does not count.
      {"B0LONG0001", [](model::Product& p) { p.GeneratedTitle = "Uji Matcha Powder 10é"; },
       {"title has 21 characters, over SG's limit of 20"}},
      {"B0NOURL001", [](model::Product& p) { p.CoverImageURL.clear(); },
       {"no cover image address (images not uploaded to R2)"}},
      {"B0LIGHT001", [](model::Product& p) { p.WeightG = 0; }, {"weight 0 g"}},
      {"B0FREE0001", [](model::Product& p) { p.ShopeePriceSGD = 0; }, {"no price for SG"}},
      {"B0NOMY0001", [](model::Product&) {}, {"no price for MY"}},
      {"B0SOLD0001", [](model::Product& p) { p.InStock = false; }, {"out of stock at scrape time"}},
      {"B0SHOP0001", [](model::Product& p) { p.IsAmazonShipped = false; }, {"not sold by Amazon at scrape time"}},
      {"B0NOCAT001", [](model::Product& p) { p.ShopeeCategoryID = 0; }, {"category ID 0"}},
      {"B0TOP00001", [](model::Product& p) { p.ShopeeCategoryID = 100629; },
       {"category ID 100629 is not a leaf category"}},
  };
  std::vector<model::Product> products;
  for (const auto& c : cases) {
    products.push_back(Good(c.asin));
    c.change(products.back());
  }
  WriteRun(products);
  Report r = BuildFor(products);
  ASSERT_EQ(r.rows.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(r.rows[i].warnings, cases[i].warnings) << cases[i].asin;
  EXPECT_EQ(r.WithWarnings(), cases.size() - 1);
  EXPECT_TRUE(r.notes.empty());
}

TEST_F(ReportBuild, FailuresAreGroupedByCause) {
  std::vector<model::Product> products = {Good("B0ROBOT001"), Good("B0AWAY0001"), Good("B0ROBOT002"),
                                          Good("B0FRAMED01")};
  products[3].FramedImagePath = "elsewhere/main_framed.jpg";
  dir_.Write("run/intermediate/images.json", R"([{"asin":"B0FRAMED01"}])");
  dir_.Write("run/intermediate/images_failed.json",
             R"([{"asin":"B0ROBOT001","error":"blocked by a robot check"},)"
             R"({"asin":"B0AWAY0001","error":"navigating to http://x/dp/B0AWAY0001: net::ERR_CONNECTION_REFUSED"},)"
             R"({"asin":"B0ROBOT002","error":"blocked by a robot check"}])");
  dir_.Write("run/intermediate/prices.json", R"([{"asin":"B0FRAMED01","shopee_price_sgd":0}])");
  products[3].ShopeePriceSGD = 0;
  Report r = BuildFor(products);
  std::map<std::string, std::vector<std::string>> want = {
      {"robot check", {"B0ROBOT001", "B0ROBOT002"}},
      {"page not reachable", {"B0AWAY0001"}},
      {"price failed", {"B0FRAMED01"}},
  };
  EXPECT_EQ(r.failures, want);
  EXPECT_EQ(r.Failed(), 4u);
  EXPECT_EQ(r.framed, 1u);
  EXPECT_EQ(r.rows[3].cover, "");  // the file is not inside the run directory
}

TEST_F(ReportBuild, DamagedAndMissingFilesBecomeNotes) {
  dir_.Write("run/intermediate/images.json", "[{\"asin\": ");
  dir_.Write("run/intermediate/prices_local.json", R"({"asin":"B0GOOD0001"})");
  dir_.Write("data/fees.yaml", "countries: [");
  Report r = BuildFor({Good("B0GOOD0001")});
  ASSERT_EQ(r.notes.size(), 3u);
  EXPECT_TRUE(util::StartsWith(r.notes[0], "images.json could not be read: ")) << r.notes[0];
  EXPECT_TRUE(util::StartsWith(r.notes[1], "prices_local.json could not be read: ")) << r.notes[1];
  EXPECT_TRUE(util::StartsWith(r.notes[2], "titles not checked against the markets' limits: parsing fee config: "))
      << r.notes[2];
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_FALSE(r.rows[0].scraped);
}

TEST(ReportHTML, ProductTextsCannotInjectMarkup) {
  Report r;
  r.run_dir = "output/20260101000000";
  Row row;
  row.product = Good("B0<b>X</b>");
  row.product.JapaneseName = "<script>alert('x')</script>抹茶";
  row.product.GeneratedTitle = "Tea \"&\" <img src=x onerror=alert(1)>";
  row.product.AmazonURL = "javascript:alert(1)";
  row.workbook = "mass_upload.xlsx";
  row.warnings = {"<i>warn</i>"};
  r.rows.push_back(row);
  std::string html = RenderHTML(r);
  EXPECT_TRUE(util::Contains(html, "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;抹茶"));
  EXPECT_TRUE(util::Contains(html, "Tea &quot;&amp;&quot; &lt;img src=x onerror=alert(1)&gt;"));
  EXPECT_TRUE(util::Contains(html, "B0&lt;b&gt;X&lt;/b&gt;"));
  EXPECT_FALSE(util::Contains(html, "javascript:")) << "only web addresses are linked";
  EXPECT_FALSE(util::Contains(html, "<i>warn"));
  // The page's only script is ours.
  size_t first = html.find("<script");
  EXPECT_EQ(html.find("<script", first + 1), std::string::npos);
}

}  // namespace
}  // namespace marbek::report
