// The markets' listing rules: each bound at, below and above its limit, lengths counted in
// characters (Japanese and emoji included), GTIN check digits, images read from their headers,
// and descriptions cut to fit.

#include "report/listing.h"

#include <gtest/gtest.h>

#include "image/test_images.h"
#include "output/output.h"
#include "support/cli_runner.h"
#include "util/text.h"

namespace marbek::report {
namespace {

using testing::TempDir;

// Runs the listing checks over tables of cases: a listing or product that passes is changed, and
// the texts or flags that come back are compared. CheckMarket gets one market's rules, currency
// and price, while CheckEveryMarket takes a product and the configuration and gives refusals tied
// to no market. IsGTIN, ReadImageFile and FitDescription are called directly, the last together
// with output::DescriptionCell, whose length is the one that must fit. The table loops print the
// case's name or code on a mismatch, so a failing entry can be found.
std::string Repeat(std::string_view piece, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// The rules of one market, each bound the case needs.
price::ListingRules Rules(void (*set)(price::ListingRules&)) {
  // A bound the setter leaves alone stays unset and refuses nothing, so a case meets only the
  // bounds named in its rules.
  price::ListingRules r;
  set(r);
  return r;
}

// The baseline passes the price, image, weight and GTIN rules below, but not the tight text ones:
// its title has 15 characters against a maximum of 10, its description 29 against 6. A case using
// title_5_10 or desc_3_6 must therefore replace that text.
Listing Fine() {
  Listing l;
  l.title = "Uji Matcha 100g";
  l.description = "Stone-ground matcha from Uji.";
  l.image_count = 1;
  l.weight_g = 120;
  // The check digit holds: 4+0+2+4+6+8 = 24, and 3 × (9+1+3+5+7+9) = 102, together 126, so 4
  // brings the sum to 130.
  l.gtin = "4901234567894";
  return l;
}

TEST(ListingRules, EachBoundAtBelowAndAbove) {
  struct Case {
    const char* name;
    price::ListingRules rules;
    // In the currency handed to CheckMarket, VND here. Cases about other rules pass 0, which is
    // harmless as long as their rules set no minimum price.
    double price;
    // A plain function pointer, so the lambdas in the table can capture nothing.
    void (*change)(Listing&);
    // Compared as a whole and in order: an extra, missing or reordered refusal fails the case.
    std::vector<std::string> want;  // the refusals' texts
  };
  auto title_5_10 = Rules([](price::ListingRules& r) { r.TitleMinChars = 5, r.TitleMaxChars = 10; });
  auto desc_3_6 = Rules([](price::ListingRules& r) { r.DescriptionMinChars = 3, r.DescriptionMaxChars = 6; });
  auto price_range = Rules([](price::ListingRules& r) { r.PriceMin = 10000, r.PriceMax = 100000000; });
  // ImageMinPx bounds width and height alike, so one short side is enough for a refusal.
  auto images = Rules([](price::ListingRules& r) { r.ImagesMax = 9, r.ImageMinPx = 500, r.ImageMaxBytes = 2000; });
  auto weight = Rules([](price::ListingRules& r) { r.WeightMaxG = 30000; });
  auto gtin = Rules([](price::ListingRules& r) { r.GTINRequired = true; });
  const std::vector<Case> cases = {
      {"title at its bounds", title_5_10, 0, [](Listing& l) { l.title = "12345"; }, {}},
      {"title at the upper bound", title_5_10, 0, [](Listing& l) { l.title = "1234567890"; }, {}},
      {"title short", title_5_10, 0, [](Listing& l) { l.title = "1234"; }, {"VN: title 4 characters, at least 5"}},
      {"title long",
       title_5_10,
       0,
       [](Listing& l) { l.title = "12345678901"; },
       {"VN: title 11 characters, at most 10"}},
      // 10 characters of 3 bytes each and 10 emoji of 4 bytes each fit; bytes would not.
      {"Japanese title counts characters", title_5_10, 0, [](Listing& l) { l.title = Repeat("抹", 10); }, {}},
      {"emoji title counts characters", title_5_10, 0, [](Listing& l) { l.title = Repeat("🍵", 10); }, {}},
      {"emoji title one over",
       title_5_10,
       0,
       [](Listing& l) { l.title = Repeat("🍵", 11); },
       {"VN: title 11 characters, at most 10"}},
      {"description short",
       desc_3_6,
       0,
       [](Listing& l) { l.description = "茶茶"; },
       {"VN: description 2 characters, at least 3"}},
      {"description at the bound", desc_3_6, 0, [](Listing& l) { l.description = "茶茶茶🍵🍵🍵"; }, {}},
      {"description long",
       desc_3_6,
       0,
       [](Listing& l) { l.description = "茶茶茶🍵🍵🍵!"; },
       {"VN: description 7 characters, at most 6"}},
      {"price at the minimum", price_range, 10000, [](Listing&) {}, {}},
      {"price below the minimum", price_range, 9999, [](Listing&) {}, {"VN: price 9999 VND, at least 10000 VND"}},
      {"no price is below any minimum", price_range, 0, [](Listing&) {}, {"VN: price 0 VND, at least 10000 VND"}},
      {"price above the maximum",
       price_range,
       100000001,
       [](Listing&) {},
       {"VN: price 100000001 VND, at most 100000000 VND"}},
      {"nine images", images, 0, [](Listing& l) { l.image_count = 9; }, {}},
      {"ten images", images, 0, [](Listing& l) { l.image_count = 10; }, {"VN: images 10, at most 9"}},
      {"image sizes at their bounds",
       images,
       0,
       [](Listing& l) {
         // Name, bytes, width, height: 2000 bytes is just allowed, and the shorter side of 500
         // just reaches the minimum.
         l.images = {{"main_framed.jpg", 2000, 500, 800}};
       },
       {}},
      {"image too small and too large",
       images,
       0,
       [](Listing& l) {
         // One byte too many and one pixel too few give two refusals for one image, bytes first.
         // The width of 800 does not make up for the height of 499.
         l.images = {{"sub_2.jpg", 2001, 800, 499}};
       },
       {"VN: image sub_2.jpg 2001 bytes, at most 2000", "VN: image sub_2.jpg 800×499 pixels, at least 500×500"}},
      {"image of unknown size",
       images,
       0,
       [](Listing& l) {
         // 0×0 means the size could not be read, not a tiny picture, so the pixel minimum is
         // skipped instead of refusing 0 against 500.
         l.images = {{"sub_3.gif", 10, 0, 0}};
       },
       {}},
      {"weight at the maximum", weight, 0, [](Listing& l) { l.weight_g = 30000; }, {}},
      {"weight over the maximum",
       weight,
       0,
       [](Listing& l) { l.weight_g = 30001; },
       {"VN: weight 30001 g, at most 30000 g"}},
      {"GTIN present", gtin, 0, [](Listing&) {}, {}},
      {"GTIN missing", gtin, 0, [](Listing& l) { l.gtin.clear(); }, {"VN: GTIN missing, required"}},
      {"GTIN with a wrong check digit",
       gtin,
       0,
       [](Listing& l) { l.gtin = "4901234567890"; },
       {"VN: GTIN 4901234567890, not a valid EAN, UPC or JAN code"}},
      {"no rules check nothing", {}, 0, [](Listing& l) { l = Listing{}; }, {}},
  };
  for (const auto& c : cases) {
    // A fresh baseline for every case keeps one case's change out of the next.
    Listing l = Fine();
    c.change(l);
    std::vector<std::string> got;
    for (const auto& r : CheckMarket("VN", c.rules, "VND", c.price, l)) got.push_back(r.text);
    EXPECT_EQ(got, c.want) << c.name;
  }
}

TEST(ListingRules, EveryMarketNeedsACoverAWeightAndALeafCategory) {
  config::Config cfg = config::DefaultConfig();
  // The leaf set holds this one ID, so 100629 below is refused simply because it is not in the
  // set.
  cfg.LeafCategoryIDs = std::set<int64_t>{100645};
  model::Product p;
  p.CoverImageURL = "https://cdn.example/c.jpg";
  p.WeightG = 120;
  p.ShopeeCategoryID = 100645;
  EXPECT_TRUE(CheckEveryMarket(p, cfg).empty());
  // All three faults are set on one product to show that the checks do not stop at the first.
  p.CoverImageURL.clear();
  p.WeightG = 0;
  p.ShopeeCategoryID = 100629;
  std::vector<std::string> rules;
  for (const auto& r : CheckEveryMarket(p, cfg)) {
    EXPECT_TRUE(r.market.empty());
    // A refusal with an empty market counts in whichever market is asked about, so per-market
    // counts include it.
    EXPECT_TRUE(r.In("SG") && r.In("BR"));
    rules.push_back(r.rule);
  }
  EXPECT_EQ(rules, (std::vector<std::string>{"no cover image", "no weight", "category not a leaf"}));
}

// The valid codes are paired with a copy whose last digit is wrong. Weights of 3 and 1 alternate
// leftwards from the digit before the check digit: 9638507 gives 27+6+9+8+15+0+21 = 86, so 4 is
// right and 5 is not. The JAN cut to 12 digits has a legal length and fails on its digit: the
// first 11 sum to 97, which needs 3, not 9.
TEST(ListingRules, GTINsOfEveryLength) {
  struct Case {
    const char* code;
    bool valid;
  } cases[] = {
      {"4901234567894", true},
      {"4901234567890", false},  // JAN / EAN-13
      {"96385074", true},
      {"96385075", false},  // EAN-8
      {"036000291452", true},
      {"036000291453", false},  // UPC-A
      {"10012345678902", true},
      {"10012345678903", false},  // GTIN-14
      {"490123456789", false},    // 12 digits of a JAN cut short
      {"", false},
      {"49012345678a4", false},
      {"490123456789412", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsGTIN(c.code), c.valid) << c.code;
}

TEST(ListingRules, ImagesAreMeasuredFromTheirHeaders) {
  TempDir dir;
  std::string jpeg = testing::EncodeJPEG(testing::Solid(640, 480, {10, 20, 30}));
  dir.Write("a.jpg", jpeg);
  dir.Write("b.png", testing::EncodePNG(testing::Solid(30, 700, {10, 20, 30})));
  // The .jpg name must not be enough: the content decides whether there is a size to report.
  dir.Write("c.jpg", "not a picture");
  ImageFile a = ReadImageFile(dir.Path("a.jpg"));
  EXPECT_EQ(a.name, "a.jpg");
  EXPECT_EQ(a.bytes, static_cast<int64_t>(jpeg.size()));
  EXPECT_EQ(a.width, 640);
  EXPECT_EQ(a.height, 480);
  ImageFile b = ReadImageFile(dir.Path("b.png"));
  EXPECT_EQ(b.width, 30);
  EXPECT_EQ(b.height, 700);
  ImageFile c = ReadImageFile(dir.Path("c.jpg"));
  // The byte count is still given for a file that is no image, 13 being the length of the text
  // written above.
  EXPECT_EQ(c.bytes, 13);
  EXPECT_EQ(c.width, 0);
  // No real file has -1 bytes, so a missing file stays distinct from one that was read but not
  // measured.
  EXPECT_EQ(ReadImageFile(dir.Path("missing.jpg")).bytes, -1);
}

TEST(ListingRules, DescriptionsAreCutAtALineOrASentence) {
  struct Case {
    const char* name;
    std::string description;
    std::string jan;
    size_t max;
    std::string want;  // the description after fitting
    bool cut;
  };
  // A line or sentence end wins over a later blank: 20 characters reach "Fine tea. Grown in U",
  // yet the cut falls after "Fine tea." and not after "in". The blank at the cut is dropped too,
  // leaving "Stone ground" with 12 characters of 15. With the JAN, 24 - 20 leaves 4 characters,
  // enough for the first line's 3.
  const std::vector<Case> cases = {
      {"fits", "短い説明。", "", 10, "短い説明。", false},
      {"at a line", "一行目の説明\n二行目の説明です", "", 10, "一行目の説明", true},
      {"at a Japanese sentence", "抹茶です。とても美味しい抹茶です。", "", 12, "抹茶です。", true},
      {"at an English sentence", "Fine tea. Grown in Uji since long ago.", "", 20, "Fine tea.", true},
      {"at a blank", "Stone ground matcha powder", "", 15, "Stone ground", true},
      {"inside one long word, at a character", Repeat("茶", 20), "", 7, Repeat("茶", 7), true},
      // The JAN line (20 characters with its blank line) counts against the limit.
      {"room left for the JAN line", "一行目\n二行目の説明", "4901234567894", 24, "一行目", true},
  };
  for (const auto& c : cases) {
    model::Product p;
    p.Description = c.description;
    p.JANCode = c.jan;
    // FitDescription edits the product in place and returns whether it cut anything, so it must
    // run before the two checks below.
    EXPECT_EQ(FitDescription(&p, c.max), c.cut) << c.name;
    EXPECT_EQ(p.Description, c.want) << c.name;
    // The limit is checked on the finished cell, which includes the JAN line, and not on the
    // description alone.
    EXPECT_LE(util::CountRunes(output::DescriptionCell(p)), c.max) << c.name;
  }
}

}  // namespace
}  // namespace marbek::report
