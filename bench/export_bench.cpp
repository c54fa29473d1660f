// Fills the three mass-upload templates and the product list with N products per family
// (default 10,000) the way `marbek export` does and prints the time taken and the peak memory
// of the process.
//
//   export_bench [products-per-family] [output-dir]

#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <sstream>

#include <fmt/format.h>

#include "output/output.h"
#include "util/files.h"

namespace {

using marbek::model::Product;

// Derives every field from i and the category alone, so runs with the same count export the same
// input. For example, i = 42 gives ASIN B000000042, and that ASIN also goes into its image URLs.
Product makeProduct(int i, int64_t category) {
  Product p;
  p.ASIN = fmt::format("B0{:08d}", i);
  p.AmazonPriceJPY = 500 + i % 5000;
  p.WeightG = 50 + i % 3000;
  p.ShopeeCategoryID = category;
  p.ShopeeCategoryName = fmt::format("Category {}", category);
  p.ShopeeProductName = fmt::format("Japanese Product {} Original 100g", i);
  p.GeneratedTitle = p.ShopeeProductName;
  p.JapaneseName = fmt::format("日本の商品 {} オリジナル 100g", i);
  p.Description = fmt::format("Product {} from Japan.\nCarefully packed.\nIngredients\nWater, Sugar, Salt\n\nKeep dry.", i);
  // Prices run from 10.0 to 109.9 in steps of 0.1 and repeat after 1000 products: i = 1234 gives
  // 33.4.
  p.ShopeePriceSGD = 10 + (i % 1000) / 10.0;
  p.JANCode = fmt::format("49{:011d}", i);
  p.CoverImageURL = fmt::format("https://img.example.com/{}/main.jpg", p.ASIN);
  for (int k = 1; k <= 5; ++k) p.SubImageURLs.push_back(fmt::format("https://img.example.com/{}/{}.jpg", p.ASIN, k));
  return p;
}

// The figure is a high-water mark that never falls, so reading it last still catches the peak. It
// covers building the product list as well as the export.
double peakMegabytes() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_maxrss) / 1024;  // kilobytes on Linux
}

}  // namespace

int main(int argc, char** argv) {
  int per_family = argc > 1 ? std::atoi(argv[1]) : 10000;
  std::string dir = argc > 2 ? argv[2] : marbek::util::JoinPath(marbek::util::TempDir(), "marbek-export-bench");
  std::vector<Product> products;
  const int64_t categories[] = {0, 100630, 100629};  // basic, beauty, food & beverages
  // The families alternate through the list instead of lying in blocks: 10,000 per family makes
  // 30,000 products, with i = 0, 3, 6 in the first. This happens before the clock starts.
  for (int i = 0; i < per_family * 3; ++i) products.push_back(makeProduct(i, categories[i % 3]));

  // Collects the export's messages in memory until the clock has stopped, which keeps terminal
  // output out of the time.
  std::ostringstream log;
  auto start = std::chrono::steady_clock::now();
  marbek::output::WriteExportWorkbooks(products, dir, log);
  auto done = std::chrono::steady_clock::now();

  auto secs = [](auto a, auto b) { return std::chrono::duration<double>(b - a).count(); };
  std::cout << log.str();
  std::cout << fmt::format("products: {} ({} per family)\n", products.size(), per_family);
  std::cout << fmt::format("total: {:.2f} s\n", secs(start, done));
  std::cout << fmt::format("peak memory: {:.1f} MB\n", peakMegabytes());
  return 0;
}
