#include "price/engine.h"

#include <algorithm>
#include <cmath>
#include <ostream>

#include <fmt/ranges.h>

#include "price/inputs.h"
#include "util/error.h"

namespace marbek::price {

namespace {

constexpr int kMaxPasses = 10;

// 1 - fees - profit: the share of the price left for the cost. Fees and profit that reach
// 100 % leave nothing, and no price meets that target; a share left only by rounding (fees
// and profit written to add up to exactly 100 %) counts as none.
double CostShare(const CountryFees& fees, double profit) { return 1 - fees.TotalFeeRate() - profit; }
bool LeavesRoom(double share) { return share > 1e-9; }

// Fees plus profit as a percentage of the price, "100" or "102.5".
std::string Percent(double rate) { return fmt::format("{:g}%", rate * 100); }

// The highest whole target profit that leaves a market's fees room, -1 when its fees alone
// take the whole price.
int64_t HighestProfit(const CountryFees& fees) {
  int64_t highest = static_cast<int64_t>(std::ceil((1 - fees.TotalFeeRate()) * 100 - 1e-6)) - 1;
  return std::max<int64_t>(highest, -1);
}

// The fee lookup falls back to the last tier for a weight above every tier; the seller should
// know that such a parcel may cost more than that.
void WarnAboveLastTier(const FeeConfig& fees, const std::vector<model::Product>& products, std::ostream& warn) {
  for (const char* market : kMarkets) {
    auto it = fees.Countries.find(market);
    if (it == fees.Countries.end() || it->second.SLSShipping.empty()) continue;
    const auto& tiers = it->second.SLSShipping;
    std::vector<std::string> heavy;
    for (const auto& product : products) {
      bool above =
          std::all_of(tiers.begin(), tiers.end(), [&](const ShippingTier& t) { return product.WeightG > t.MaxG; });
      if (above) heavy.push_back(fmt::format("{} ({} g)", product.ASIN, product.WeightG));
    }
    if (heavy.empty()) continue;
    warn << fmt::format("  warning: heavier than the last SLS tier of {} ({} g), priced with that tier's fee: {}\n",
                        market, tiers.back().MaxG, ListOf(heavy));
  }
}

bool HasCap(const CountryFees& fees) {
  for (const auto& f : fees.OtherFeeRates) {
    if (f.Cap > 0) return true;
  }
  return false;
}

// A capped fee costs at most its cap, which at price x is the share cap / x.
double EffectiveRate(const CountryFees& fees, double x) {
  double e = fees.TransactionFeeRate + fees.CommissionRate;
  for (const auto& f : fees.OtherFeeRates) {
    if (f.Cap > 0 && x * f.Rate > f.Cap) {
      e += f.Cap / x;
    } else {
      e += f.Rate;
    }
  }
  return e;
}

}  // namespace

void CheckProfitLeavesRoom(const FeeConfig& fees, int64_t profit_percent) {
  const double p = static_cast<double>(profit_percent) / 100;
  std::vector<std::string> markets;
  for (const char* market : kMarkets) {
    auto it = fees.Countries.find(market);
    if (it == fees.Countries.end() || LeavesRoom(CostShare(it->second, p))) continue;
    int64_t highest = HighestProfit(it->second);
    markets.push_back(highest < 0
                          ? fmt::format("{} (its fees alone take {})", market, Percent(it->second.TotalFeeRate()))
                          : fmt::format("{} at most {}%", market, highest));
  }
  if (markets.empty()) return;
  throw Error(fmt::format("a target profit of {}% leaves no room for the fees of {}: lower -p or target_profit_rate",
                          profit_percent, fmt::join(markets, ", ")));
}

double LocalPriceResult::PriceFor(const CountryCode& country) const {
  for (const auto& p : Prices) {
    if (p.Country == country) return p.Price;
  }
  return 0;
}

double LocalPriceResult::ShopeePriceSGD() const { return PriceFor("SG"); }

model::PriceResult LocalPriceResult::ToPriceResult() const { return model::PriceResult{ASIN, ShopeePriceSGD(), ""}; }

store::Json ToJson(const LocalPriceResult& r) {
  store::Json prices = store::Json::array();
  for (const auto& p : r.Prices) {
    prices.push_back({{"country", p.Country},
                      {"currency", p.Currency},
                      {"price", p.Price},
                      {"price_jpy", p.PriceJPY},
                      {"rate", p.Rate},
                      {"rate_date", p.RateDate}});
  }
  return store::Json{{"asin", r.ASIN}, {"prices", std::move(prices)}};
}

void FromJson(const store::Json& j, LocalPriceResult* r) {
  if (!j.is_object()) throw Error("a price entry is not an object");
  auto number = [](const store::Json& p, const char* key) {
    return p.contains(key) && p[key].is_number() ? p[key].get<double>() : 0.0;
  };
  r->ASIN = j.value("asin", "");
  for (const auto& p : j.value("prices", store::Json::array())) {
    if (!p.is_object()) continue;
    r->Prices.push_back({p.value("country", ""), p.value("currency", ""), number(p, "price"), number(p, "price_jpy"),
                         number(p, "rate"), p.value("rate_date", "")});
  }
}

double roundPrice(double price, const std::string& currency) {
  if (currency == "TWD" || currency == "THB" || currency == "PHP") return std::ceil(price);
  if (currency == "VND") return std::ceil(price / 1000) * 1000;
  if (currency == "SGD" || currency == "MYR" || currency == "BRL") return std::ceil(price * 10) / 10;
  return std::ceil(price * 100) / 100;
}

LocalCountryPrice calcCountryPrice(const CountryCode& country, const CountryFees& fees, const ExchangeRates& rates,
                                   const model::Product& product, const PricingOptions& options) {
  const double P = static_cast<double>(product.AmazonPriceJPY);
  const double D = static_cast<double>(options.DomesticShipping);
  const std::string& c = fees.Currency;

  double s = fees.LookupSLSRate(product.WeightG);
  if (options.ShippingType != "rebate") s += fees.RebateAmount;
  const double k = rates.JPYTo(c);
  const double q = rates.ToJPY(c);
  // Without a usable rate the product's cost cannot reach the market's currency; the
  // capped-fee passes would otherwise price it from Shopee's fees alone, far below its cost.
  if (k == 0 || !std::isfinite(q)) return LocalCountryPrice{country, c, 0, 0, 0, rates.FetchedAt};
  // A product without its weight or its cost has no price: shipping or cost would be guessed.
  if (product.WeightG <= 0 || product.AmazonPriceJPY <= 0)
    return LocalCountryPrice{country, c, 0, 0, k, rates.FetchedAt};
  const double T = ((P + D) + s * q) + fees.PerOrderFee * q;
  const double p = static_cast<double>(options.TargetProfitRate) / 100;
  const double divisor = CostShare(fees, p);
  if (!LeavesRoom(divisor)) return LocalCountryPrice{country, c, 0, 0, k, rates.FetchedAt};
  double x = (T / divisor) * k;

  if (HasCap(fees)) {
    for (int pass = 0; pass < kMaxPasses; ++pass) {
      // A capped fee only ever costs less than its rate, so this divisor is at least the
      // first one, which is above 0.
      double d = 1 - EffectiveRate(fees, x) - p;
      double y = (fees.PerOrderFee + ((k * P + k * D) + s)) / d;
      if (std::fabs(y - x) < 0.01) break;  // keep the price from before this pass
      x = y;
    }
  }

  LocalCountryPrice out{country, c, roundPrice(x, c), 0, k, rates.FetchedAt};
  out.PriceJPY = std::round(out.Price * q);
  // Never hand on infinity or NaN as a price: it would be printed and stored as one.
  if (!std::isfinite(out.Price)) {
    out.Price = 0;
    out.PriceJPY = 0;
  } else if (!std::isfinite(out.PriceJPY)) {
    out.PriceJPY = 0;
  }
  return out;
}

std::vector<LocalPriceResult> CalculateLocal(const std::vector<model::Product>& products, const std::string& fees_path,
                                             const PricingOptions& options, std::ostream& warn) {
  FeeConfig fees;
  std::vector<std::string> fee_warnings;
  try {
    fees = LoadFeeConfig(fees_path, &fee_warnings);
  } catch (const std::exception& e) {
    throw Wrap("loading fee config", e);
  }
  for (const auto& w : fee_warnings) warn << "  warning: " << w << "\n";
  try {
    RequirePricingKeys(fees);
  } catch (const std::exception& e) {
    throw Wrap("loading fee config", e);
  }
  CheckProfitLeavesRoom(fees, options.TargetProfitRate);
  ExchangeRates rates;
  try {
    rates = GetExchangeRates(options.RunDir, options.ExchangeRateAPIURL, warn);
  } catch (const std::exception& e) {
    throw Wrap("getting exchange rates", e);
  }
  WarnAboveLastTier(fees, products, warn);
  std::vector<LocalPriceResult> results;
  results.reserve(products.size());
  for (const auto& product : products) {
    LocalPriceResult result{product.ASIN, {}};
    for (const char* market : kMarkets) {
      auto it = fees.Countries.find(market);
      if (it == fees.Countries.end()) continue;
      result.Prices.push_back(calcCountryPrice(market, it->second, rates, product, options));
    }
    results.push_back(std::move(result));
  }
  return results;
}

}  // namespace marbek::price
