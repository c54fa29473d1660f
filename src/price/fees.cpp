#include "price/fees.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

#include <fmt/ranges.h>

#include "util/error.h"
#include "util/files.h"
#include "util/suggest.h"
#include "util/text.h"
#include "util/yaml.h"

namespace marbek::price {

namespace {

[[noreturn]] void TypeError(const YAML::Node& node, const std::string& key, const char* want) {
  util::YamlTypeError(node, key, want);
}

// A node that is absent or written empty leaves its field at zero.
bool Absent(const YAML::Node& n) { return !n || n.IsNull(); }

[[noreturn]] void DecimalCommaError(int line, const std::string& key, std::string_view whole, std::string_view part) {
  throw Error(fmt::format("line {}: {} is written {},{} with a decimal comma: write {}.{}", line, key, whole, part,
                          whole, part));
}

bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

// Plain decimal numbers only: a rate of ".nan" or ".inf" would turn every price into garbage.
double AsNumber(const YAML::Node& n, const std::string& key) {
  if (!n.IsScalar()) TypeError(n, key, "a number");
  std::string_view s = util::TrimSpace(n.Scalar());
  // "3,4" as a European keyboard writes 3.4 must not be misread.
  if (auto comma = s.find(',');
      comma != std::string_view::npos && AllDigits(s.substr(0, comma)) && AllDigits(s.substr(comma + 1))) {
    DecimalCommaError(n.Mark().line + 1, key, s.substr(0, comma), s.substr(comma + 1));
  }
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) {
    TypeError(n, key, "a number");
  }
  return v;
}

void ReadNumber(const YAML::Node& map, const char* name, const std::string& where, double* field) {
  YAML::Node n = map[name];
  if (!Absent(n)) *field = AsNumber(n, where + "." + name);
}

void ReadText(const YAML::Node& map, const char* name, const std::string& where, std::string* field) {
  YAML::Node n = map[name];
  if (Absent(n)) return;
  if (!n.IsScalar()) TypeError(n, where + "." + name, "text");
  *field = n.Scalar();
}

// Keys a seller mistypes read as absent, which leaves a fee at zero and the price too low: a
// key one slip away from a known key that the mapping lacks is an error naming both; any other
// unknown key is a warning naming the nearest known one.
class Warnings {
 public:
  explicit Warnings(std::vector<std::string>* out) : out_(out) {}

  void UnknownKeys(const YAML::Node& map, const std::vector<std::string>& known, const std::string& where) {
    RefuseDecimalCommaInFlow(map, where);
    for (const auto& k : util::UnknownKeys(map, known)) {
      if (!k.nearest.empty() && !map[k.nearest]) {
        throw Error(fmt::format("line {}: {} has no {}: {}", map[k.key].Mark().line + 1, where, k.nearest,
                                util::UnknownKeyText("key", k)));
      }
      Add(util::UnknownKeyText("key", k, where));
    }
  }
  void Add(std::string text) {
    if (out_ != nullptr) out_->push_back("fee file: " + std::move(text));
  }

 private:
  // In a flow mapping "{max_g: 500, rate: 3,4}" the comma ends the rate: it reads as rate 3 and
  // an empty key 4.
  static void RefuseDecimalCommaInFlow(const YAML::Node& map, const std::string& where) {
    std::string key, value;  // the entry before, when its value is a whole number
    for (const auto& kv : map) {
      bool stray = kv.first.IsScalar() && AllDigits(kv.first.Scalar()) && kv.second.IsNull();
      if (stray && !value.empty())
        DecimalCommaError(kv.first.Mark().line + 1, where + "." + key, value, kv.first.Scalar());
      bool whole = kv.first.IsScalar() && kv.second.IsScalar() && AllDigits(util::TrimSpace(kv.second.Scalar()));
      key = whole ? kv.first.Scalar() : "";
      value = whole ? std::string(util::TrimSpace(kv.second.Scalar())) : "";
    }
  }

