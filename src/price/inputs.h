#pragma once
// Checks of the product figures a price is made from. They change no price: they tell the
// seller which prices leave something out before those prices reach a workbook.

#include <iosfwd>
#include <string>
#include <vector>

#include "model/model.h"

namespace marbek::price {

// "B01, B02, B03": at most ten entries, then "and N more".
std::string ListOf(const std::vector<std::string>& items);

// One warning line for the products without a weight (0 g or less) and one for those without
// an Amazon price (0 yen or less), which get no price; nothing when there are none.
void WarnMissingFigures(const std::vector<model::Product>& products, std::ostream& out);

}  // namespace marbek::price
