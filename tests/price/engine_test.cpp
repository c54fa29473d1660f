// Linux only: needs the in-process HTTP(S) fixture server.
#include "price/engine.h"
#include "price/inputs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "support/cli_runner.h"
#include "support/http_server.h"
#include "util/error.h"

namespace marbek::price {
namespace {

using testing::TempDir;

// The illustrative Singapore fees: 10 % commission, 2 % transaction fee, a 5 % fee capped
// at S$15, S$0.50 per order, S$1.20 rebate, SLS tiers up to 500/1000/2000 g.
CountryFees SingaporeFees() {
  CountryFees f;
  f.Currency = "SGD";
  f.CommissionRate = 0.1;
  f.TransactionFeeRate = 0.02;
  f.OtherFeeRates = {{"campaign", 0.05, 15}};
  f.PerOrderFee = 0.5;
  f.RebateAmount = 1.2;
  f.SLSShipping = {{500, 2.5}, {1000, 4.0}, {2000, 6.5}};
  return f;
}

CountryFees VietnamFees() {
  CountryFees f;
  f.Currency = "VND";
  f.CommissionRate = 0.1;
  f.TransactionFeeRate = 0.05;
  f.PerOrderFee = 3000;
  f.SLSShipping = {{1000, 20000}};
  return f;
}

ExchangeRates Rates() {
  ExchangeRates r;
  r.BaseCode = "JPY";
  r.Rates = {{"SGD", 0.009}, {"VND", 170}, {"MYR", 0.03}};
  return r;
}

model::Product Item(int64_t price, int64_t weight) {
  model::Product p;
  p.ASIN = "B000TEST01";
  p.AmazonPriceJPY = price;
  p.WeightG = weight;
  return p;
}

PricingOptions Options(const std::string& shipping_type) {
  PricingOptions o;
  o.TargetProfitRate = 20;
  o.DomesticShipping = 500;
  o.ShippingType = shipping_type;
  return o;
}

TEST(LocalEngine, WorkedExamples) {
  struct Case {
    const char* name;
    CountryFees fees;
    int64_t price, weight;
    const char* shipping;
    double want, want_jpy;
  } cases[] = {
      {"cap does not bind", SingaporeFees(), 2000, 300, "rebate", 40.5, 4500},
      {"capped fee refined", SingaporeFees(), 50000, 1500, "no_rebate", 702.5, 78056},
      {"VND to the thousand", VietnamFees(), 2000, 300, "rebate", 690000, 4059},
      // Only the exact word counts as rebate shipping: the S$1.20 is added here.
      {"Rebate is not rebate", SingaporeFees(), 2000, 300, "Rebate", 42.4, 4711},
  };
  for (const auto& c : cases) {
    LocalCountryPrice got = calcCountryPrice("XX", c.fees, Rates(), Item(c.price, c.weight), Options(c.shipping));
    EXPECT_EQ(got.Country, "XX") << c.name;
    EXPECT_EQ(got.Currency, c.fees.Currency) << c.name;
    EXPECT_DOUBLE_EQ(got.Price, c.want) << c.name;
    EXPECT_EQ(got.PriceJPY, c.want_jpy) << c.name;
  }
}

TEST(LocalEngine, RoundingGoesUpByCurrency) {
  struct Case {
    double price;
    const char* currency;
    double want;
  } cases[] = {
      {12.01, "TWD", 13},   {12.0, "THB", 12},    {0.2, "PHP", 1},     {689230.77, "VND", 690000},
      {1000, "VND", 1000},  {40.41, "SGD", 40.5}, {40.5, "MYR", 40.5}, {3.01, "BRL", 3.1},
      {1.001, "USD", 1.01}, {1.001, "", 1.01},    {2.5, "sgd", 2.5},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(roundPrice(c.price, c.currency), c.want) << c.price << " " << c.currency;
}

// Regression: fees plus profit of 100 % or more were floored to a divisor of 0.01, pricing
// the product at 100 times its cost; no price meets that target.
TEST(LocalEngine, FeesAndProfitReachingTheWholePriceGiveNoPriceAndNegativeCapIsNoCap) {
  struct Case {
    double commission, transaction;
    int64_t profit;
  } cases[] = {{0.6, 0.15, 20}, {0.1, 0.02, 83}, {0.5, 0.35, 20}, {0.1, 0.02, 100}};  // 100 %, 100 %, 110 %, 117 %
  for (const auto& c : cases) {
    CountryFees f = SingaporeFees();  // its capped 5 % fee counts in full here
    f.CommissionRate = c.commission;
    f.TransactionFeeRate = c.transaction;
    PricingOptions o = Options("rebate");
    o.TargetProfitRate = c.profit;
    LocalCountryPrice got = calcCountryPrice("SG", f, Rates(), Item(1000, 100), o);
    EXPECT_EQ(got.Price, 0) << c.commission << " " << c.profit;
    EXPECT_EQ(got.PriceJPY, 0);
    EXPECT_EQ(got.Rate, 0.009);
  }

  // A negative cap is no cap: the same price as without the further fee's cap.
  CountryFees capped = SingaporeFees();
  capped.OtherFeeRates[0].Cap = -1;
  CountryFees uncapped = SingaporeFees();
  uncapped.OtherFeeRates[0].Cap = 0;
  EXPECT_EQ(calcCountryPrice("SG", capped, Rates(), Item(50000, 1500), Options("x")).Price,
            calcCountryPrice("SG", uncapped, Rates(), Item(50000, 1500), Options("x")).Price);
}

// A market without a usable rate has no price, even with capped fees: the passes would
// otherwise price a 50000-yen product from Shopee's fees alone.
TEST(LocalEngine, MarketWithoutUsableRateHasNoPrice) {
  struct Case {
    const char* name;
    std::map<std::string, double> rates;
  } cases[] = {
      {"currency absent", {{"MYR", 0.03}}},
      {"rate zero", {{"SGD", 0}}},
      {"rate negative", {{"SGD", -0.009}}},
      {"rate whose inverse overflows", {{"SGD", 1e-320}}},
  };
  for (const auto& c : cases) {
    ExchangeRates r;
    r.Rates = c.rates;
    for (const CountryFees& fees : {SingaporeFees(), VietnamFees()}) {
      CountryFees f = fees;
      f.Currency = "SGD";
      LocalCountryPrice got = calcCountryPrice("SG", f, r, Item(50000, 1500), Options("rebate"));
      EXPECT_EQ(got.Price, 0) << c.name;
      EXPECT_EQ(got.PriceJPY, 0) << c.name;
    }
  }
}

TEST(LocalEngine, OverflowingArithmeticMeansNoPrice) {
  // A per-order fee this large overflows the cost; infinity must never reach the table or file.
  CountryFees f = SingaporeFees();
  f.PerOrderFee = 1e308;
  f.OtherFeeRates.clear();
  LocalCountryPrice got = calcCountryPrice("SG", f, Rates(), Item(2000, 300), Options("rebate"));
  EXPECT_EQ(got.Price, 0);
  EXPECT_EQ(got.PriceJPY, 0);
}

TEST(LocalEngine, ResultLookups) {
  LocalPriceResult r{"B01", {{"SG", "SGD", 40.5, 4500}, {"MY", "MYR", 12.3, 410}, {"SG", "SGD", 99, 1}}};
  EXPECT_EQ(r.PriceFor("SG"), 40.5);
  EXPECT_EQ(r.PriceFor("VN"), 0);
  model::PriceResult stored = r.ToPriceResult();
  EXPECT_EQ(stored.ASIN, "B01");
  EXPECT_EQ(stored.ShopeePriceSGD, 40.5);
  EXPECT_EQ(stored.RawOutput, "");
  LocalPriceResult without_sg{"B02", {{"MY", "MYR", 12.3, 410}}};
  EXPECT_EQ(without_sg.ToPriceResult().ShopeePriceSGD, 0);
}

TEST(LocalEngine, CalculateLocalPricesFeeFileMarketsInMarketOrder) {
  testing::HttpServer server([](const testing::HttpRequest&) {
    return testing::Text(200, R"({"result":"success","base_code":"JPY","rates":{"SGD":0.009,"MYR":0.03}})");
  });
  TempDir dir;
  std::string fees = dir.Write(
      "fees.yaml",
      "shopee: &none {commission_rate: 0, transaction_fee_rate: 0, sls_shipping: [{max_g: 5000, rate: 0}]}\n"
      "countries:\n  MY: {<<: *none, currency: MYR}\n  ZZ: {currency: SGD}\n  SG: {<<: *none, currency: SGD}\n");
  PricingOptions o = Options("rebate");
  o.RunDir = dir.Path("out/20240501000000");
  o.ExchangeRateAPIURL = server.url();
  std::ostringstream warn;
  auto results = CalculateLocal({Item(2000, 300), Item(1000, 100)}, fees, o, warn);
  ASSERT_EQ(results.size(), 2u);
  ASSERT_EQ(results[0].Prices.size(), 2u);  // only SG and MY; ZZ is no market of ours
  EXPECT_EQ(results[0].Prices[0].Country, "SG");
  EXPECT_EQ(results[0].Prices[1].Country, "MY");
  EXPECT_EQ(server.requests().size(), 1u);  // rates once per invocation
  EXPECT_EQ(warn.str(),
            "  warning: fee file: market 'ZZ' in countries is never priced (the markets are SG, TW, MY, TH, PH, VN, "
            "BR)\n");
  EXPECT_EQ(results[0].Prices[0].Rate, 0.009);
  EXPECT_TRUE(IsRFC3339(results[0].Prices[0].RateDate)) << results[0].Prices[0].RateDate;

  std::string missing = dir.Path("none.yaml");
  try {
    CalculateLocal({Item(2000, 300)}, missing, o, warn);
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "loading fee config: reading fee config " + missing + ": open " + missing +
                                         ": no such file or directory");
  }
}

TEST(LocalEngine, CalculateLocalWarnsOnceAboutHeavyProductsAndPricesNoneWithoutWeight) {
  testing::HttpServer server([](const testing::HttpRequest&) {
    return testing::Text(200, R"({"result":"success","base_code":"JPY","rates":{"SGD":0.009,"MYR":0.03,"THB":0.24}})");
  });
  TempDir dir;
  std::string fees = dir.Write("fees.yaml",
                               "countries:\n"
                               "  SG: {currency: SGD, commission_rate: 0, transaction_fee_rate: 0,\n"
                               "       sls_shipping: [{max_g: 500, rate: 2.5}, {max_g: 2000, rate: 6.5}]}\n");
  PricingOptions o = Options("rebate");
  o.RunDir = dir.Path("out/20240501000000");
  o.ExchangeRateAPIURL = server.url();
  model::Product heavy = Item(2000, 2001);
  heavy.ASIN = "B0HEAVY001";
  std::ostringstream warn;
  auto results = CalculateLocal({Item(2000, 2000), heavy, Item(1000, 0), Item(0, 300)}, fees, o, warn);
  EXPECT_EQ(
      warn.str(),
      "  warning: heavier than the last SLS tier of SG (2000 g), priced with that tier's fee: B0HEAVY001 (2001 g)\n");
  // Without its weight (or its cost) a product was priced at the first tier: it gets no price.
  EXPECT_GT(results[0].PriceFor("SG"), 0);
  EXPECT_GT(results[1].PriceFor("SG"), 0);
  EXPECT_EQ(results[2].PriceFor("SG"), 0);
  EXPECT_EQ(results[3].PriceFor("SG"), 0);
}

// -p 85 gave Singapore no price, stored 0 and ended "Done!" with status 0: a profit that leaves
// no room for a market's fees is refused before anything is priced.
TEST(LocalEngine, ProfitLeavingNoRoomForFeesIsRefusedNamingEachMarketsHighest) {
  FeeConfig fees;
  fees.Countries["SG"].CommissionRate = 0.17;
  fees.Countries["MY"].CommissionRate = 0.175;
  fees.Countries["TH"].CommissionRate = 0.6;
  fees.Countries["TH"].TransactionFeeRate = 0.45;
  fees.Countries["ZZ"].CommissionRate = 0.9;  // no market of ours: never priced
  struct Case {
    int64_t profit;
    const char* want;
  } cases[] = {
      {85,
       "a target profit of 85% leaves no room for the fees of SG at most 82%, MY at most 82%, TH (its fees alone take "
       "105%): lower -p or target_profit_rate"},
      {83,
       "a target profit of 83% leaves no room for the fees of SG at most 82%, MY at most 82%, TH (its fees alone take "
       "105%): lower -p or target_profit_rate"},
  };
  for (const auto& c : cases) {
    try {
      CheckProfitLeavesRoom(fees, c.profit);
      ADD_FAILURE() << "no error for " << c.profit;
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), c.want);
    }
  }
  fees.Countries.erase("TH");
  EXPECT_NO_THROW(CheckProfitLeavesRoom(fees, 82));
}

TEST(PricingInputs, MissingFiguresAreListedOncePerKind) {
  std::vector<model::Product> products;
  for (int i = 1; i <= 12; ++i) {
    model::Product p = Item(1000, 0);
    p.ASIN = fmt::format("B{:02d}", i);
    products.push_back(p);
  }
  products[0].WeightG = 100;
  products[1].AmazonPriceJPY = 0;
  std::ostringstream out;
  WarnMissingFigures(products, out);
  EXPECT_EQ(out.str(),
            "  warning: not priced, no weight in the CSV or on the product page (give weight_g, or run images to read "
            "it): B02, B03, B04, B05, B06, B07, B08, B09, B10, B11 and 1 more\n"
            "  warning: not priced, no Amazon price (0 yen or less): B02\n");
  std::ostringstream none;
  WarnMissingFigures({Item(1000, 100)}, none);
  EXPECT_EQ(none.str(), "");
}

}  // namespace
}  // namespace marbek::price
