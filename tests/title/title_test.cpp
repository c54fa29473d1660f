#include <gtest/gtest.h>
#include <re2/re2.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "title/title.h"
#include "util/text.h"

namespace marbek::title {
namespace {

struct Case {
  const char* name;
  const char* want;
};

// The name as a C string literal would write its line breaks and tabs: the test list, which
// CTest reads line by line, must keep one test per line.
void PrintTo(const Case& c, std::ostream* os) {
  for (const char* p = c.name; *p; ++p) {
    if (*p == '\n') {
      *os << "\\n";
    } else if (*p == '\t') {
      *os << "\\t";
    } else {
      *os << *p;
    }
  }
}

// The documented behaviour, one name per rule of the cleaner.
const Case kDocumented[] = {
    {"Organic Matcha Green Tea Powder 100g (Pack of 2) - 30 Sticks, Value Pack |", "Organic Matcha Green Tea Powder"},
    {"Sunscreen Milk SPF 50 g, 60ml x 2", "Sunscreen Milk SPF 50 g"},
    {"Gel SPF 30 ml Refill 30 ml", "Gel SPF 30 ml Refill 30 ml"},
    {"Max 3 Hair Clips", "Max 3 Hair Clips"},
    {"Hand Towel 2 Pack  （Blue）", "Hand Towel（Blue）"},
    {"緑茶 ティーバッグ 2g×50袋 お徳用\u3000(100個入)", "緑茶 ティーバッグ"},
    {"Fish Oil 60 Capsules (30 Days / 2 Capsules per Day)", "Fish Oil"},
    {"Tea | -", "Tea"},
    {"Tea - |", "Tea -"},
    {"500ml", ""},
};

class DocumentedExamples : public ::testing::TestWithParam<Case> {};

TEST_P(DocumentedExamples, Clean) { EXPECT_EQ(CleanTitle(GetParam().name), GetParam().want); }

INSTANTIATE_TEST_SUITE_P(Title, DocumentedExamples, ::testing::ValuesIn(kDocumented));

// Hand-checked names: Japanese counters, English counts and quantities, the SPF rule, the
// ASCII meaning of \s, \d and \b next to Unicode case folding, brackets and separators.
const Case kHandChecked[] = {
    {"Coffee 10g×20袋セット Mild", "Coffee Mild"},
    {"Tea 3 x 10本入り", "Tea"},
    {"Mask (50枚入)", "Mask"},
    {"マスク（30枚入り）", "マスク"},
    {"タオル 5枚セット 白", "タオル 白"},
    {"ガム 14粒入 ボトル", "ガム ボトル"},
    {"スープ 8杯入り", "スープ"},
    {"スープ 8杯", "スープ 8杯"},  // a counter without 入 is not a pack size
    {"業務用 洗剤 増量", "洗剤"},
    {"Vitamin C (60 Days / 1 Tablet per Day) Tablets", "Vitamin C Tablets"},
    {"Socks (3 Pairs)", "Socks"},
    {"Cookies (Trial Size)", "Cookies"},
    {"Candy (5g each)", "Candy"},
    {"Oil (1.5 fl oz)", "Oil"},
    {"Bath Salt (10 Pieces Assorted)", "Bath Salt"},
    {"Cable - Total Length Approx. 150 cm", "Cable"},
    {"Rice Crackers - 500g Large Pack", "Rice Crackers"},
    {"Gum - 10 Packs Set", "Gum"},
    {"Shampoo - 500 ml", "Shampoo"},
    {"Syrup - 2 fl oz", "Syrup"},
    {"Soap Set of 3 Lavender", "Soap Lavender"},
    {"Wipes 80-Count Refill", "Wipes Refill"},
    {"Batteries Qty: 4 AA", "Batteries AA"},
    {"Snack Multi-Pack Assorted", "Snack Assorted"},
    {"Family Pack Chips", "Chips"},
    {"Hair Ties 12 Pieces Black", "Hair Ties Black"},
    {"Gum 3 Share Pack", "Gum"},
    {"Lotion 8 fl. oz", "Lotion"},
    {"Flour 1.5kg Bag", "Flour Bag"},
    {"Beef 2 lbs", "Beef"},
    {"Juice 1 L", "Juice"},
    {"Protein 2 Ounces", "Protein"},
    {"50g Tea", "Tea"},
    {"SPF50 ml", "SPF50 ml"},                    // no word boundary inside SPF50
    {"spf 30g Cream 30g", "spf 30g Cream 30g"},  // lower-case spf counts too
    {"Cream 30g SPF 30g", "Cream SPF"},          // the first 30g decides for both
    {"SPF (30 Pieces) 50g", "SPF"},              // decided on the text left by earlier rules
    {"\u017Fpf50g 50g", "\u017Fpf50g 50g"},      // long s upper-cases to S
    {"Gloves x 12", "Gloves"},
    // Regression: an x that ends a word was taken for a multiplier ("Max 3" became "Ma").
    {"Xbox 360 Controller", "Xbox 360 Controller"},
    {"Detox 30 Tea", "Detox 30 Tea"},
    {"MAX 3 Clips", "MAX 3 Clips"},
    {"Green Tea x 3", "Green Tea"},
    {"Tea×3", "Tea"},
    {"Max 3x2", "Max 3"},
    {"Pen × 3 Blue", "Pen Blue"},
    {"Box 3x2", "Box 3"},
    {"Cup () Blue", "Cup Blue"},
    {"Cup（ ）", "Cup"},
    {"Towel （Red）", "Towel （Red）"},
    {"A\t\tB", "A B"},
    {"緑茶 \u3000抹茶", "緑茶\u3000抹茶"},
    {"緑茶\u3000\u3000抹茶", "緑茶\u3000\u3000抹茶"},  // U+3000 is no blank for the patterns
    {"A\v\vB", "A B"},                                 // a spreadsheet cell's line breaks and tabs fold
    {"Green Tea\r\nBags\tDecaf", "Green Tea Bags Decaf"},
    // "x" was left dangling once the counts on either side of it had gone.
    {"Kit Kat Mini Matcha 12 pieces x 3 bags", "Kit Kat Mini Matcha"},
    {"Matcha × 3 Bags Set", "Matcha"},
    {"Kit Kat x Pokemon", "Kit Kat x Pokemon"},  // a collaboration keeps its x
    {"\vTea\u00A0\u3000", "Tea"},                // but both are trimmed
    {"Tea –", "Tea"},
    {"Tea —", "Tea"},
    {"Tea , | -", "Tea"},
    {"Tea | ,", "Tea |"},
    {"Tea\u3000-", "Tea"},
    {"Socks 3 PAIRS", "Socks"},
    {"Tea 2 pac\u212As", "Tea"},             // Kelvin sign folds to k
    {"Tea 2 pac\u212A", "Tea 2 pac\u212A"},  // ... but is no word character for \b
    {"Cookie 3 Bag\u017F", "Cookie \u017F"},
    {"Tea ３袋入", "Tea ３袋入"},  // full-width digits are not \d
    {"Water ５００ml", "Water ５００ml"},
    {"", ""},
};

class HandChecked : public ::testing::TestWithParam<Case> {};

TEST_P(HandChecked, Clean) {
  EXPECT_EQ(CleanTitle(GetParam().name), GetParam().want);
  EXPECT_EQ(CleanTitleEveryStep(GetParam().name), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(Title, HandChecked, ::testing::ValuesIn(kHandChecked));

struct PrefixCase {
  const char* name;
  const char* prefix;
  const char* want;
};

TEST(TitleGenerate, PrefixRule) {
  const PrefixCase cases[] = {
      {"Organic Matcha Green Tea Powder 100g (Pack of 2) - 30 Sticks, Value Pack |", "Kyoto",
       "Kyoto Organic Matcha Green Tea Powder"},
      {"Kyotofu Dessert Mix", "Kyoto", "Kyotofu Dessert Mix"},
      {"KYOTO Green Tea", "Kyoto", "KYOTO Green Tea"},
      {"500ml", "Kyoto", "Kyoto "},
      {"500ml", "", ""},
      {"Green Tea 100g", "", "Green Tea"},
      {" \u3000Green Tea\t", "Kyoto", "Kyoto Green Tea"},
      {"Tea 100g", "Tea Co", "Tea Co Tea"},
      {"ｋｙｏｔｏ Matcha", "ＫＹＯＴＯ", "ｋｙｏｔｏ Matcha"},  // full-width letters fold too
      {"\u0130stanbul Tea", "istanbul", "\u0130stanbul Tea"},
      {"ΣΟΦΙΑ Tea", "σοφια", "ΣΟΦΙΑ Tea"},
      {"Straße Tea", "STRASSE", "STRASSE Straße Tea"},  // one character maps to one character
  };
  for (const auto& c : cases) {
    EXPECT_EQ(generateRuleBased(c.name, c.prefix), c.want) << c.name << " / " << c.prefix;
  }
}

TEST(TitleGenerate, OneResultPerProductInOrderWithProgress) {
  std::vector<model::Product> products(3);
  products[0].ASIN = "B000000001";
  products[0].ShopeeProductName = "Green Tea 100g";
  products[1].ASIN = "B000000002";
  products[1].ShopeeProductName = "500ml";
  products[2].ASIN = "B000000001";
  products[2].ShopeeProductName = "Kyoto Matcha";
  config::Config cfg;
  cfg.TitlePrefix = "Kyoto";
  std::ostringstream out;

  std::vector<model::TitleResult> got = Generate(products, cfg, out);

  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].ASIN, "B000000001");
  EXPECT_EQ(got[0].GeneratedTitle, "Kyoto Green Tea");
  EXPECT_EQ(got[1].ASIN, "B000000002");
  EXPECT_EQ(got[1].GeneratedTitle, "Kyoto ");
  EXPECT_EQ(got[2].ASIN, "B000000001");
  EXPECT_EQ(got[2].GeneratedTitle, "Kyoto Matcha");
  EXPECT_EQ(out.str(),
            "  [1/3] Generating title for B000000001...\n"
            "      Green Tea 100g \u2192 Kyoto Green Tea\n"
            "  [2/3] Generating title for B000000002...\n"
            "      500ml \u2192 Kyoto \n"
            "  [3/3] Generating title for B000000001...\n");
}

// A corpus of generated names: words, pack sizes and quantities in English and Japanese,
// full-width digits, ideographic spaces and trailing separators, all from a fixed seed.
class Corpus {
 public:
  explicit Corpus(uint32_t seed) : rng_(seed) {}

