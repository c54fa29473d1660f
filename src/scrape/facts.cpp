// Product facts read from the rendered page.

#include <re2/re2.h>

#include <cmath>
#include <cstdlib>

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

// Rounded half away from zero; a number too large to be a weight reads as none.
int64_t Grams(const std::string& number, double scale) {
  double v = std::strtod(number.c_str(), nullptr) * scale;
  if (!std::isfinite(v) || v > 1e15) return 0;
  return static_cast<int64_t>(std::round(v));
}

}  // namespace

std::string Script(const std::string& name) {
  auto bytes = assets::FindEmbedded("src/scrape/js/" + name);
  if (!bytes) throw Error("missing built-in page script " + name);
  return std::string(*bytes);
}

std::string extractProductName(browser::Page& page) { return TextFact(page, "product_name.js"); }

std::string extractProductDescription(browser::Page& page) { return TextFact(page, "description.js"); }

int64_t extractWeight(browser::Page& page) {
  std::string text = TextFact(page, "weight.js");
  return text.empty() ? 0 : parseWeightToGrams(text);
}

bool extractStockStatus(browser::Page& page) { return TextFact(page, "stock_status.js") == "in_stock"; }

bool extractShippingInfo(browser::Page& page) {
  browser::Json v = EvaluateQuietly(page, "shipping.js");
  return v.is_boolean() && v.get<bool>();
}

std::string extractIngredients(browser::Page& page) {
  return std::string(util::TrimSpace(TextFact(page, "ingredients.js")));
}

int64_t parseWeightToGrams(const std::string& text) {
  // Compiled per call: weights are read once per product, and the patterns stay local.
  RE2 kilograms(R"((\d+(?:\.\d+)?)\s*(?:kg|キログラム))");
  RE2 grams(R"((\d+(?:\.\d+)?)\s*(?:g|グラム))");
  std::string number;
  if (RE2::PartialMatch(text, kilograms, &number)) return Grams(number, 1000);
  if (RE2::PartialMatch(text, grams, &number)) return Grams(number, 1);
  return 0;
}

}  // namespace marbek::scrape
