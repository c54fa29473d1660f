#pragma once
// Exchange rates with the yen as base: fetched from the rate service, cached beside the run's
// results after every successful fetch, and read back from a cache when the service fails.

#include <chrono>
#include <iosfwd>
#include <map>
#include <string>

namespace marbek::price {

// The service's host; the path /v6/latest/JPY is fixed.
inline constexpr const char* kDefaultExchangeRateAPIURL = "https://open.er-api.com";
inline constexpr const char* kRatesCacheFile = "exchange_rates.json";

struct ExchangeRates {
  std::string BaseCode;
  std::map<std::string, double> Rates;  // units of the currency worth one yen, by code
  std::string FetchedAt;                // RFC 3339 with the local offset; for the seller only

  // Yen to the currency: the table's rate, or 0 when the code is absent. A rate of 0 or
  // less converts nothing and counts as absent.
  double JPYTo(const std::string& code) const;
  // The currency to yen: 1 / rate, or 0 when the code is absent or its rate counts as absent.
  double ToJPY(const std::string& code) const;
};

// GET <api_url>/v6/latest/JPY within `limit`. Throws "fetching exchange rates: ...",
// "exchange rate API returned status N", "decoding exchange rate response: ..." or
// "exchange rate API returned result: X". `date` gets the answer's Date header when given.
ExchangeRates FetchExchangeRates(const std::string& api_url, std::chrono::milliseconds limit = std::chrono::seconds(10),
                                 std::string* date = nullptr);

// Reads <dir>/exchange_rates.json. Throws "reading cache: ..." or "parsing cache: ...".
ExchangeRates LoadCachedRates(const std::string& dir);

// Writes <dir>/exchange_rates.json (0644), creating the directory (0755) when missing.
void SaveCachedRates(const std::string& dir, const ExchangeRates& rates);

// Fresh rates (then cached in `dir`), else the cache of `dir`, else the cache of the newest
// sibling run directory that has one; a fallback is reported on `warn`. Throws
// "failed to get exchange rates (API: ..., cache: ...)" when no source works.
ExchangeRates GetExchangeRates(const std::string& dir, const std::string& api_url, std::ostream& warn);

// The cache file's JSON text: two-space indent, rates sorted by code, no final line feed.
std::string EncodeRates(const ExchangeRates& rates);
ExchangeRates DecodeRates(const std::string& text);

// RFC 3339 with up to nine fractional digits (trailing zeros dropped) and the given offset
// from UTC in seconds, "Z" for 0.
std::string FormatRFC3339(std::chrono::system_clock::time_point t, long utc_offset_seconds);
// The same in the machine's local time zone.
std::string LocalRFC3339(std::chrono::system_clock::time_point t);
bool IsRFC3339(const std::string& text);

}  // namespace marbek::price