  std::string Name() {
    std::string s;
    int n = 1 + Pick(6);
    for (int i = 0; i < n; ++i) {
      if (i > 0) s += kGlue[Pick(std::size(kGlue))];
      s += Fragment();
    }
    return s + kTrailers[Pick(std::size(kTrailers))];
  }

  // Only words that no rule touches, joined by single spaces.
  std::string PlainName() {
    std::string s = kWords[Pick(std::size(kWords))];
    int n = Pick(5);
    for (int i = 0; i < n; ++i) s += std::string(" ") + kWords[Pick(std::size(kWords))];
    return s;
  }

  int Pick(size_t n) { return static_cast<int>(rng_() % n); }

 private:
  std::string Fragment() {
    switch (Pick(4)) {
      case 0:
        return kQuantities[Pick(std::size(kQuantities))];
      case 1:
        return kJapanese[Pick(std::size(kJapanese))];
      default:
        return kWords[Pick(std::size(kWords))];
    }
  }

  static constexpr const char* kWords[] = {"Organic",   "Matcha",   "Green", "Tea",      "Powder",   "Hair",  "Clips",
                                           "Sunscreen", "Milk",     "Towel", "Premium",  "Japanese", "Soy",   "Sauce",
                                           "Cotton",    "Face",     "Mask",  "Blue",     "Kyoto",    "Honey", "Curry",
                                           "Roux",      "Mild",     "緑茶",  "ほうじ茶", "抹茶",     "醤油",  "タオル",
                                           "無添加",    "（Blue）", "ＵＶ",  "Ｎｏ．１", "Ｃａｆｅ"};
  static constexpr const char* kQuantities[] = {"100g",
                                                "50 g",
                                                "1.5kg",
                                                "500ml",
                                                "2 fl oz",
                                                "16 oz",
                                                "2 lbs",
                                                "(Pack of 2)",
                                                "Pack of 3",
                                                "- 30 Sticks",
                                                "- 500 ml",
                                                "60 Capsules",
                                                "(30 Days / 2 Capsules per Day)",
                                                "24 Count",
                                                "Value Pack",
                                                "Multi-Pack",
                                                "x 2",
                                                "× 3",
                                                "Qty: 4",
                                                "(12 Pieces)",
                                                "(Trial Size)",
                                                "SPF 50 g",
                                                "SPF50+",
                                                "- Total Length Approx. 20 cm",
                                                "- 300g Large Pack",
                                                "3 Share Pack",
                                                "１００ｇ",
                                                "５個入"};
  static constexpr const char* kJapanese[] = {"2g×50袋",   "(100個入)", "（30枚入り）", "5枚セット",
                                              "14粒入",    "お徳用",    "大容量",       "業務用",
                                              "3個セット", "10本入り",  "ティーバッグ", "詰め替え"};
  static constexpr const char* kGlue[] = {" ", " ", " ", "  ", "\u3000", " \u3000", "\t"};
  static constexpr const char* kTrailers[] = {"",     " ,",     " |", " -", " , |",  " , -",
                                              " | -", " , | -", " –", " —", "\u3000"};

