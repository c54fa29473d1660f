#include "price/fees.h"
#include "util/files.h"

#include <gtest/gtest.h>

#include "support/cli_runner.h"
#include "util/error.h"

namespace marbek::price {
namespace {

using testing::TempDir;

constexpr const char* kExampleFees = R"(countries:
  SG:
    currency: SGD
    commission_rate: 0.1
    transaction_fee_rate: 0.02
    note: keys we do not know are ignored
    other_fee_rates:
      - {name: campaign, rate: 0.05, cap: 15}
    per_order_fee: 0.5
    rebate_amount: 1.2
    sls_shipping:
      - {max_g: 500, rate: 2.5}
      - {max_g: 1000, rate: 4.0}
      - {max_g: 2000, rate: 6.5}
    title_min_chars: 10
    title_max_chars: 120
    description_min_chars: 20
    description_max_chars: 3000
    price_min: 0.5
    price_max: 100000
    images_max: 9
    image_min_px: 500
    image_max_bytes: 2000000
    weight_max_g: 30000
    gtin_required: true
  MY:
    currency: MYR
  XX:
)";

std::string LoadError(const std::string& text) {
  TempDir dir;
  try {
    LoadFeeConfig(dir.Write("fees.yaml", text));
  } catch (const Error& e) {
    return e.what();
  }
  return "no error";
}

TEST(FeeConfig, LoadsEveryField) {
  TempDir dir;
  FeeConfig cfg = LoadFeeConfig(dir.Write("fees.yaml", kExampleFees));
  ASSERT_EQ(cfg.Countries.size(), 3u);
  const CountryFees& sg = cfg.Countries.at("SG");
  EXPECT_EQ(sg.Currency, "SGD");
  EXPECT_EQ(sg.CommissionRate, 0.1);
  EXPECT_EQ(sg.TransactionFeeRate, 0.02);
  ASSERT_EQ(sg.OtherFeeRates.size(), 1u);
  EXPECT_EQ(sg.OtherFeeRates[0].Name, "campaign");
  EXPECT_EQ(sg.OtherFeeRates[0].Rate, 0.05);
  EXPECT_EQ(sg.OtherFeeRates[0].Cap, 15);
  EXPECT_EQ(sg.PerOrderFee, 0.5);
  EXPECT_EQ(sg.RebateAmount, 1.2);
  ASSERT_EQ(sg.SLSShipping.size(), 3u);
  EXPECT_EQ(sg.SLSShipping[2].MaxG, 2000);
  EXPECT_EQ(sg.SLSShipping[2].Rate, 6.5);
  const ListingRules& rules = sg.Rules;
  EXPECT_EQ(std::vector<int64_t>({rules.TitleMinChars, rules.TitleMaxChars, rules.DescriptionMinChars,
                                  rules.DescriptionMaxChars, rules.ImagesMax, rules.ImageMinPx, rules.ImageMaxBytes,
                                  rules.WeightMaxG}),
            std::vector<int64_t>({10, 120, 20, 3000, 9, 500, 2000000, 30000}));
  EXPECT_EQ(rules.PriceMin, 0.5);
  EXPECT_EQ(rules.PriceMax, 100000);
  EXPECT_TRUE(rules.GTINRequired);
  // Absent keys and an empty market leave zeros: nothing checked there.
  EXPECT_EQ(cfg.Countries.at("MY").CommissionRate, 0);
  EXPECT_EQ(cfg.Countries.at("MY").Rules.TitleMaxChars, 0);
  EXPECT_FALSE(cfg.Countries.at("MY").Rules.GTINRequired);
  EXPECT_TRUE(cfg.Countries.at("XX").Currency.empty());
  // The cap plays no part in the total.
  EXPECT_DOUBLE_EQ(sg.TotalFeeRate(), 0.17);
}

TEST(FeeConfig, SLSLookupTakesTheLightestTierThatHoldsTheWeight) {
  CountryFees ordered;
  ordered.SLSShipping = {{500, 2.5}, {1000, 4.0}, {2000, 6.5}};
  CountryFees reversed;
  reversed.SLSShipping = {{2000, 6.5}, {500, 2.5}};
  const CountryFees none;
  struct Case {
    const CountryFees* fees;
    int64_t weight;
    double want;
  } cases[] = {
      {&ordered, 0, 2.5},    {&ordered, 500, 2.5},   {&ordered, 501, 4.0},
      {&ordered, 2000, 6.5}, {&ordered, 2001, 6.5},  {&ordered, 5000, 6.5},
      {&reversed, 300, 2.5}, {&reversed, 3000, 6.5}, {&none, 300, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(c.fees->LookupSLSRate(c.weight), c.want) << "weight " << c.weight;
}

// Tiers written largest first priced a 120 g parcel at the 5000 g tier (54.40 SGD instead of
// 32.80): the file's order does not count.
TEST(FeeConfig, TiersAreReadInWeightOrder) {
  TempDir dir;
  FeeConfig cfg = LoadFeeConfig(dir.Write("fees.yaml", R"(countries:
  SG:
    sls_shipping:
      - {max_g: 5000, rate: 17.0}
      - {max_g: 2000, rate: 8.6}
      - {max_g: 1000, rate: 5.2}
      - {max_g: 500, rate: 3.4}
)"));
  const CountryFees& sg = cfg.Countries.at("SG");
  EXPECT_EQ(sg.SLSShipping.front().MaxG, 500);
  EXPECT_EQ(sg.SLSShipping.back().MaxG, 5000);
  for (auto [weight, want] :
       std::vector<std::pair<int64_t, double>>{{120, 3.4}, {501, 5.2}, {4000, 17.0}, {9000, 17.0}}) {
    EXPECT_EQ(sg.LookupSLSRate(weight), want) << weight;
  }
}

// Merge keys were ignored: markets sharing fees through an anchor were priced without them.
TEST(FeeConfig, MarketsShareFeesThroughMergeKeys) {
  TempDir dir;
  FeeConfig cfg = LoadFeeConfig(dir.Write("fees.yaml", R"(common: &common
  commission_rate: 0.1
  transaction_fee_rate: 0.02
  other_fee_rates:
    - {name: campaign, rate: 0.05, cap: 15}
tiers: &tiers
  sls_shipping:
    - {max_g: 500, rate: 2.5}
countries:
  SG:
    <<: [*common, *tiers]
    currency: SGD
  MY:
    <<: *common
    currency: MYR
    commission_rate: 0.08
)"));
  const CountryFees& sg = cfg.Countries.at("SG");
  EXPECT_DOUBLE_EQ(sg.TotalFeeRate(), 0.17);
  EXPECT_EQ(sg.LookupSLSRate(300), 2.5);
  const CountryFees& my = cfg.Countries.at("MY");
  EXPECT_EQ(my.Currency, "MYR");
  EXPECT_DOUBLE_EQ(my.TotalFeeRate(), 0.15);  // its own commission wins over the shared one
  EXPECT_TRUE(my.SLSShipping.empty());
}

TEST(FeeConfig, OddButValidFiguresAreKept) {
  TempDir dir;
  FeeConfig cfg = LoadFeeConfig(dir.Write("fees.yaml", R"(countries:
  SG:
    commission_rate: 0
    transaction_fee_rate: 0.7
    other_fee_rates:
      - {rate: 0.5, cap: -3}
      - {rate: 0}
    sls_shipping: []
)"));
  const CountryFees& sg = cfg.Countries.at("SG");
  EXPECT_EQ(sg.OtherFeeRates[0].Cap, -3);  // a negative cap means no cap, for the engine to decide
  EXPECT_EQ(sg.OtherFeeRates[1].Cap, 0);
  EXPECT_DOUBLE_EQ(sg.TotalFeeRate(), 1.2);
  EXPECT_TRUE(sg.SLSShipping.empty());
}

TEST(FeeConfig, BadFilesGiveClearErrors) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"", "fee config has no countries defined"},
      {"# only a comment\n", "fee config has no countries defined"},
      {"countries:\n", "fee config has no countries defined"},
      {"countries: {}\n", "fee config has no countries defined"},
      {"markets:\n  SG: {currency: SGD}\n", "fee config has no countries defined"},
      {"- SG\n- MY\n",
       "parsing fee config: line 1: cannot read a list as a mapping with a countries key for the fee file"},
      {"countries:\n  - SG\n",
       "parsing fee config: line 2: cannot read a list as a mapping of market codes for countries"},
      {"countries:\n  SG: 5\n", "parsing fee config: line 2: cannot read '5' as a mapping of fees for countries.SG"},
      {"countries:\n  SG:\n    commission_rate: ten percent\n",
       "parsing fee config: line 3: cannot read 'ten percent' as a number for countries.SG.commission_rate"},
      {"countries:\n  SG:\n    per_order_fee: .nan\n",
       "parsing fee config: line 3: cannot read '.nan' as a number for countries.SG.per_order_fee"},
      {"countries:\n  SG:\n    other_fee_rates:\n      - {rate: 0.05, cap: .inf}\n",
       "parsing fee config: line 4: cannot read '.inf' as a number for countries.SG.other_fee_rates.cap"},
      {"countries:\n  SG:\n    sls_shipping:\n      - {max_g: 1.5kg, rate: 2}\n",
       "parsing fee config: line 4: cannot read '1.5kg' as an integer for countries.SG.sls_shipping.max_g"},
      {"countries:\n  SG:\n    title_max_chars: 120 chars\n",
       "parsing fee config: line 3: cannot read '120 chars' as an integer for countries.SG.title_max_chars"},
      {"countries:\n  SG:\n    gtin_required: sometimes\n",
       "parsing fee config: line 3: cannot read 'sometimes' as true or false for countries.SG.gtin_required"},
      {"countries:\n  SG:\n    sls_shipping: {max_g: 500}\n",
       "parsing fee config: line 3: cannot read a mapping as a list for countries.SG.sls_shipping"},
      {"countries:\n  SG: [\n",
       "parsing fee config: yaml-cpp: error at line 3, column 1: end of sequence flow not found"},
      // A key repeated in one mapping, at any depth, was taken silently.
      {"countries:\n  SG: {currency: SGD}\n  SG: {currency: USD}\n",
       "parsing fee config: line 3: duplicate key 'SG' in countries (first on line 2)"},
      {"countries:\n  SG:\n    commission_rate: 0.1\n    sls_shipping:\n      - {max_g: 500, rate: 2, rate: 3}\n",
       "parsing fee config: line 5: duplicate key 'rate' in countries.SG.sls_shipping (first on line 5)"},
      {"countries:\n  SG:\n    <<: SGD\n",
       "parsing fee config: line 3: cannot read 'SGD' as a mapping or a list of mappings for the merge key <<"},
  };
  for (const auto& c : cases) EXPECT_EQ(LoadError(c.text), c.want) << c.text;
}

TEST(FeeConfig, MissingFileNamesThePath) {
  TempDir dir;
  std::string path = dir.Path("nope/fees.yaml");
  try {
    LoadFeeConfig(path);
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "reading fee config " + util::ShownPath(path) + ": open " + util::ShownPath(path) +
                                         ": no such file or directory");
  }
}

}  // namespace
}  // namespace marbek::price

