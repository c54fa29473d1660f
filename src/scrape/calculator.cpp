// The web price calculator, driven in the browser as a user would: the Singapore price is read
// from its text.

#include "scrape/scrape.h"

#include <re2/re2.h>

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <sstream>

#include <fmt/format.h>

#include "util/error.h"
#include "util/platform.h"
#include "util/text.h"

namespace marbek::scrape {

namespace {

constexpr auto kNavigationLimit = std::chrono::seconds(15);
constexpr auto kFieldLimit = std::chrono::seconds(10);
constexpr auto kPause = std::chrono::seconds(2);

const RE2& SGDPattern() {
  static const RE2 re(R"(SGD\s+([\d,]+\.?\d*))");
  return re;
}

const RE2& NumberPattern() {
  static const RE2 re(R"([\d,]+\.?\d*)");
  return re;
}

// The amount without its thousands separators, when it reads as a positive number.
std::optional<double> PositiveAmount(std::string_view match) {
  std::string digits = util::ReplaceAll(match, ",", "");
  if (digits.empty()) return std::nullopt;
  char* end = nullptr;
  double v = std::strtod(digits.c_str(), &end);
  if (end != digits.c_str() + digits.size() || !(v > 0)) return std::nullopt;
  return v;
}

void TypeInto(browser::Page& page, const std::string& selector, int64_t value) {
  browser::Deadline deadline = browser::Deadline::In(kFieldLimit);
  page.WaitForSelector(selector, deadline);
  page.SelectAll(selector, deadline);
  page.InsertText(selector, std::to_string(value), deadline);
}

// The body's text before the click, to tell the answer from it; empty when it cannot be read.
std::string TextBefore(browser::Page& page) {
  try {
    return page.Text("body", browser::Deadline::In(kFieldLimit));
  } catch (const std::exception&) {
    if (page.GivenUp()) throw;
    return "";
  }
}

// After the click the page shows a price in a text that differs from the one before it.
bool PriceChanged(browser::Page& page, const std::string& before, const browser::Deadline& deadline) {
  try {
    std::string text = page.Text("body", deadline);
    if (text == before) return false;
    extractShopeePrice(text);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

double extractShopeePrice(const std::string& text) {
  std::string amount;
  if (RE2::PartialMatch(text, SGDPattern(), &amount)) {
    if (auto v = PositiveAmount(amount)) return *v;
  }
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::string_view trimmed = util::TrimSpace(line);
    if (!util::Contains(trimmed, "S$")) continue;
    re2::StringPiece subject(trimmed.data(), trimmed.size());
    re2::StringPiece match;
    for (size_t pos = 0; pos <= subject.size() &&
                         NumberPattern().Match(subject, pos, subject.size(), RE2::UNANCHORED, &match, 1);) {
      if (auto v = PositiveAmount(std::string_view(match.data(), match.size()))) return *v;
      pos = static_cast<size_t>(match.data() - subject.data()) + std::max<size_t>(match.size(), 1);
    }
  }
  throw Error("could not find Shopee price in output");
}

model::PriceResult CalculatePrice(browser::BrowserPool& pool, const config::Config& cfg, const model::Product& product,
                                  util::Clock& clock) {
  browser::TabLease page = pool.Tab();
  try {
    page->Navigate(cfg.PriceCalcURL, browser::Deadline::In(kNavigationLimit));
  } catch (const std::exception& e) {
    throw Wrap("navigating to calculator", e);
  }
  std::string form_ready = FormReadyScript("#cost");
  Settle(*page, cfg, clock, kPause,
                 [&](const browser::Deadline& d) { return PageSays(*page, form_ready, d); });
  TypeInto(*page, "#cost", product.AmazonPriceJPY);
  TypeInto(*page, "#weight", product.WeightG);
  TypeInto(*page, "#domestic", cfg.DomesticShipping);
  TypeInto(*page, "#margin", cfg.TargetProfitRate);
  std::string option = cfg.ShippingType == "rebate" ? "rebate" : "no_rebate";
  std::string before = cfg.PageWaitMode == config::PageWait::kSmart ? TextBefore(*page) : "";
  page->Click(fmt::format(R"(input[name="shippingOption"][value="{}"])", option),
              browser::Deadline::In(kFieldLimit));
  Settle(*page, cfg, clock, kPause,
                 [&](const browser::Deadline& d) { return PriceChanged(*page, before, d); });
  // Without a deadline of its own the read still ends: a page that removed its body is given up
  // after the page's answer limit.
  std::string text = page->Text("body");
  model::PriceResult result{product.ASIN, 0, text};
  try {
    result.ShopeePriceSGD = extractShopeePrice(text);
  } catch (const std::exception& e) {
    throw Error(fmt::format("extracting price: {} (page text: {})", e.what(), util::FirstRunes(text, 200)));
  }
  return result;
}

}  // namespace marbek::scrape
