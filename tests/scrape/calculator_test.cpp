#include "scrape/scrape.h"

#include <gtest/gtest.h>

#include "util/error.h"

namespace marbek::scrape {
namespace {

TEST(ExtractShopeePrice, PageTexts) {
  struct Case {
    const char* text;
    double price;  // 0: no price
  } cases[] = {
      {"Recommended price: SGD 1,234.50", 1234.5},
      {"SGD 0.00\nSelling price S$ 12.90", 12.9},  // the SGD match is not positive: the S$ line counts
      {"SGD 0\nlater SGD 15.00", 0},                 // only the first SGD match is looked at
      {"Total: S$ ,  19.80", 19.8},                  // a lone comma reads as nothing
      {"   S$0 / S$ 7  ", 7},
      {"SGD\t\n42", 42},
      {"Price SGD12", 0},  // SGD needs white space after it
      {"nothing here", 0},
  };
  for (const auto& c : cases) {
    if (c.price > 0) {
      EXPECT_DOUBLE_EQ(extractShopeePrice(c.text), c.price) << c.text;
      continue;
    }
    try {
      extractShopeePrice(c.text);
      ADD_FAILURE() << c.text;
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), "could not find Shopee price in output");
    }
  }
}

}  // namespace
}  // namespace marbek::scrape