  std::vector<std::string>* out_;
};

// The list under `name`, each entry a mapping checked against `known` and handed to `read`.
template <typename T, typename Read>
void ReadList(const YAML::Node& map, const char* name, const std::string& where, const std::vector<std::string>& known,
              Warnings& warnings, std::vector<T>* out, Read read) {
  YAML::Node list = map[name];
  if (Absent(list)) return;
  std::string key = where + "." + name;
  if (!list.IsSequence()) TypeError(list, key, "a list");
  for (const auto& item : list) {
    T entry;
    if (!Absent(item)) {
      if (!item.IsMap()) TypeError(item, key, "a mapping");
      warnings.UnknownKeys(item, known, fmt::format("{} entry {}", key, out->size() + 1));
      read(item, key, &entry);
    }
    out->push_back(std::move(entry));
  }
}

void ReadFeeRate(const YAML::Node& n, const std::string& key, FeeRate* f) {
  ReadText(n, "name", key, &f->Name);
  ReadNumber(n, "rate", key, &f->Rate);
  ReadNumber(n, "cap", key, &f->Cap);
}

void ReadInteger(const YAML::Node& map, const char* name, const std::string& where, int64_t* field) {
  YAML::Node n = map[name];
  if (Absent(n)) return;
  auto v = n.IsScalar() ? util::ParseInt(util::TrimSpace(n.Scalar())) : std::nullopt;
  if (!v) TypeError(n, where + "." + name, "an integer");
  *field = *v;
}

void ReadTier(const YAML::Node& n, const std::string& key, ShippingTier* t) {
  ReadInteger(n, "max_g", key, &t->MaxG);
  ReadNumber(n, "rate", key, &t->Rate);
}

// Tiers are taken by weight whatever order the file lists them in (a file written largest
// first priced every parcel at the largest tier); two tiers with one bound cannot both hold.
void OrderTiers(const YAML::Node& list, const std::string& key, std::vector<ShippingTier>* tiers) {
  for (size_t i = 0; i < tiers->size(); ++i) {
    int line = list[i].Mark().line + 1;
    if ((*tiers)[i].MaxG <= 0) {
      throw Error(
          fmt::format("line {}: {} entry {} needs max_g, the heaviest parcel in grams it takes", line, key, i + 1));
    }
    for (size_t j = 0; j < i; ++j) {
      if ((*tiers)[j].MaxG == (*tiers)[i].MaxG) {
        throw Error(
            fmt::format("line {}: {} entries {} and {} both end at max_g {}: each tier needs a bound of its own", line,
                        key, j + 1, i + 1, (*tiers)[i].MaxG));
      }
    }
  }
  std::stable_sort(tiers->begin(), tiers->end(), [](const auto& a, const auto& b) { return a.MaxG < b.MaxG; });
}

void ReadFlag(const YAML::Node& map, const char* name, const std::string& where, bool* field) {
  YAML::Node n = map[name];
  if (Absent(n)) return;
  std::string v = n.IsScalar() ? util::AsciiLower(util::TrimSpace(n.Scalar())) : "";
  if (v != "true" && v != "false" && v != "yes" && v != "no") TypeError(n, where + "." + name, "true or false");
  *field = v == "true" || v == "yes";
}

void ReadRules(const YAML::Node& n, const std::string& key, ListingRules* r) {
  ReadInteger(n, "title_min_chars", key, &r->TitleMinChars);
  ReadInteger(n, "title_max_chars", key, &r->TitleMaxChars);
  ReadInteger(n, "description_min_chars", key, &r->DescriptionMinChars);
  ReadInteger(n, "description_max_chars", key, &r->DescriptionMaxChars);
  ReadNumber(n, "price_min", key, &r->PriceMin);
  ReadNumber(n, "price_max", key, &r->PriceMax);
  ReadInteger(n, "images_max", key, &r->ImagesMax);
  ReadInteger(n, "image_min_px", key, &r->ImageMinPx);
  ReadInteger(n, "image_max_bytes", key, &r->ImageMaxBytes);
  ReadInteger(n, "weight_max_g", key, &r->WeightMaxG);
  ReadFlag(n, "gtin_required", key, &r->GTINRequired);
}

CountryFees ReadCountry(const YAML::Node& n, const std::string& key, Warnings& warnings) {
  CountryFees f;
  if (Absent(n)) return f;
  if (!n.IsMap()) TypeError(n, key, "a mapping of fees");
  warnings.UnknownKeys(
      n,
      {"currency", "commission_rate", "transaction_fee_rate", "other_fee_rates", "per_order_fee", "rebate_amount",
       "sls_shipping", "title_min_chars", "title_max_chars", "description_min_chars", "description_max_chars",
       "price_min", "price_max", "images_max", "image_min_px", "image_max_bytes", "weight_max_g", "gtin_required"},
      key);
  ReadText(n, "currency", key, &f.Currency);
  ReadNumber(n, "commission_rate", key, &f.CommissionRate);
  ReadNumber(n, "transaction_fee_rate", key, &f.TransactionFeeRate);
  ReadList(n, "other_fee_rates", key, {"name", "rate", "cap"}, warnings, &f.OtherFeeRates, ReadFeeRate);
  ReadNumber(n, "per_order_fee", key, &f.PerOrderFee);
  ReadNumber(n, "rebate_amount", key, &f.RebateAmount);
  ReadList(n, "sls_shipping", key, {"max_g", "rate"}, warnings, &f.SLSShipping, ReadTier);
  OrderTiers(n["sls_shipping"], key + ".sls_shipping", &f.SLSShipping);
  ReadRules(n, key, &f.Rules);
  for (const char* name : kPricingKeys) {
    bool none = std::string_view(name) == "sls_shipping" ? f.SLSShipping.empty() : Absent(n[name]);
    if (none) f.Missing.push_back(name);
  }
  return f;
}

// The market code as the engine looks it up: "Tw" and "sg" are TW and SG, with a warning, and
// a code that no market has is pointed out, as its fees would never be used.
std::string MarketCode(const YAML::Node& key, Warnings& warnings) {
  if (!key.IsScalar()) TypeError(key, "countries", "a market code");
  const std::string& written = key.Scalar();
  std::string code = written;
  for (char& c : code) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::vector<std::string> markets(kMarkets.begin(), kMarkets.end());
  bool known = std::find(markets.begin(), markets.end(), code) != markets.end();
  if (!known) {
    util::UnknownKey unknown{written, util::ClosestMatch(written, markets)};
    if (unknown.nearest.empty()) {
      warnings.Add(fmt::format("market '{}' in countries is never priced (the markets are {})", written,
                               fmt::join(markets, ", ")));
    } else {
      warnings.Add(util::UnknownKeyText("market", unknown, "countries"));
    }
    return written;
  }
  if (code != written) warnings.Add(fmt::format("market '{}' in countries read as {}", written, code));
  return code;
}

FeeConfig Parse(const std::string& text, Warnings& warnings) {
  YAML::Node root = util::LoadYaml(text);
  FeeConfig cfg;
  if (Absent(root)) return cfg;
  if (!root.IsMap()) TypeError(root, "the fee file", "a mapping with a countries key");
  // Top-level keys often only hold anchors that markets merge ("shopee: &shopee"): only a
  // slip on countries itself is worth a word.
  for (const auto& k : util::UnknownKeys(root, {"countries"})) {
    if (!k.nearest.empty()) warnings.Add(util::UnknownKeyText("key", k));
  }
  YAML::Node countries = root["countries"];
  if (Absent(countries)) return cfg;
  if (!countries.IsMap()) TypeError(countries, "countries", "a mapping of market codes");
  std::map<std::string, int> first_line;
  for (const auto& kv : countries) {
    std::string code = MarketCode(kv.first, warnings);
    int line = kv.first.Mark().line + 1;
    auto [it, fresh] = first_line.emplace(code, line);
    if (!fresh) {
      throw Error(fmt::format("line {}: duplicate market '{}' ({} first on line {})", line, kv.first.Scalar(), code,
                              it->second));
    }
    cfg.Countries[code] = ReadCountry(kv.second, "countries." + code, warnings);
  }
  return cfg;
}

}  // namespace

