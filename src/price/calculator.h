#pragma once
// Pricing through the web price calculator: the page is driven in the browser as a user would,
// and the Singapore price is read from its text.

#include <iosfwd>
#include <string>
#include <vector>

#include "browser/browser.h"
#include "config/config.h"
#include "model/model.h"
#include "util/clock.h"
#include "util/progress.h"

namespace marbek::price {

// Prices every product in order, printing a progress line each and a warning for each failed
// product (recorded with price 0), and tells `progress` (when not null) of each finished product.
// Throws only when the calculator address is not configured or the browser cannot be started.
std::vector<model::PriceResult> Calculate(const std::vector<model::Product>& products, const config::Config& cfg,
                                          util::Clock& clock, std::ostream& out,
                                          util::Progress* progress = nullptr);

// Types the product's values into the calculator and reads the price.
model::PriceResult calcSingle(browser::BrowserPool& pool, const config::Config& cfg, const model::Product& product,
                              util::Clock& clock);

// The first positive "SGD <amount>", else the first positive amount on a line with "S$";
// throws "could not find Shopee price in output".
double extractShopeePrice(const std::string& text);

}  // namespace marbek::price
