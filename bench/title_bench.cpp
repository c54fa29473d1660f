// Cleans 100,000 generated product names and prints names per second.
//
//   title_bench [--names FILE]
//   title_bench --inputs DIR
//
// --names also writes the generated names, one per line, so that other cleaners can be timed
// on exactly the same input. --inputs only writes them, as DIR/names.txt and as the product
// CSV DIR/products.csv, and exits (bench/title_vs_go.sh).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "title/title.h"

namespace {

constexpr int kNames = 100000;
constexpr int kRounds = 5;

const char* const kBrands[] = {"Organic", "Premium", "Kyoto", "Uji", "Shiseido", "Kao", "Ajinomoto", "Nissin",
                               "Muji", "Lion", "Biore", "Kewpie", "Calbee", "Meiji", "Morinaga"};
const char* const kWords[] = {"Matcha", "Green Tea", "Powder", "Hand Cream", "Sunscreen Milk", "Face Mask",
                              "Hair Clips", "Soy Sauce", "Curry Roux", "Instant Ramen", "Cotton Towel",
                              "Fish Oil", "Vitamin C", "Shampoo", "Body Soap", "Rice Crackers", "Dashi",
                              "Cleansing Oil", "Toothpaste", "Miso Soup", "Collagen", "Hojicha"};
const char* const kQuantities[] = {"100g", "50 g", "1.5kg", "500ml", "2 fl oz", "16 oz", "(Pack of 2)", "Pack of 3",
                                   "- 30 Sticks", "- 500 ml", "60 Capsules", "(30 Days / 2 Capsules per Day)",
                                   "24 Count", "Value Pack", "Multi-Pack", "x 2", "× 3", "(12 Pieces)",
                                   "(Trial Size)", "SPF 50 g", "SPF50+ PA++++", "- Total Length Approx. 20 cm",
                                   "3 Share Pack", "Set of 6", "Qty: 4", "120 Tablets"};
const char* const kJapanese[] = {"緑茶", "ティーバッグ", "2g×50袋", "(100個入)", "（30枚入り）", "5枚セット",
                                 "お徳用", "大容量", "業務用", "詰め替え", "無添加", "１００ｇ", "日本製"};
const char* const kTails[] = {"", "", "", " |", " -", ",", " , |", "\u3000", "  （Blue）", " (Made in Japan)"};

template <size_t N>
const char* Pick(std::mt19937& rng, const char* const (&list)[N]) {
  return list[rng() % N];
}

// Names shaped like real listings: a brand, two to four words, a few pack sizes and
// quantities, now and then Japanese fragments, and a tail.
std::string MakeName(std::mt19937& rng) {
  std::string s = Pick(rng, kBrands);
  int words = 2 + static_cast<int>(rng() % 3);
  for (int i = 0; i < words; ++i) s += std::string(" ") + Pick(rng, kWords);
  int extras = 1 + static_cast<int>(rng() % 3);
  bool japanese = rng() % 4 == 0;
  for (int i = 0; i < extras; ++i) {
    s += (rng() % 8 == 0) ? "  " : " ";
    s += japanese && rng() % 2 == 0 ? Pick(rng, kJapanese) : Pick(rng, kQuantities);
  }
  return s + Pick(rng, kTails);
}

// One name of 1 MB made of distinct quantities: each is decided by where its text first
// occurs, which must not cost a search of the whole text per quantity.
void TimeLongName() {
  std::string name;
  for (int i = 0; name.size() < 1000000; ++i) name += std::to_string(i) + (i % 2 == 0 ? "g SPF " : "g ");
  auto start = std::chrono::steady_clock::now();
  size_t kept = marbek::title::CleanTitle(name).size();
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::printf("cleaned one name of %zu bytes (%zu bytes kept) in %.3f s\n", name.size(), kept, took.count());
}

void WriteNames(const std::vector<std::string>& names, const std::string& path) {
  std::ofstream f(path, std::ios::binary);
  for (const auto& n : names) f << n << '\n';
}

// Every name quoted (they hold commas), its double quotes doubled.
void WriteProductCSV(const std::vector<std::string>& names, const std::string& path) {
  std::ofstream f(path, std::ios::binary);
  f << "asin,amazon_price_jpy,weight_g,shopee_product_name\n";
  char asin[24];
  for (size_t i = 0; i < names.size(); ++i) {
    std::snprintf(asin, sizeof asin, "B%09zu", i + 1);
    std::string quoted;
    for (char c : names[i]) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    f << asin << ',' << 500 + i % 5000 << ',' << i % 900 << ",\"" << quoted << "\"\n";
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::mt19937 rng(42);
  std::vector<std::string> names;
  names.reserve(kNames);
  size_t bytes = 0;
  for (int i = 0; i < kNames; ++i) {
    names.push_back(MakeName(rng));
    bytes += names.back().size();
  }
  if (argc == 3 && std::strcmp(argv[1], "--inputs") == 0) {
    WriteNames(names, std::string(argv[2]) + "/names.txt");
    WriteProductCSV(names, std::string(argv[2]) + "/products.csv");
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "--names") == 0) WriteNames(names, argv[2]);

  marbek::title::CleanTitle("warm up 100g");  // compiles the patterns outside the timing
  // The best of a few rounds, so that other work on the machine disturbs the figure less.
  double best = 1e9;
  size_t kept = 0;
  for (int round = 0; round < kRounds; ++round) {
    auto start = std::chrono::steady_clock::now();
    kept = 0;
    for (const auto& n : names) kept += marbek::title::CleanTitle(n).size();
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }

  std::printf("cleaned %d names (%.1f bytes on average, %zu bytes kept), best of %d rounds %.3f s: %.0f names/s\n",
              kNames, static_cast<double>(bytes) / kNames, kept, kRounds, best, kNames / best);
  TimeLongName();
  return 0;
}
