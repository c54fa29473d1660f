// Product facts read from the rendered page.

#include <re2/re2.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "assets/embedded.h"
#include "scrape/scrape.h"
#include "util/error.h"
#include "util/text.h"

namespace marbek::scrape {

namespace {

// A fact is never worth failing a product for: a script error reads as "nothing found". A page
// that stopped answering is another matter: nothing more can be read from it.
browser::Json EvaluateQuietly(browser::Page& page, const std::string& script) {
  try {
    return page.Evaluate(Script(script));
  } catch (const std::exception&) {
    if (page.GivenUp()) throw;
    return nullptr;
  }
}

std::string TextFact(browser::Page& page, const std::string& script) {
  browser::Json v = EvaluateQuietly(page, script);
  return v.is_string() ? v.get<std::string>() : "";
}

// Rounded half away from zero; a number too large to be a weight reads as none. A comma is a
// thousands separator before three digits and a decimal mark otherwise.
int64_t Grams(std::string number, double scale) {
  static const RE2 kThousands(R"(\d+(?:,\d{3})+(?:\.\d+)?)");
  number = util::ReplaceAll(number, ",", RE2::FullMatch(number, kThousands) ? "" : ".");
  double v = std::strtod(number.c_str(), nullptr) * scale;
  if (!std::isfinite(v) || v > 1e15) return 0;
  return static_cast<int64_t>(std::round(v));
}

// The text of a JSON member, or empty.
std::string Member(const browser::Json& v, const char* name) {
  auto it = v.find(name);
  return it != v.end() && it->is_string() ? it->get<std::string>() : "";
}

// Shopee refuses a description over 3,000 characters; export adds "\n\nJAN: " and the code
// (20 characters) to it, so the page's part leaves room for that.
constexpr size_t kMaxDescriptionChars = 3000 - 20;
// Below this a description is a heading or a banner caption rather than a description.
constexpr size_t kShortDescriptionChars = 100;

// The widget line that asks for a model number is no part of the product's description.
bool IsWidgetLine(std::string_view line) {
  std::string lower = util::AsciiLower(line);
  return util::Contains(lower, "make sure this fits") || util::TrimSpace(lower) == "by entering your model number.";
}

// The lines of `text`, "<br>" written as text taken as a line break, each trimmed, without
// widget lines or a second blank line in a row.
std::vector<std::string> DescriptionLines(std::string_view text) {
  static const RE2 kBreak(R"((?i)<br\s*/?>)");
  std::string broken(text);
  RE2::GlobalReplace(&broken, kBreak, "\n");
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= broken.size()) {
    size_t end = std::min(broken.find('\n', start), broken.size());
    std::string_view line = util::TrimSpace(std::string_view(broken).substr(start, end - start));
    start = end + 1;
    bool repeated_blank = line.empty() && (lines.empty() || lines.back().empty());
    if (!repeated_blank && !IsWidgetLine(line)) lines.emplace_back(line);
  }
  return lines;
}

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) {
    if (!out.empty()) out += '\n';
    out += line;
  }
  return std::string(util::TrimSpace(out));
}

}  // namespace

std::string Script(const std::string& name) {
  auto bytes = assets::FindEmbedded("src/scrape/js/" + name);
  if (!bytes) throw Error("missing built-in page script " + name);
  return std::string(*bytes);
}

std::string composeDescription(const std::string& text, const std::vector<std::string>& bullets,
                               const std::string& meta) {
  std::vector<std::string> lines = DescriptionLines(text);
  std::string main = JoinLines(lines);
  std::vector<std::string> items;
  for (const auto& b : bullets) {
    std::string item = util::FoldSpace(b);
    if (!item.empty() && !IsWidgetLine(item)) items.push_back(std::move(item));
  }
  if (util::CountRunes(main) < kShortDescriptionChars) {
    if (!main.empty()) items.insert(items.begin(), main);
    main = JoinLines(items);
  }
  if (main.empty()) main = std::string(util::TrimSpace(meta));
  return util::CutToChars(main, kMaxDescriptionChars);
}

std::string extractProductName(browser::Page& page) { return util::FoldSpace(TextFact(page, "product_name.js")); }

std::string extractProductDescription(browser::Page& page) {
  browser::Json parts = EvaluateQuietly(page, "description.js");
  if (!parts.is_object()) return "";
  std::vector<std::string> bullets;
  if (auto it = parts.find("bullets"); it != parts.end() && it->is_array()) {
    for (const auto& b : *it) {
      if (b.is_string()) bullets.push_back(b.get<std::string>());
    }
  }
  return composeDescription(Member(parts, "text"), bullets, Member(parts, "meta"));
}

int64_t extractWeight(browser::Page& page) {
  browser::Json found = EvaluateQuietly(page, "weight.js");
  if (!found.is_array()) return 0;
  for (const auto& text : found) {
    if (!text.is_string()) continue;
    if (int64_t grams = parseWeightToGrams(text.get<std::string>()); grams > 0) return grams;
  }
  return 0;
}

std::string stockStatusText(browser::Page& page) {
  std::string status = TextFact(page, "stock_status.js");
  return status.empty() ? "unknown" : status;
}

bool extractStockStatus(browser::Page& page) { return stockStatusText(page) == "in_stock"; }

bool extractShippingInfo(browser::Page& page) {
  browser::Json v = EvaluateQuietly(page, "shipping.js");
  return v.is_boolean() && v.get<bool>();
}

std::string extractIngredients(browser::Page& page) {
  return std::string(util::TrimSpace(TextFact(page, "ingredients.js")));
}

int64_t parseWeightToGrams(const std::string& text) {
  // Pages write "1.51 Kg", "6.2 Kilograms", "36.3 g", "480 グラム", "１２０ｇ", and in other
  // languages pounds and ounces. A unit is a whole word: "5 gallons" and "100キロカロリー"
  // are no weights. A number is "1,280" (thousands) or "1.5" and "1,5" (decimals).
  static const RE2 kUnits[] = {
      RE2(R"((?i)(\d+(?:,\d{3})+(?:\.\d+)?|\d+(?:[.,]\d+)?)\s*(?:kilogram(?:me)?s?|kilos?|kgs?|キログラム|キロ)(?:[^\pL]|$))"),
      RE2(R"((?i)(\d+(?:,\d{3})+(?:\.\d+)?|\d+(?:[.,]\d+)?)\s*(?:gram(?:me)?s?|grs?|g|グラム)(?:[^\pL]|$))"),
      RE2(R"((?i)(\d+(?:,\d{3})+(?:\.\d+)?|\d+(?:[.,]\d+)?)\s*(?:pounds?|lbs?)(?:[^\pL]|$))"),
      RE2(R"((?i)(\d+(?:,\d{3})+(?:\.\d+)?|\d+(?:[.,]\d+)?)\s*(?:ounces?|oz)(?:[^\pL]|$))"),
  };
  static constexpr double kGramsPer[] = {1000, 1, 453.59237, 28.349523125};
  std::string narrow = util::NarrowWidth(text);
  for (size_t i = 0; i < std::size(kUnits); ++i) {
    std::string number;
    if (RE2::PartialMatch(narrow, kUnits[i], &number)) return Grams(number, kGramsPer[i]);
  }
  return 0;
}

}  // namespace marbek::scrape
