// What `sync` reads from a product page: the buy box's price, the stock and the weight.

#include <re2/re2.h>

#include <fmt/format.h>

#include "scrape/scrape.h"
#include "util/error.h"
#include "util/text.h"

namespace marbek::scrape {

namespace {

constexpr auto kNavigationLimit = std::chrono::seconds(15);
constexpr auto kSettleTime = std::chrono::seconds(3);

}  // namespace

int64_t parseYen(const std::string& text) {
  // "￥1,280", "¥ 12,800", "1,280円", "￥1,280 - ￥2,400" (a range: no single price).
  static const RE2 kYen(R"(^[^\d]*?(\d{1,3}(?:,\d{3})+|\d+)(?:\.\d+)?\s*(?:円)?\s*$)");
  std::string narrow = util::NarrowWidth(text);
  std::string digits;
  if (!RE2::FullMatch(narrow, kYen, &digits)) return 0;
  auto yen = util::ParseInt(util::ReplaceAll(digits, ",", ""));
  return yen && *yen > 0 ? *yen : 0;
}

int64_t extractBuyBoxPrice(browser::Page& page) {
  try {
    browser::Json v = page.Evaluate(Script("buybox_price.js"));
    return v.is_string() ? parseYen(v.get<std::string>()) : 0;
  } catch (const std::exception&) {
    if (page.GivenUp()) throw;
    return 0;
  }
}

model::PageOffer ReadOffer(browser::BrowserPool& pool, const std::string& asin, const config::Config& cfg,
                           util::Clock& clock, const PageHooks& hooks) {
  std::string url = hooks.address.empty() ? cfg.AmazonBaseURL + "/dp/" + asin : hooks.address;
  browser::TabLease page = pool.Tab();
  if (hooks.serve) page->ServeFrom(hooks.serve);
  try {
    page->Navigate(url, browser::Deadline::In(kNavigationLimit));
  } catch (const std::exception& e) {
    throw Error(fmt::format("navigating to {}: {}", url, e.what()));
  }
  // A page that failed is not waited for.
  if (page->Status() == 404) throw Error("product page not found (HTTP 404)");
  if (page->Status() >= 400) throw Error(fmt::format("product page answered HTTP {}", page->Status()));
  Settle(*page, cfg, clock, kSettleTime,
         [&](const browser::Deadline& d) { return PageSays(*page, Script("product_ready.js"), d); });
  // An odd page is kept for a look later while its tab is open, then fails or reads as it is.
  auto odd = [&](const std::string& why) {
    if (hooks.odd) hooks.odd(*page, asin, why);
  };
  if (PageSays(*page, Script("robot_check.js"), browser::Deadline::In(kSettleTime))) {
    odd("robot check");
    throw Error("blocked by a robot check");
  }
  if (!PageSays(*page, Script("product_ready.js"), browser::Deadline::In(kSettleTime))) {
    odd("no product on the page");
    throw Error("no product on the page");
  }
  model::PageOffer offer;
  offer.ASIN = asin;
  offer.PriceJPY = extractBuyBoxPrice(*page);
  std::string stock = stockStatusText(*page);
  // A page that sells the product in a layout whose price we cannot read must not pass for one
  // without a new offer: its stock would be set to 0.
  if (offer.PriceJPY == 0 && stock == "in_stock") {
    const char* why = "price not read although the page shows the product in stock";
    odd(why);
    throw Error(why);
  }
  if (offer.PriceJPY > 0 && stock != "in_stock" && stock != "out_of_stock") odd("stock could not be read");
  offer.InStock = offer.PriceJPY > 0 && stock == "in_stock";
  offer.WeightG = extractWeight(*page);
  return offer;
}

}  // namespace marbek::scrape
