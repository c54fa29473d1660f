/*
 * Supplies the yen exchange rates that pricing uses, from the network when possible and from a
 * cache file otherwise. GetExchangeRates drives the rest: a fetched answer is checked, stamped
 * with the local time and saved, and a failed fetch leads to the run's own cache and then those of
 * its sibling runs. The service's answer and the cache file pass through the same strict JSON
 * readers, so a malformed one is refused whole rather than read in part. Whether a single rate is
 * usable is decided later, at conversion. The time functions at the end write and check the fetch
 * stamp kept in the cache.
 */
#include "price/exchange.h"

#include <re2/re2.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <ostream>
#include <vector>

#include "net/http.h"
#include "store/json.h"
#include "util/clock.h"
#include "util/error.h"
#include "util/files.h"
#include "util/platform.h"
#include "util/run_dir.h"
#include "util/text.h"

namespace marbek::price {

namespace {

using store::Json;

// The real answer is a few kilobytes; anything this large is not an answer of the service.
constexpr size_t kMaxAnswerBytes = 1u << 20;

[[noreturn]] void TypeError(const std::string& key, const char* want, const Json& got) {
  throw Error(fmt::format("json: cannot read {} value into field \"{}\" of type {}", got.type_name(), key, want));
}

// A member that is absent or null leaves the field empty.
const Json* Member(const Json& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() || it->is_null() ? nullptr : &*it;
}

std::string TextMember(const Json& obj, const char* key) {
  const Json* v = Member(obj, key);
  if (v == nullptr) return "";
  if (!v->is_string()) TypeError(key, "string", *v);
  return v->get<std::string>();
}

// One entry that is not a number, null included, rejects the whole table. Zero and negative
// numbers pass here and are sorted out by JPYTo. Without a "rates" member the table is empty, so
// every currency counts as absent.
std::map<std::string, double> RatesMember(const Json& obj) {
  std::map<std::string, double> rates;
  const Json* v = Member(obj, "rates");
  if (v == nullptr) return rates;
  if (!v->is_object()) TypeError("rates", "object", *v);
  for (auto it = v->begin(); it != v->end(); ++it) {
    if (!it->is_number()) TypeError("rates." + it.key(), "number", *it);
    rates[it.key()] = it->get<double>();
  }
  return rates;
}

Json ParseObject(const std::string& text) {
  Json j = store::ParseJSON(text);
  if (!j.is_object()) throw Error(fmt::format("json: cannot read {} into a record", j.type_name()));
  return j;
}

std::string CachePath(const std::string& dir) { return util::JoinPath(dir, kRatesCacheFile); }

// The sibling run directories that hold a cache file, the newest first.
std::vector<std::string> SiblingCaches(const std::string& dir) {
  // The comparison below is on path text, so this must be spelled the way RunDirsNewestFirst
  // spells its entries. The own directory is left out because GetExchangeRates already tries it
  // first.
  std::string own = util::JoinPath(dir, ".");
  std::vector<std::string> paths;
  for (auto& sub : util::RunDirsNewestFirst(util::DirName(dir))) {
    if (sub != own && util::Exists(CachePath(sub))) paths.push_back(std::move(sub));
  }
  return paths;
}

bool InRange(int v, int lo, int hi) { return v >= lo && v <= hi; }

// The month must be 1 to 12, as it indexes the table. February has 29 days in 2024 and 2000 but 28
// in 1900.
int DaysIn(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

// A rate of 0, a negative rate or one that is not finite cannot convert anything: such a
// currency is treated as absent, so its market is shown without a price.
double ExchangeRates::JPYTo(const std::string& code) const {
  auto it = Rates.find(code);
  // Written as !(rate > 0) so that NaN, which fails every comparison, is refused too; isfinite
  // then stops infinity.
  if (it == Rates.end() || !(it->second > 0) || !std::isfinite(it->second)) return 0;
  return it->second;
}

double ExchangeRates::ToJPY(const std::string& code) const {
  double rate = JPYTo(code);
  // A rate of 0.008 gives 125 yen per unit. A tiny rate such as 1e-310 overflows to infinity here,
  // so callers must check the result, as calcCountryPrice does.
  return rate == 0 ? 0 : 1 / rate;
}

ExchangeRates FetchExchangeRates(const std::string& api_url, std::chrono::milliseconds limit, std::string* date) {
  std::string base = api_url;
  while (util::EndsWith(base, "/")) base.pop_back();
  net::Request req;
  req.url = base + "/v6/latest/JPY";
  req.timeout = limit;
  req.max_body_bytes = kMaxAnswerBytes;
  net::Response resp;
  try {
    resp = net::Send(req);
  } catch (const std::exception& e) {
    throw Wrap("fetching exchange rates", e);
  }
  // Set before the status and body are checked, so the caller has the date even when the answer is
  // then refused.
  if (date != nullptr) *date = resp.Header("date");
  if (resp.status != 200) throw Error(fmt::format("exchange rate API returned status {}", resp.status));
  ExchangeRates rates;
  std::string result;
  try {
    Json answer = ParseObject(resp.body);
    result = TextMember(answer, "result");
    rates.BaseCode = TextMember(answer, "base_code");
    rates.Rates = RatesMember(answer);
  } catch (const std::exception& e) {
    throw Wrap("decoding exchange rate response", e);
  }
  // An error answer sent with status 200 and no rates still decodes, to an empty table, and is
  // stopped here.
  if (result != "success") throw Error(fmt::format("exchange rate API returned result: {}", result));
  rates.FetchedAt = LocalRFC3339(util::SystemClock().Now());
  return rates;
}

std::string EncodeRates(const ExchangeRates& rates) {
  Json table = Json::object();
  for (const auto& [code, rate] : rates.Rates) table[code] = rate;  // std::map: byte order
  Json j = Json::object();
  j["base_code"] = rates.BaseCode;
  j["rates"] = std::move(table);
  j["fetched_at"] = rates.FetchedAt;
  return store::EncodeJSON(j);
}

ExchangeRates DecodeRates(const std::string& text) {
  Json j = ParseObject(text);
  ExchangeRates rates;
  rates.BaseCode = TextMember(j, "base_code");
  rates.Rates = RatesMember(j);
  rates.FetchedAt = TextMember(j, "fetched_at");
  // An absent or null time is accepted and later reported as unknown, but one that is present must
  // have the right form or the whole cache is refused.
  if (Member(j, "fetched_at") != nullptr && !IsRFC3339(rates.FetchedAt)) {
    throw Error(fmt::format("fetched_at {} is not an RFC 3339 time", rates.FetchedAt));
  }
  return rates;
}

ExchangeRates LoadCachedRates(const std::string& dir) {
  std::string text;
  try {
    text = util::ReadFile(CachePath(dir));
  } catch (const std::exception& e) {
    throw Wrap("reading cache", e);
  }
  try {
    return DecodeRates(text);
  } catch (const std::exception& e) {
    throw Wrap("parsing cache", e);
  }
}

void SaveCachedRates(const std::string& dir, const ExchangeRates& rates) {
  util::MakeDirs(dir, 0755);
  util::WriteFile(CachePath(dir), EncodeRates(rates), 0644);
}

ExchangeRates GetExchangeRates(const std::string& dir, const std::string& api_url, std::ostream& warn) {
  std::string api_error;
  try {
    ExchangeRates fresh = FetchExchangeRates(api_url);
    // A separate try, because a failed save reaching the outer catch would discard good rates and
    // fall back to older ones.
    try {
      SaveCachedRates(dir, fresh);
    } catch (const std::exception&) {
      // A cache that cannot be written only costs the next offline run its fallback.
    }
    return fresh;
  } catch (const std::exception& e) {
    api_error = e.what();
  }
  // Every invocation has a fresh run directory, so the cache of an earlier run is usually
  // the one that exists: after this run's own, the siblings are tried newest first.
  std::vector<std::string> dirs{dir};
  for (auto& sibling : SiblingCaches(dir)) dirs.push_back(std::move(sibling));
  std::string cache_error;
  // The first cache that decodes wins, whatever its age; the warning shows its fetch time.
  for (size_t i = 0; i < dirs.size(); ++i) {
    const std::string& candidate = dirs[i];
    try {
      ExchangeRates cached = LoadCachedRates(candidate);
      warn << fmt::format("  warning: {}\n  warning: using cached exchange rates from {} (fetched at {})\n", api_error,
                          CachePath(candidate), cached.FetchedAt.empty() ? "an unknown time" : cached.FetchedAt);
      return cached;
    } catch (const std::exception& e) {
      // The run's own cache is normally missing; the newest sibling's fault says more.
      if (i <= 1) cache_error = e.what();
    }
  }
  throw Error(fmt::format("failed to get exchange rates (API: {}, cache: {})", api_error, cache_error));
}

std::string FormatRFC3339(std::chrono::system_clock::time_point t, long utc_offset_seconds) {
  using namespace std::chrono;
  auto since = duration_cast<nanoseconds>(t.time_since_epoch());
  // floor rounds down, not toward zero, so the nanoseconds stay between 0 and 999999999 even
  // before 1970: -0.5 s becomes -1 s plus 500000000 ns.
  auto secs = floor<seconds>(since);
  long long nanos = (since - secs).count();
  // Adding the offset and then splitting the result as UTC yields the wall-clock time of that
  // offset.
  std::time_t shifted = static_cast<std::time_t>(secs.count() + utc_offset_seconds);
  std::tm tm = util::UtcTime(shifted);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = stamp;
  if (nanos != 0) {
    // Padding to nine digits keeps leading zeros: 5000000 ns becomes "005000000" and then ".005".
    // The value is not 0 here, so a digit always remains.
    std::string frac = fmt::format("{:09d}", nanos);
    frac.erase(frac.find_last_not_of('0') + 1);
    out += "." + frac;
  }
  if (utc_offset_seconds == 0) return out + "Z";
  // 19800 seconds is 330 minutes, written +05:30. The sign comes from the original offset, so
  // -1800 still gives -00:30.
  long off = std::labs(utc_offset_seconds) / 60;
  return out + fmt::format("{}{:02d}:{:02d}", utc_offset_seconds < 0 ? '-' : '+', off / 60, off % 60);
}

std::string LocalRFC3339(std::chrono::system_clock::time_point t) {
  // The offset is looked up for t itself, so daylight saving follows that moment.
  return FormatRFC3339(t, util::UtcOffsetSeconds(std::chrono::system_clock::to_time_t(t)));
}

bool IsRFC3339(const std::string& text) {
  static const RE2 kForm(R"((\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(?:\.\d+)?(?:Z|[+-](\d{2}):(\d{2})))");
  int year, month, day, hour, minute, second;
  std::string off_h, off_m;
  if (!RE2::FullMatch(text, kForm, &year, &month, &day, &hour, &minute, &second, &off_h, &off_m)) return false;
  // The month is checked first, since DaysIn would read outside its table for month 0 or 13.
  if (!InRange(month, 1, 12) || !InRange(day, 1, DaysIn(year, month))) return false;
  if (!InRange(hour, 0, 23) || !InRange(minute, 0, 59) || !InRange(second, 0, 59)) return false;
  // The offset groups stay empty when the text ends in Z.
  if (off_h.empty()) return true;
  return InRange(std::stoi(off_h), 0, 23) && InRange(std::stoi(off_m), 0, 59);
}

}  // namespace marbek::price
