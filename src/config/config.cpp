/*
 * Builds one Config by layering its sources: built-in defaults, then the YAML file, then the
 * environment for the R2 fields. Load runs the order: `.env` first fills R2 variables that are not
 * set, so the later copy from the environment picks up both kinds. Category tables come from a
 * JSON file near the configuration file and stay unset when none parses. Wrong types throw, while
 * doubtful settings only add warnings to the LoadReport. The lookups at the Config end read the
 * finished map and tables and change nothing.
 */
#include "config/config.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <variant>

#include "util/encoding.h"
#include "util/error.h"
#include "util/files.h"
#include "util/os.h"
#include "util/platform.h"
#include "util/text.h"
#include "util/yaml.h"

namespace marbek::config {

namespace {

std::string Env(const char* name) { return util::os::EnvVar(name); }

// Callers use the node as the wanted type right after their check, so this must not return.
[[noreturn]] void TypeError(const YAML::Node& node, const std::string& key, const char* want) {
  util::YamlTypeError(node, key, want);
}

// An absent key or an explicit null leaves the field alone, so its default holds; the overloads
// below follow the same rule.
void Read(const YAML::Node& root, const char* key, std::string* field) {
  // The root is const here: a missing key gives an undefined node and adds nothing to the
  // document.
  YAML::Node n = root[key];
  if (!n || n.IsNull()) return;
  if (!n.IsScalar()) TypeError(n, key, "text");
  *field = n.Scalar();
}

// The key serves only the error text, so a nested value can pass a path such as
// "category_map.Toys".
int64_t AsInt(const YAML::Node& n, const std::string& key) {
  if (!n.IsScalar()) TypeError(n, key, "an integer");
  auto v = util::ParseInt(n.Scalar());
  if (!v) TypeError(n, key, "an integer");
  return *v;
}

void Read(const YAML::Node& root, const char* key, int64_t* field) {
  YAML::Node n = root[key];
  if (!n || n.IsNull()) return;
  *field = AsInt(n, key);
}

void Read(const YAML::Node& root, const char* key, bool* field) {
  YAML::Node n = root[key];
  if (!n || n.IsNull()) return;
  // The two branches differ in type, so the conditional makes a new string, which the reference
  // keeps alive. A list or mapping reads as empty and ends in the type error.
  const std::string& s = n.IsScalar() ? n.Scalar() : "";
  // Just these spellings count: yes, on and 1 are refused.
  if (s == "true" || s == "True" || s == "TRUE") {
    *field = true;
  } else if (s == "false" || s == "False" || s == "FALSE") {
    *field = false;
  } else {
    TypeError(n, key, "a boolean");
  }
}

using Field = std::variant<int64_t Config::*, std::string Config::*, bool Config::*>;

// Every key the file may hold besides category_map, with the field it sets.
const std::vector<std::pair<std::string, Field>>& Settings() {
  // Built once, on the first call, so the returned reference stays valid. An entry here both gets
  // its key read and makes it known to WarnUnknownKeys.
  static const std::vector<std::pair<std::string, Field>> settings = {
      {"target_profit_rate", &Config::TargetProfitRate},
      {"shipping_type", &Config::ShippingType},
      {"price_calc_url", &Config::PriceCalcURL},
      {"domestic_shipping", &Config::DomesticShipping},
      {"frame_image_path", &Config::FrameImagePath},
      {"max_sub_images", &Config::MaxSubImages},
      {"title_prefix", &Config::TitlePrefix},
      {"use_llm", &Config::UseLLM},
      {"request_interval_ms", &Config::RequestIntervalMS},
      {"max_retries", &Config::MaxRetries},
      {"user_agent", &Config::UserAgent},
      {"output_dir", &Config::OutputDir},
      {"amazon_base_url", &Config::AmazonBaseURL},
      {"jan_lookup_url", &Config::JANLookupURL},
      {"exchange_rate_api_url", &Config::ExchangeRateAPIURL},
      {"chromium_path", &Config::ChromiumPath},
      {"parallel_sites", &Config::ParallelSites},
      {"sync_max_change_percent", &Config::SyncMaxChangePercent},
      {"evidence_max_products", &Config::EvidenceMaxProducts},
      {"evidence_max_mb", &Config::EvidenceMaxMB},
      {"doctor_wait_seconds", &Config::DoctorWaitSeconds},
  };
  return settings;
}

void ReadCategoryMap(const YAML::Node& root, Config* cfg) {
  YAML::Node n = root["category_map"];
  if (!n || n.IsNull()) return;
  if (!n.IsMap()) TypeError(n, "category_map", "a mapping");
  // A map in the file replaces the earlier entries. The flag is set even for an empty map, which
  // tells it from an absent one.
  cfg->CategoryMap.clear();
  cfg->HasCategoryMap = true;
  for (const auto& kv : n) {  // keys are unique: the YAML loader refuses a repeated one
    if (!kv.first.IsScalar()) TypeError(kv.first, "category_map", "a category name");
    std::string name = kv.first.Scalar();
    int64_t id = 0;
    // A name without a value keeps ID 0, the number LookupCategoryID also returns for an unknown
    // name.
    if (!kv.second.IsNull()) id = AsInt(kv.second, "category_map." + name);
    cfg->CategoryMap.emplace_back(name, id);
  }
}

void ReadImageHosts(const YAML::Node& root, Config* cfg) {
  YAML::Node n = root["image_hosts"];
  if (!n || n.IsNull()) return;
  if (!n.IsSequence()) TypeError(n, "image_hosts", "a list of host names");
  // The list replaces the default hosts instead of adding to them, so an empty list leaves no
  // host.
  cfg->ImageHosts.clear();
  for (const auto& host : n) {
    if (!host.IsScalar() || host.Scalar().empty()) TypeError(host, "image_hosts", "a host name");
    cfg->ImageHosts.push_back(util::AsciiLower(host.Scalar()));
  }
}

void ReadPageWait(const YAML::Node& root, Config* cfg) {
  YAML::Node n = root["page_wait"];
  if (!n || n.IsNull()) return;
  const std::string& s = n.IsScalar() ? n.Scalar() : "";
  // The match is exact: "Smart" is refused.
  if (s == "fixed") {
    cfg->PageWaitMode = PageWait::kFixed;
  } else if (s == "smart") {
    cfg->PageWaitMode = PageWait::kSmart;
  } else {
    TypeError(n, "page_wait", "fixed or smart");
  }
}

// Keys the file holds that no setting reads, with the nearest known key when there is one.
void WarnUnknownKeys(const YAML::Node& root, LoadReport* report) {
  // These keys have readers of their own and are not in Settings(); left out here, they would be
  // reported as unknown.
  std::vector<std::string> known = {"category_map", "page_wait", "image_hosts"};
  for (const auto& [key, field] : Settings()) known.push_back(key);
  for (const auto& k : util::UnknownKeys(root, known)) report->warnings.push_back(util::UnknownKeyText("setting", k));
}

void ParseInto(const std::string& text, Config* cfg, LoadReport* report) {
  YAML::Node root = util::LoadYaml(text);
  // An empty file is valid and leaves the defaults as they are.
  if (!root || root.IsNull()) return;
  if (!root.IsMap()) TypeError(root, "the configuration", "a mapping of settings");
  for (const auto& [key, field] : Settings()) {
    const char* name = key.c_str();  // clang 14 (the fuzzing build) cannot capture `key` itself
    // The member pointer's type picks the Read overload: integer, text or boolean.
    std::visit([&](auto member) { Read(root, name, &(cfg->*member)); }, field);
  }
  ReadCategoryMap(root, cfg);
  ReadPageWait(root, cfg);
  ReadImageHosts(root, cfg);
  // Product pages are the site's root followed by /dp/<ASIN>.
  while (!cfg->AmazonBaseURL.empty() && cfg->AmazonBaseURL.back() == '/') cfg->AmazonBaseURL.pop_back();

  WarnUnknownKeys(root, report);
  if (cfg->ShippingType != "rebate" && cfg->ShippingType != "no_rebate") {
    report->warnings.push_back(
        fmt::format("shipping_type '{}' is neither rebate nor no_rebate: it counts as no rebate", cfg->ShippingType));
  }
  // Tells a path written in the file from the default, even when both are the same text.
  YAML::Node frame = root["frame_image_path"];
  report->frame_set = frame && !frame.IsNull();
}

// One category record; throws on a value of the wrong type.
struct CategoryRecord {
  int64_t id = 0;
  std::string name;
  // Zero or less makes no other record a parent.
  int64_t parent_id = 0;
};

int64_t JsonInt(const nlohmann::json& v) {
  // Null counts as 0, but 12.0 and "12" are both refused: one is a float, the other text.
  if (v.is_null()) return 0;
  if (!v.is_number_integer()) throw Error("category ID is not an integer");
  return v.get<int64_t>();
}

// One bad record throws away the whole file, and loadCategoryNames then moves on to its next
// candidate.
std::vector<CategoryRecord> ParseCategories(const std::string& text) {
  nlohmann::json doc = nlohmann::json::parse(text);  // throws on bad syntax
  if (!doc.is_array()) throw Error("category file is not an array");
  std::vector<CategoryRecord> out;
  for (const auto& rec : doc) {
    if (rec.is_null()) {
      out.push_back({});
      continue;
    }
    if (!rec.is_object()) throw Error("category record is not an object");
    CategoryRecord r;
    // Absent fields keep the record's defaults: ID 0, no name, no parent.
    if (auto it = rec.find("id"); it != rec.end()) r.id = JsonInt(*it);
    if (auto it = rec.find("parent_id"); it != rec.end()) r.parent_id = JsonInt(*it);
    if (auto it = rec.find("name"); it != rec.end() && !it->is_null()) {
      if (!it->is_string()) throw Error("category name is not text");
      r.name = it->get<std::string>();
    }
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace

// The range takes in kana and the common kanji, so Chinese text counts too; half-width katakana,
// such as U+FF71, lies outside it.
bool IsJapanese(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    size_t len;
    char32_t r = util::DecodeRune(text, i, &len);
    if (r >= 0x3000 && r <= 0x9FFF) return true;
    i += len;
  }
  return false;
}

// The public URL and the endpoint are not required.
bool Config::R2Enabled() const {
  return !R2AccessKeyID.empty() && !R2SecretAccessKey.empty() && !R2AccountID.empty() && !R2Bucket.empty();
}

// Also false when no table was loaded; HasCategoryTable tells the two cases apart.
bool Config::IsLeafCategory(int64_t id) const { return LeafCategoryIDs && LeafCategoryIDs->count(id) > 0; }

std::string Config::LookupCategoryName(int64_t id) const {
  if (!CategoryNames) return "";
  auto it = CategoryNames->find(id);
  return it == CategoryNames->end() ? "" : it->second;
}

// Exact match, first entry in file order. The result 0 means either an unknown name or one mapped
// to 0.
int64_t Config::LookupCategoryID(const std::string& text) const {
  for (const auto& [name, id] : CategoryMap) {
    if (name == text) return id;
  }
  return 0;
}

// Finds the Japanese name that shares an ID with the given one. With Toys and おもちゃ both mapped to
// 100, "Toys" gives "おもちゃ"; text that is Japanese already, is not in the map or has no Japanese
// partner comes back unchanged.
std::string Config::ReverseLookupCategory(const std::string& text) const {
  auto it = std::find_if(CategoryMap.begin(), CategoryMap.end(), [&](const auto& e) { return e.first == text; });
  if (it == CategoryMap.end() || IsJapanese(text)) return text;
  for (const auto& [name, id] : CategoryMap) {
    if (id == it->second && IsJapanese(name)) return name;
  }
  return text;
}

// Reads the process environment, so values from `.env` arrive only if LoadDotEnv ran before.
void Config::loadEnv() {
  R2AccessKeyID = Env("R2_ACCESS_KEY_ID");
  R2SecretAccessKey = Env("R2_SECRET_ACCESS_KEY");
  R2AccountID = Env("R2_ACCOUNT_ID");
  R2Bucket = Env("R2_BUCKET");
  R2PublicURL = Env("R2_PUBLIC_URL");
  R2Endpoint = Env("R2_ENDPOINT");
}

void Config::loadCategoryNames(const std::string& dir) {
  const std::string candidates[] = {
      util::JoinPath(dir, "data", "category_all.json"),
      util::JoinPath(dir, "data", "category_leaves.json"),
      util::JoinPath(dir, "category_leaves.json"),
  };
  // The first file that parses wins, and tables from several files are never merged.
  for (const auto& path : candidates) {
    std::vector<CategoryRecord> records;
    try {
      records = ParseCategories(util::ReadFile(path));
    } catch (const std::exception&) {
      // A missing file and a malformed one are treated alike. If all fail, both tables stay unset
      // and HasCategoryTable is false.
      continue;
    }
    std::map<int64_t, std::string> names;
    std::set<int64_t> parents;
    for (const auto& r : records) {
      // A repeated ID keeps the name of its last record.
      names[r.id] = r.name;
      if (r.parent_id > 0) parents.insert(r.parent_id);
    }
    // Needs a second pass, since a parent may be listed before its children. Records 1, 2 (parent
    // 1) and 3 (parent 1) give parents {1} and so leaves {2, 3}.
    std::set<int64_t> leaves;
    for (const auto& r : records) {
      if (parents.count(r.id) == 0) leaves.insert(r.id);
    }
    CategoryNames = std::move(names);
    LeafCategoryIDs = std::move(leaves);
    return;
  }
}

namespace {

// Notepad saves Japanese text as Shift_JIS or UTF-16 when asked to; read as it stands, the
// category keys would silently stop matching. Shift_JIS is read as such with a word, UTF-16
// is refused with what to do.
std::string AsUTF8(const std::string& path, std::string text, LoadReport* report) {
  // Tested first: the bytes FF and FE never occur in UTF-8, so such a file would otherwise go on
  // to the Shift_JIS attempt.
  if (util::StartsWith(text, "\xFF\xFE") || util::StartsWith(text, "\xFE\xFF")) {
    throw Error(fmt::format("{} is saved as UTF-16 (\"Unicode\"): save it as UTF-8", util::ShownPath(path)));
  }
  // Valid UTF-8, plain ASCII included, is never tried as Shift_JIS.
  if (util::FindInvalidUTF8(text) == std::string::npos) return text;
  std::optional<std::string> decoded = util::DecodeCP932(text);
  if (!decoded) {
    size_t at = util::FindInvalidUTF8(text);
    throw Error(fmt::format("{} is neither UTF-8 nor Shift_JIS text (byte offset {}): save it as UTF-8",
                            util::ShownPath(path), at));
  }
  report->warnings.push_back(
      fmt::format("{} is saved as Shift_JIS: read as such (save it as UTF-8 to be sure)", util::ShownPath(path)));
  return *decoded;
}

}  // namespace

Config DefaultConfig() { return Config{}; }

Config Load(const std::string& path, LoadReport* report) {
  LoadReport ignored;
  if (report == nullptr) report = &ignored;
  Config cfg = DefaultConfig();
  // Must come before either call of loadEnv. The path is relative to the working folder, not to
  // the configuration file.
  for (const auto& name : LoadDotEnv(".env", &cfg.R2FromDotEnv)) {
    report->warnings.push_back(
        fmt::format(".env sets only the R2 settings: {} ignored (set it in the environment)", name));
  }
  std::string text;
  try {
    text = util::ReadFile(path);
  } catch (const Error& e) {
    // A missing file is no error: defaults and environment are returned, file_read stays false and
    // no category tables are loaded. Other read failures throw.
    if (e.kind() == Error::Kind::kNotFound) {
      cfg.loadEnv();
      return cfg;
    }
    throw Wrap("reading config", e);
  }
  try {
    text = AsUTF8(path, std::move(text), report);
    ParseInto(text, &cfg, report);
  } catch (const std::exception& e) {
    throw Wrap("parsing config", e);
  }
  report->file_read = true;
  cfg.loadEnv();
  cfg.loadCategoryNames(util::DirName(path));
  return cfg;
}

namespace {

// The value part of a dotenv line: quoted ('...' literal, "..." with \n escapes) or bare,
// where a " #" starts a comment.
std::string DotEnvValue(std::string_view v) {
  v = util::TrimSpace(v);
  if (v.size() >= 2 && (v.front() == '\'' || v.front() == '"')) {
    char q = v.front();
    size_t close = v.find(q, 1);
    // Text after the closing quote is dropped. Without a closing quote the value is read as bare,
    // opening quote included.
    if (close != std::string_view::npos) {
      std::string_view inner = v.substr(1, close - 1);
      if (q == '\'') return std::string(inner);
      std::string out;
      for (size_t i = 0; i < inner.size(); ++i) {
        // An escaped character other than n, r or t stands for itself, so two backslashes give
        // one; a lone backslash at the end is kept.
        if (inner[i] == '\\' && i + 1 < inner.size()) {
          char c = inner[++i];
          out += c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
        } else {
          out += inner[i];
        }
      }
      return out;
    }
  }
  // The space matters: "a#b" stays whole, while "a #b" gives "a".
  size_t hash = v.find(" #");
  if (hash != std::string_view::npos) v = v.substr(0, hash);
  return std::string(util::TrimSpace(v));
}

}  // namespace

std::vector<std::string> LoadDotEnv(const std::string& path, std::set<std::string>* loaded) {
  std::vector<std::string> ignored;
  std::string text;
  try {
    text = util::ReadFile(path);
  } catch (const std::exception&) {
    return ignored;
  }
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();
    std::string_view line = util::TrimSpace(std::string_view(text).substr(pos, eol - pos));
    // For a last line without a newline this passes the end of the text, which ends the loop.
    pos = eol + 1;
    if (line.empty() || line[0] == '#') continue;
    if (util::StartsWith(line, "export ")) line = util::TrimSpace(line.substr(7));
    // Splits at the first "=", so a value may hold more: R2_BUCKET=a=b gives "a=b".
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string name(util::TrimSpace(line.substr(0, eq)));
    // Malformed names are skipped without being reported as ignored.
    if (name.empty() || name.find_first_of(" \t") != std::string::npos) continue;
    if (!util::StartsWith(name, "R2_")) {
      ignored.push_back(std::move(name));
      continue;
    }
    // A non-empty environment value wins. Once a line has set a name, a later line for it is
    // passed over too.
    if (!util::os::EnvVar(name.c_str()).empty()) continue;
    util::SetEnvDefault(name, DotEnvValue(line.substr(eq + 1)));
    // Read back after setting, so a name whose value is still empty is not recorded as loaded.
    if (loaded != nullptr && !util::os::EnvVar(name.c_str()).empty()) loaded->insert(name);
  }
  return ignored;
}

}  // namespace marbek::config
