#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scrape/scrape.h"

namespace marbek::scrape {
namespace {

// Regression: the list was de-duplicated in quadratic time, and a page listing 100,000 image
// addresses held its visit for most of a minute.
TEST(ImageList, AHundredThousandAddressesKeepTheFirstDistinctOnes) {
  browser::Json found = browser::Json::array();
  for (int i = 0; i < 100000; ++i) {
    found.push_back("https://m.media-amazon.com/images/I/" + std::to_string(i % 3 == 0 ? 0 : i) + ".jpg");
  }
  EXPECT_EQ(detail::CleanImageList(found, 3),
            (std::vector<std::string>{
                "https://m.media-amazon.com/images/I/0.jpg", "https://m.media-amazon.com/images/I/1.jpg",
                "https://m.media-amazon.com/images/I/2.jpg", "https://m.media-amazon.com/images/I/4.jpg"}));
  for (auto& url : found) url = "https://images-na.ssl-images-amazon.com/images/I/same.jpg";
  found.push_back("https://m.media-amazon.com/images/I/same.jpg");  // the same image from another host
  EXPECT_EQ(detail::CleanImageList(found, 5),
            std::vector<std::string>{"https://images-na.ssl-images-amazon.com/images/I/same.jpg"});
}

}  // namespace
}  // namespace marbek::scrape
