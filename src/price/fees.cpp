#include "price/fees.h"

#include <yaml-cpp/yaml.h>

#include <charconv>
#include <cmath>

#include "util/error.h"
#include "util/files.h"
#include "util/text.h"
#include "util/yaml.h"

namespace marbek::price {

namespace {

[[noreturn]] void TypeError(const YAML::Node& node, const std::string& key, const char* want) {
  util::YamlTypeError(node, key, want);
}

// A node that is absent or written empty leaves its field at zero.
bool Absent(const YAML::Node& n) { return !n || n.IsNull(); }

// Plain decimal numbers only: a rate of ".nan" or ".inf" would turn every price into garbage.
double AsNumber(const YAML::Node& n, const std::string& key) {
  if (!n.IsScalar()) TypeError(n, key, "a number");
  std::string_view s = util::TrimSpace(n.Scalar());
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

// The list under `name`, each entry a mapping handed to `read`.
template <typename T, typename Read>
void ReadList(const YAML::Node& map, const char* name, const std::string& where, std::vector<T>* out, Read read) {
  YAML::Node list = map[name];
  if (Absent(list)) return;
  std::string key = where + "." + name;
  if (!list.IsSequence()) TypeError(list, key, "a list");
  for (const auto& item : list) {
    T entry;
    if (!Absent(item)) {
      if (!item.IsMap()) TypeError(item, key, "a mapping");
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

CountryFees ReadCountry(const YAML::Node& n, const std::string& key) {
  CountryFees f;
  if (Absent(n)) return f;
  if (!n.IsMap()) TypeError(n, key, "a mapping of fees");
  ReadText(n, "currency", key, &f.Currency);
  ReadNumber(n, "commission_rate", key, &f.CommissionRate);
  ReadNumber(n, "transaction_fee_rate", key, &f.TransactionFeeRate);
  ReadList(n, "other_fee_rates", key, &f.OtherFeeRates, ReadFeeRate);
  ReadNumber(n, "per_order_fee", key, &f.PerOrderFee);
  ReadNumber(n, "rebate_amount", key, &f.RebateAmount);
  ReadList(n, "sls_shipping", key, &f.SLSShipping, ReadTier);
  ReadInteger(n, "title_max_chars", key, &f.TitleMaxChars);
  return f;
}

FeeConfig Parse(const std::string& text) {
  YAML::Node root = util::LoadYaml(text);
  FeeConfig cfg;
  if (Absent(root)) return cfg;
  if (!root.IsMap()) TypeError(root, "the fee file", "a mapping with a countries key");
  YAML::Node countries = root["countries"];
  if (Absent(countries)) return cfg;
  if (!countries.IsMap()) TypeError(countries, "countries", "a mapping of market codes");
  for (const auto& kv : countries) {
    if (!kv.first.IsScalar()) TypeError(kv.first, "countries", "a market code");
    std::string code = kv.first.Scalar();
    cfg.Countries[code] = ReadCountry(kv.second, "countries." + code);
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
  for (const auto& tier : SLSShipping) {
    if (tier.MaxG >= weight_g) return tier.Rate;
  }
  return SLSShipping.back().Rate;
}

FeeConfig LoadFeeConfig(const std::string& path) {
  std::string text;
  try {
    text = util::ReadFile(path);
  } catch (const std::exception& e) {
    throw Wrap(fmt::format("reading fee config {}", path), e);
  }
  FeeConfig cfg;
  try {
    cfg = Parse(text);
  } catch (const std::exception& e) {
    throw Wrap("parsing fee config", e);
  }
  if (cfg.Countries.empty()) throw Error("fee config has no countries defined");
  return cfg;
}

}  // namespace marbek::price
