#pragma once
// The local pricing engine: a selling price for each Shopee market from the fee file and the
// exchange rates, such that after Shopee's fees and shipping the seller keeps the cost plus
// the target profit as a share of the selling price.

#include <array>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "model/model.h"
#include "price/exchange.h"
#include "price/fees.h"
#include "store/store.h"

namespace marbek::price {

struct PricingOptions {
  int64_t TargetProfitRate = 0;  // percent
  int64_t DomesticShipping = 0;  // yen
  std::string ShippingType;      // only "rebate" counts as rebate shipping
  std::string RunDir;            // home of the rates cache
  std::string ExchangeRateAPIURL = kDefaultExchangeRateAPIURL;
};

struct LocalCountryPrice {
  CountryCode Country;
  std::string Currency;
  double Price = 0;      // in the market's currency, rounded up; 0: no price
  double PriceJPY = 0;   // the rounded price in yen, a whole number
  double Rate = 0;       // units of the currency worth one yen, as used; 0: none
  std::string RateDate;  // when the rates used were fetched (RFC 3339), empty when unknown
};

struct LocalPriceResult {
  std::string ASIN;
  std::vector<LocalCountryPrice> Prices;  // markets of the fee file, in market order

  // The first entry's price for the market, 0 when there is none.
  double PriceFor(const CountryCode& country) const;
  double ShopeePriceSGD() const;
  model::PriceResult ToPriceResult() const;
};

// The record of prices_local.json: the ASIN and every market's price, currency, rate and
// rate date.
store::Json ToJson(const LocalPriceResult& r);
// Reads such a record back; a market entry that is not an object is passed over and a price that
// is not a number reads as 0. Throws "a price entry is not an object".
void FromJson(const store::Json& j, LocalPriceResult* r);

// prices_local.json, the list of those records (store/kinds.h has the other kinds).
inline constexpr store::Kind<LocalPriceResult> kLocalPrices{"prices_local"};

// Throws when the target profit (in percent) and a market's fees reach 100 % of the price, as
// no price meets that target: "a target profit of 85% leaves no room for the fees of SG at
// most 82%, TW at most 84%: lower -p or target_profit_rate".
void CheckProfitLeavesRoom(const FeeConfig& fees, int64_t profit_percent);

// Loads the fee file and the rates once, then prices every product for every market of the
// fee file. Throws "loading fee config: ...", the error of CheckProfitLeavesRoom or "getting
// exchange rates: ...". Reported on `warn`: a fallback to cached rates and per market the
// products heavier than its last shipping tier.
std::vector<LocalPriceResult> CalculateLocal(const std::vector<model::Product>& products, const std::string& fees_path,
                                             const PricingOptions& options, std::ostream& warn);

// One market's price; never fails. A product without a weight or an Amazon price (0 or less),
// a market whose currency has no usable rate, whose fees and target profit reach 100 % of the
// price, or whose arithmetic gives no finite number (a rate so small that its inverse
// overflows), gets 0 as its price and yen amount.
LocalCountryPrice calcCountryPrice(const CountryCode& country, const CountryFees& fees, const ExchangeRates& rates,
                                   const model::Product& product, const PricingOptions& options);

// Rounds up: whole units for TWD, THB and PHP, thousands for VND, tenths for SGD, MYR and
// BRL, hundredths for any other code.
double roundPrice(double price, const std::string& currency);

}  // namespace marbek::price