double CountryFees::TotalFeeRate() const {
  double total = CommissionRate + TransactionFeeRate;
  for (const auto& f : OtherFeeRates) total += f.Rate;
  return total;
}

double CountryFees::LookupSLSRate(int64_t weight_g) const {
  if (SLSShipping.empty()) return 0;
  // The lightest tier that holds the weight, else the heaviest tier, in whatever order.
  const ShippingTier* fit = nullptr;
  const ShippingTier* heaviest = &SLSShipping.front();
  for (const auto& tier : SLSShipping) {
    if (tier.MaxG >= weight_g && (fit == nullptr || tier.MaxG < fit->MaxG)) fit = &tier;
    if (tier.MaxG > heaviest->MaxG) heaviest = &tier;
  }
  return (fit != nullptr ? fit : heaviest)->Rate;
}

void RequirePricingKeys(const FeeConfig& fees) {
  for (const char* market : kMarkets) {
    auto it = fees.Countries.find(market);
    if (it == fees.Countries.end() || it->second.Missing.empty()) continue;
    throw Error(fmt::format(
        "countries.{} has no {}: a market that is priced needs currency, commission_rate, transaction_fee_rate and "
        "sls_shipping (write 0 for a fee it does not charge)",
        market, it->second.Missing.front()));
  }
}

FeeConfig LoadFeeConfig(const std::string& path, std::vector<std::string>* warnings) {
  std::string text;
  try {
    text = util::ReadFile(path);
  } catch (const std::exception& e) {
    throw Wrap(fmt::format("reading fee config {}", util::ShownPath(path)), e);
  }
  FeeConfig cfg;
  std::vector<std::string> found;
  try {
    Warnings collect(&found);
    cfg = Parse(text, collect);
  } catch (const std::exception& e) {
    throw Wrap("parsing fee config", e);
  }
  if (cfg.Countries.empty()) throw Error("fee config has no countries defined");
  if (warnings != nullptr) warnings->insert(warnings->end(), found.begin(), found.end());
  return cfg;
}

}  // namespace marbek::price
