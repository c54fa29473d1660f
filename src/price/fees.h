#pragma once
// The fee file: what Shopee charges in each market, maintained by the seller in YAML.
// All amounts are in the market's own currency; all rates are fractions of the selling price.

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace marbek::price {

// A two-letter Shopee market code such as "SG".
using CountryCode = std::string;

// The markets priced. Every loop over markets, pricing and the table alike, follows this order.
inline constexpr std::array<const char*, 7> kMarkets = {"SG", "TW", "MY", "TH", "PH", "VN", "BR"};

struct FeeRate {
  std::string Name;  // a label for the seller, never used in any computation
  double Rate = 0;
  double Cap = 0;  // largest fee per order; 0 or less means no cap
};

struct ShippingTier {
  int64_t MaxG = 0;  // inclusive upper weight bound in grams
  double Rate = 0;
};

// What a market's listing form refuses, as the seller copies it from Shopee's templates and
// limits. Each bound is checked only when set: 0 (or a key left out) checks nothing.
struct ListingRules {
  int64_t TitleMinChars = 0;  // characters are code points, as Shopee counts them
  int64_t TitleMaxChars = 0;
  int64_t DescriptionMinChars = 0;
  int64_t DescriptionMaxChars = 0;
  double PriceMin = 0;  // in the market's currency
  double PriceMax = 0;
  int64_t ImagesMax = 0;   // the cover included
  int64_t ImageMinPx = 0;  // the shorter side of each image
  int64_t ImageMaxBytes = 0;
  int64_t WeightMaxG = 0;
  bool GTINRequired = false;
};

struct CountryFees {
  std::string Currency;
  double CommissionRate = 0;
  double TransactionFeeRate = 0;
  std::vector<FeeRate> OtherFeeRates;
  double PerOrderFee = 0;
  double RebateAmount = 0;
  std::vector<ShippingTier> SLSShipping;
  ListingRules Rules;
  // The keys of kPricingKeys that the market's entry leaves out (sls_shipping also when it
  // lists no tier), in that order.
  std::vector<std::string> Missing;

  // Commission + transaction fee + every further rate, in that order; caps play no part.
  double TotalFeeRate() const;
  // The fee of the lightest tier whose bound holds the weight, else the heaviest tier's fee;
  // 0 without tiers. The loader keeps the tiers in weight order.
  double LookupSLSRate(int64_t weight_g) const;
};

struct FeeConfig {
  std::map<CountryCode, CountryFees> Countries;
};

// What a market needs before it can be priced: a fee left out would read as 0 and price every
// product too low. A fee the market does not charge is written 0.
inline constexpr std::array<const char*, 4> kPricingKeys = {"currency", "commission_rate", "transaction_fee_rate",
                                                            "sls_shipping"};

// Throws for the first market (in kMarkets order) that lacks a key of kPricingKeys:
// "countries.SG has no transaction_fee_rate: a market that is priced needs currency,
// commission_rate, transaction_fee_rate and sls_shipping (write 0 for a fee it does not
// charge)". A key one slip away from a missing one is refused when the file is read.
void RequirePricingKeys(const FeeConfig& fees);

// Throws "reading fee config <path>: ...", "parsing fee config: ..." or
// "fee config has no countries defined". Parsing fails on a key mistyped where the mapping lacks
// the key it was meant as ("line 4: countries.SG has no commission_rate: unknown key
// 'commision_rate' (did you mean commission_rate?)"), a number with a decimal comma ("line 9:
// countries.SG.sls_shipping entry 1.rate is written 3,4 with a decimal comma: write 3.4"), a tier
// without max_g and two tiers with the same max_g. Tiers are sorted by max_g. What is read but probably mistyped goes
// to `warnings` when given: keys the file does not use ("fee file: unknown key 'comission_rate' in countries.SG (did
// you mean commission_rate?)"), market codes in lower case (read in upper case) and markets that are never priced.
FeeConfig LoadFeeConfig(const std::string& path, std::vector<std::string>* warnings = nullptr);

}  // namespace marbek::price
