#pragma once
// Pricing through the web price calculator: the page is driven in the browser as a user would,
// and the Singapore price is read from its text.

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "browser/browser.h"
#include "config/config.h"
#include "model/model.h"
#include "util/clock.h"
#include "util/progress.h"

namespace marbek::price {

// What the step does around the products: `reused` gives a result carried over from an
// earlier run (the product is then not visited), `done` keeps each product's result as soon
// as it is known (reused ones too). Both may be empty.
struct ProductHooks {
  std::function<std::optional<model::PriceResult>(const std::string& asin)> reused;
  std::function<void(const model::PriceResult&)> done;
};

// Prices every product in order, printing a progress line each and a warning for each failed
// product (recorded with price 0), and tells `progress` (when not null) of each finished product.
// Throws only when the calculator address is not configured or the browser cannot be started.
// After Ctrl-C (util::Interrupted) it returns the results of the products finished so far, the
// product in progress left out, with the browser closed.
std::vector<model::PriceResult> Calculate(const std::vector<model::Product>& products, const config::Config& cfg,
                                          util::Clock& clock, std::ostream& out,
                                          util::Progress* progress = nullptr, const ProductHooks& hooks = {});

// Types the product's values into the calculator and reads the price.
model::PriceResult calcSingle(browser::BrowserPool& pool, const config::Config& cfg, const model::Product& product,
                              util::Clock& clock);

// The first positive "SGD <amount>", else the first positive amount on a line with "S$";
// throws "could not find Shopee price in output".
double extractShopeePrice(const std::string& text);

}  // namespace marbek::price