  std::mt19937 rng_;
};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

bool ValidUTF8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t len;
    if (util::DecodeRune(s, i, &len) == 0xFFFD && len == 1) return false;
    i += len;
  }
  return true;
}

void ExpectTidy(const std::string& name, const std::string& got) {
  SCOPED_TRACE(name);
  EXPECT_LE(got.size(), name.size());
  EXPECT_EQ(util::TrimSpace(got), got);
  for (size_t i = 1; i < got.size(); ++i) {
    ASSERT_FALSE(IsBlank(got[i - 1]) && IsBlank(got[i])) << got;
  }
}

TEST(TitleCorpus, CleanedNamesAreTidyValidAndNeverLonger) {
  Corpus corpus(20240611);
  for (int i = 0; i < 400; ++i) {
    std::string name = corpus.Name();
    std::string got = CleanTitle(name);
    ExpectTidy(name, got);
    EXPECT_TRUE(ValidUTF8(got)) << name;
    // The trailers come in the order the cleaner removes them, so none is left over.
    for (const char* sep : {"-", "|", ",", "–", "—"}) EXPECT_FALSE(util::EndsWith(got, sep)) << name;
    // Counts, weights and Japanese pack sizes of the corpus are all gone.
    for (const char* gone : {"Pack", "ml", "Capsules", "Count", "袋", "お徳用", "oz"}) {
      EXPECT_FALSE(util::Contains(got, gone)) << name << " -> " << got;
    }
  }
}