namespace marbek::price {
namespace {

// A mistyped key read as absent left its fee at 0 and the price too low without a word
// (comission_rate: SG 29.30 instead of 33.00), and a market written Tw was never priced.
TEST(FeeConfig, MistypedKeysAndMarketCodesAreNamed) {
  struct Case {
    const char* text;
    std::vector<std::string> warnings;
    std::vector<std::string> markets;  // as loaded
  } cases[] = {
      // Keys near a known key that the mapping also has stay a warning: no fee is lost.
      {"countries:\n  SG:\n    currency: SGD\n    commission_rate: 0.1\n    comission_rate: 0.1\n",
       {"fee file: unknown key 'comission_rate' in countries.SG (did you mean commission_rate?)"},
       {"SG"}},
      {"countries:\n  Tw:\n    currency: TWD\n  sg:\n    currency: SGD\n",
       {"fee file: market 'Tw' in countries read as TW", "fee file: market 'sg' in countries read as SG"},
       {"SG", "TW"}},
      {"countries:\n  SGP: {currency: SGD}\n  ID: {currency: IDR}\n",
       {"fee file: unknown market 'SGP' in countries (did you mean SG?)",
        "fee file: market 'ID' in countries is never priced (the markets are SG, TW, MY, TH, PH, VN, BR)"},
       {"ID", "SGP"}},
      // Keys far from every known one are still named; top-level keys only when near countries,
      // as they often hold nothing but anchors.
      {"shared: &s\n  currency: SGD\ncountries:\n  SG:\n    <<: *s\n    note: checked 2025-01\n",
       {"fee file: unknown key 'note' in countries.SG"},
       {"SG"}},
      {"Countries:\n  SG: {}\ncountries:\n  MY: {}\n",
       {"fee file: unknown key 'Countries' (did you mean countries?)"},
       {"MY"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TempDir dir;
    std::vector<std::string> warnings;
    FeeConfig cfg = LoadFeeConfig(dir.Write("fees.yaml", c.text), &warnings);
    EXPECT_EQ(warnings, c.warnings);
    std::vector<std::string> markets;
    for (const auto& [code, fees] : cfg.Countries) markets.push_back(code);
    EXPECT_EQ(markets, c.markets);
  }
  // A mistyped key whose intended key is absent dropped that fee (commision_rate: SG at 29.10
  // instead of 32.80, exit 0): it is an error naming both.
  struct Refused {
    const char* text;
    const char* want;
  } refused[] = {
      {"countries:\n  SG:\n    currency: SGD\n    commision_rate: 0.1\n",
       "parsing fee config: line 4: countries.SG has no commission_rate: unknown key 'commision_rate' (did you mean "
       "commission_rate?)"},
      {"countries:\n  SG:\n    sls_shipping:\n      - {max_g: 500, rate: 2.5}\n      - {max_g: 1000, rat: 4}\n",
       "parsing fee config: line 5: countries.SG.sls_shipping entry 2 has no rate: unknown key 'rat' (did you mean "
       "rate?)"},
      {"countries:\n  SG:\n    other_fee_rates:\n      - {name: campaign, rate: 0.05, capp: 15}\n",
       "parsing fee config: line 4: countries.SG.other_fee_rates entry 1 has no cap: unknown key 'capp' (did you mean "
       "cap?)"},
      {"countries:\n  VN:\n    title_max_char: 120\n",
       "parsing fee config: line 3: countries.VN has no title_max_chars: unknown key 'title_max_char' (did you mean "
       "title_max_chars?)"},
      // "rate: 3,4" read as 3 (in a flow mapping the comma ends the value) or as text.
      {"countries:\n  SG:\n    sls_shipping:\n      - {max_g: 500, rate: 3,4}\n",
       "parsing fee config: line 4: countries.SG.sls_shipping entry 1.rate is written 3,4 with a decimal comma: write "
       "3.4"},
      {"countries:\n  SG:\n    commission_rate: 0,08\n",
       "parsing fee config: line 3: countries.SG.commission_rate is written 0,08 with a decimal comma: write 0.08"},
      // Two tiers with one bound, or one without a bound, cannot be ordered by weight.
      {"countries:\n  SG:\n    sls_shipping:\n      - {max_g: 500, rate: 2.5}\n      - {max_g: 1000, rate: 4}\n"
       "      - {max_g: 500, rate: 3}\n",
       "parsing fee config: line 6: countries.SG.sls_shipping entries 1 and 3 both end at max_g 500: each tier needs a "
       "bound of its own"},
      {"countries:\n  SG:\n    sls_shipping:\n      - {rate: 2.5}\n",
       "parsing fee config: line 4: countries.SG.sls_shipping entry 1 needs max_g, the heaviest parcel in grams it "
       "takes"},
  };
  for (const auto& c : refused) EXPECT_EQ(LoadError(c.text), c.want) << c.text;
  // The same market twice, once in the wrong case, is a repeated key.
  EXPECT_EQ(LoadError("countries:\n  TW: {currency: TWD}\n  Tw: {currency: USD}\n"),
            "parsing fee config: line 3: duplicate market 'Tw' (TW first on line 2)");
  // Editors set to insert tabs: yaml-cpp's own message names no tab.
  EXPECT_EQ(LoadError("countries:\n  SG:\n\tcurrency: SGD\n"),
            "parsing fee config: line 3: YAML does not allow tabs for indentation; use spaces");
}

}  // namespace
}  // namespace marbek::price

namespace marbek::price {
namespace {

// Regression: a market that left out a fee was priced as if Shopee did not charge it, unless a
// misspelling of the key happened to stand beside it.
TEST(FeeConfig, AMarketThatIsPricedNeedsEveryFee) {
  constexpr const char* kComplete =
      "    currency: SGD\n    commission_rate: 0.1\n    transaction_fee_rate: 0\n"
      "    sls_shipping:\n      - {max_g: 500, rate: 2.5}\n";
  struct Case {
    std::string text;
    std::string want;  // empty: every market can be priced
  } cases[] = {
      {std::string("countries:\n  SG:\n") + kComplete + "  ID: {currency: IDR}\n", ""},  // never priced
      {std::string("countries:\n  SG:\n") + kComplete + "  MY:\n    currency: MYR\n    commission_rate: 0.1\n",
       "countries.MY has no transaction_fee_rate"},
      {"countries:\n  TW:\n    currency: TWD\n    transaction_fee_rate: 0.02\n    sls_shipping: [{max_g: 500, rate: "
       "70}]\n",
       "countries.TW has no commission_rate"},
      // A list without a tier prices every parcel's shipping at 0.
      {"countries:\n  SG:\n    currency: SGD\n    commission_rate: 0.1\n    transaction_fee_rate: 0.02\n"
       "    sls_shipping: []\n",
       "countries.SG has no sls_shipping"},
      {"countries:\n  SG:\n    commission_rate: 0.1\n    transaction_fee_rate: 0.02\n    sls_shipping: []\n",
       "countries.SG has no currency"},
      {"countries:\n  SG:\n    currency: SGD\n    commission_rate: 0.1\n    transaction_fee_rate: 0.02\n",
       "countries.SG has no sls_shipping"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TempDir dir;
    FeeConfig cfg = LoadFeeConfig(dir.Write("fees.yaml", c.text));
    std::string got;
    try {
      RequirePricingKeys(cfg);
    } catch (const Error& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.want.empty() ? ""
                                  : c.want +
                                        ": a market that is priced needs currency, commission_rate, "
                                        "transaction_fee_rate and sls_shipping (write 0 for a fee it does not charge)");
  }
}

}  // namespace
}  // namespace marbek::price
