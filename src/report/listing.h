#pragma once
// The listing rules of each market, checked before the upload. Shopee refuses a row of a
// mass-upload workbook whose name or description is too short or too long, whose price is out
// of the market's range, with too many, too small or too heavy images, without a weight, with a
// weight over the market's maximum, or without a valid GTIN where one is required; in every
// market it refuses a product without a cover image or in a category that is not a leaf. The
// figures come from the fee file (price::ListingRules), which the seller keeps up to date.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "model/model.h"
#include "price/fees.h"

namespace marbek::report {

// The market that the mass-upload workbooks are for: they carry the Singapore prices.
inline constexpr const char* kWorkbookMarket = "SG";

// One reason a market would refuse a product's listing.
struct Refusal {
  std::string market;  // "SG"; empty for a rule of every market
  std::string rule;    // "title too long": what counts and filters group by
  std::string value;   // "134 characters"
  std::string text;    // "SG: title 134 characters, at most 120"
  std::string bound;   // "at most 120": what the value must meet

  // Refused in `market`: by a rule of that market or of every market.
  bool In(std::string_view m) const { return market.empty() || market == m; }
};

// An image file as it goes to Shopee; what cannot be read stays unknown and is not checked.
struct ImageFile {
  std::string name;    // the file name
  int64_t bytes = -1;  // -1: unknown
  int width = 0;       // 0: unknown
  int height = 0;
};

// An amount as the market shows it: whole units for the currencies Shopee prices without cents
// ("12000 VND"), two decimals otherwise ("12.50 SGD").
std::string FormatAmount(double amount, const std::string& currency);

// Reads a file's size and the pixel size its header declares, without decoding it.
ImageFile ReadImageFile(const std::string& path);

// What a product's listing is checked on, the same in every market.
struct Listing {
  std::string title;
  std::string description;  // the description cell as the workbook carries it
  size_t image_count = 0;   // the images the workbook names, the cover included
  std::vector<ImageFile> images;
  int64_t weight_g = 0;
  std::string gtin;
};

// The listing of a merged product, its images read from the run's files.
Listing ListingOf(const model::Product& p);

// The refusals of one market for a product priced `price` (0: no price) in `currency`.
std::vector<Refusal> CheckMarket(const std::string& market, const price::ListingRules& rules,
                                 const std::string& currency, double price, const Listing& listing);

// The refusals of every market: no cover image, a category that is missing or not a leaf.
std::vector<Refusal> CheckEveryMarket(const model::Product& p, const config::Config& cfg);

// True for a GTIN Shopee takes: 8, 12, 13 or 14 digits (EAN-8, UPC-A, EAN-13 or JAN, GTIN-14),
// the last the check digit of the others.
bool IsGTIN(std::string_view code);

// The product's description shortened, at a line or sentence boundary, so that its whole
// description cell (with the JAN line export adds) holds at most `max_chars` characters.
// False when it already fits.
bool FitDescription(model::Product* p, size_t max_chars);

}  // namespace marbek::report