TEST(TitleCorpus, CleanNamesPassUnchangedAndTitlesAreStable) {
  Corpus corpus(7);
  for (int i = 0; i < 200; ++i) {
    std::string name = corpus.PlainName();
    EXPECT_EQ(CleanTitle(name), name);
  }
  for (int i = 0; i < 300; ++i) {
    std::string name = corpus.Name();
    std::string cleaned = CleanTitle(name);
    std::string title = generateRuleBased(name, "Kyoto");
    EXPECT_LE(title.size(), name.size() + std::string("Kyoto ").size());
    EXPECT_TRUE(title == cleaned || title == "Kyoto " + cleaned) << name;
    // Running a title through again changes nothing once its text is clean (a bare prefix
    // loses its trailing blank to the trim).
    if (!cleaned.empty() && CleanTitle(cleaned) == cleaned) {
      EXPECT_EQ(generateRuleBased(title, "Kyoto"), title) << name;
    }
  }
}

// The cleaner skips a step when the text lacks a character or word that every match of the
// step's pattern holds; skipping must never change a result.
TEST(TitleCorpus, ShortcutsGiveTheSameResultAsEveryStep) {
  Corpus corpus(31337);
  for (int i = 0; i < 400; ++i) {
    std::string name = corpus.Name();
    EXPECT_EQ(CleanTitle(name), CleanTitleEveryStep(name)) << name;
  }
  // Long texts, where the quantities are looked up in one batch: many names in a row repeat
  // quantities, with and without SPF in front.
  for (int i = 0; i < 20; ++i) {
    std::string name;
    while (name.size() < 3000) name += corpus.Name() + " ";
    EXPECT_EQ(CleanTitle(name), CleanTitleEveryStep(name)) << name;
  }
  // The shortcut words are searched for in ASCII only; that finds every match as long as no
  // character outside ASCII folds to one of their letters.
  std::string others;
  for (char32_t r = 0x80; r <= 0x10FFFF; ++r) {
    if (r < 0xD800 || r > 0xDFFF) util::AppendRune(&others, r);
  }
  EXPECT_FALSE(RE2::PartialMatch(others, "(?i)[acefglnopqrtuxz]"));
  EXPECT_TRUE(RE2::PartialMatch(others, "(?i)[k]"));  // the Kelvin sign, which the words avoid
}

TEST(TitleCorpus, InvalidUTF8NeverCrashes) {
  Corpus corpus(99);
  for (int i = 0; i < 300; ++i) {
    std::string name = corpus.Name();
    // Break the text: cut a multi-byte character, drop in stray bytes.
    if (!name.empty()) name.erase(static_cast<size_t>(corpus.Pick(name.size())), 1);
    name.insert(static_cast<size_t>(corpus.Pick(name.size() + 1)), 1, static_cast<char>(0x80 + corpus.Pick(128)));
    std::string got = CleanTitle(name);
    ExpectTidy(name, got);
    EXPECT_EQ(CleanTitleEveryStep(name), got);
    generateRuleBased(name, "Kyoto");
  }
  EXPECT_EQ(CleanTitle("\xff\xfe 100g \xc3"), "\xff\xfe \xc3");
  EXPECT_EQ(generateRuleBased("\xe7\xb7 Tea", "\xe7\xb7"), "\xe7\xb7 Tea");
}

}  // namespace
}  // namespace marbek::title
