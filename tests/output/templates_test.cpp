/*
 * Checks how a shop template workbook is recognised and read. The tests build workbooks as bytes,
 * from the embedded templates, the shared fixtures or a few cells, then reopen them and read row 1
 * through KeyRow::Read. That key row is the shared input: DetectFamily, CheckTemplate, ColumnPlan,
 * OtherMarketProblem and ReadLayout take their column positions from it. Most tests run a table of
 * cases and print the case name or input on a mismatch.
 */
#include "output/templates.h"

#include <gtest/gtest.h>

#include "assets/embedded.h"
#include "xlsx/packages.h"

namespace marbek::output {
namespace {

// Copies the embedded bytes into a string of its own. The lookup result is dereferenced unchecked,
// so the name must be one of the files embedded under assets/templates/.
std::string Builtin(const std::string& name) { return std::string(*assets::FindEmbedded("assets/templates/" + name)); }

// A workbook with a Template sheet holding the cells given.
std::string SmallWorkbook(const std::map<std::string, std::string>& cells) {
  xlsx::Workbook wb = xlsx::Workbook::New();
  // The sheet must be renamed before any cell is set, because the loop below addresses it as
  // Template.
  wb.RenameSheet("Sheet1", "Template");
  for (const auto& [cell, text] : cells) wb.SetText("Template", cell, text);
  return wb.SaveBytes();
}

// Writes cells over an existing package and returns new bytes; the package must already have a
// Template sheet. Cells not listed keep their content, and an empty text blanks one, as the C2
// case of the family test does.
std::string WithCells(const std::string& package, const std::map<std::string, std::string>& cells) {
  xlsx::Workbook wb = xlsx::Workbook::OpenBytes(package);
  for (const auto& [cell, text] : cells) wb.SetText("Template", cell, text);
  return wb.SaveBytes();
}

TEST(TemplateFamily, DetectedFromTheContent) {
  struct Case {
    const char* name;
    std::string package;
    // nullopt means that no family may be claimed for the package, which differs from falling back
    // to basic.
    std::optional<std::string> want;
  };
  // The cases separate the signals. With the attribute keys moved, C2 decides, and with C2 blank
  // the category list does. An advanced template whose C2 is 100001 fits no known family, and
  // neither does a sheet without keys, while bare 2023 keys still give basic.
  const Case cases[] = {
      {"built-in basic", Builtin("basic.xlsx"), "basic"},
      {"built-in beauty", Builtin("beauty.xlsx"), "beauty"},
      {"built-in food & beverages", Builtin("food_beverages.xlsx"), "food_beverages"},
      {"attribute keys moved: the top-level category in C2",
       testing::BuiltinTemplateWithColumnAtD("food_beverages.xlsx"), "food_beverages"},
      {"attribute keys moved, no C2: the category list",
       WithCells(testing::BuiltinTemplateWithColumnAtD("beauty.xlsx"), {{"C2", ""}}), "beauty"},
      {"basic keys, no attribute keys", SmallWorkbook({{"A1", "ps_category|0|0"}, {"A2", "basic"}}), "basic"},
      {"advanced template of another category",
       SmallWorkbook({{"A1", "ps_category|1|0"}, {"A2", "advanced"}, {"C2", "100001"}}), std::nullopt},
      {"attribute keys at neither family's letters",
       SmallWorkbook({{"A1", "ps_category|1|0"}, {"B1", std::string(kRegionOfOriginKey)}}), std::nullopt},
      {"no key row", testing::SmallTemplate(), std::nullopt},
      {"2023 layout: bare keys", testing::Template2023("Package weight in kg."), "basic"},
      {"2026 layout", testing::Template2026("Package weight in kg."), "basic"},
  };
  for (const auto& c : cases) {
    xlsx::Workbook wb = xlsx::Workbook::OpenBytes(c.package);
    EXPECT_EQ(DetectFamily(wb, KeyRow::Read(wb)), c.want) << c.name;
  }
}

TEST(TemplateCheck, EachBuiltinTemplateFitsItsFamilyOnly) {
  for (std::string_view kind : kTemplateFamilies) {
    xlsx::Workbook wb = xlsx::Workbook::OpenBytes(Builtin(std::string(kind) + ".xlsx"));
    // For a matching family, the letter where a key was found must equal the documented letter,
    // and the cell must hold the full key, flags included. That is stricter than KeyRow::Find,
    // which compares names alone, so a built-in template whose columns shift fails here.
    TemplateCheck check = CheckTemplate(kind, KeyRow::Read(wb));
    EXPECT_TRUE(check.problems.empty()) << kind;
    for (const auto& c : check.columns) {
      EXPECT_EQ(c.at, c.column.letter) << kind << " " << c.column.key;
      EXPECT_EQ(c.found, c.column.key) << kind << " " << c.column.letter;
    }
  }
  xlsx::Workbook basic = xlsx::Workbook::OpenBytes(Builtin("basic.xlsx"));
  // The whole list is compared, so basic must lack exactly these two beauty keys, reported in this
  // order.
  EXPECT_EQ(CheckTemplate("beauty", KeyRow::Read(basic)).problems,
            (std::vector<std::string>{
                "no column has the key ps_product_global_attribute.100037|0|0 (Region of Origin)",
                "no column has the key ps_product_global_attribute.100974|0|0 (Ingredient)"}));
  // A row without keys gives one problem for the whole row instead of one for each column of the
  // family.
  EXPECT_EQ(CheckTemplate("basic", KeyRow({"", "Product Name"})).problems,
            std::vector<std::string>{"row 1 holds no machine keys, so no column can be checked"});
}

TEST(TemplateCheck, ColumnsAreFoundByTheNameOfTheirKey) {
  // Flags after the name differ between templates; the first column with the name counts.
  KeyRow row({"ps_category|1|0", "Not a key", "ps_price|0|1", "ps_price|1|1", "", "ps_weight"});
  EXPECT_EQ(row.Find("ps_category|0|0"), "A");
  // D1 holds exactly ps_price|1|1, yet C wins because its name matches first.
  EXPECT_EQ(row.Find("ps_price|1|1"), "C");
  EXPECT_EQ(row.Find("ps_weight|1|1"), "F");  // a bare name, as the 2023 templates write keys
  EXPECT_EQ(row.At("C"), "ps_price|0|1");
  // A letter beyond the end of the row reads as empty text.
  EXPECT_EQ(row.At("ZZ"), "");

  ColumnPlan plan("basic", row);
  EXPECT_EQ(plan.LetterOf("ps_price"), "C");
  // Once the row holds keys, an absent column gives an empty letter; the documented letter is not
  // used in its place.
  EXPECT_EQ(plan.LetterOf("ps_product_name"), "");
  EXPECT_EQ(plan.LetterOf("ps_weight"), "F");
  // The three columns found are ps_category in A, ps_price in C and ps_weight in F.
  EXPECT_EQ(plan.missing().size(), TemplateColumnsOf("basic").size() - 3);

  ColumnPlan by_letter("food_beverages", KeyRow({"", "Product Name"}));  // no key row: documented letters
  EXPECT_EQ(by_letter.LetterOf("ps_price"), "P");
  EXPECT_EQ(by_letter.LetterOf(KeyName(kIngredientKey)), "BV");
  // With no keys to compare, the plan counts nothing as missing, although CheckTemplate reports
  // such a row as a problem.
  EXPECT_TRUE(by_letter.missing().empty());
  EXPECT_EQ(ColumnPlan("basic", KeyRow({})).LetterOf(KeyName(kRegionOfOriginKey)), "");  // basic has none
}

TEST(TemplateCheck, BareKeysCountWhenTheyLookLikeKeysAndDotsMatchUnderscores) {
  struct Case {
    const char* text;  // in row 1
    const char* key;   // looked for
    bool found;
  };
  // The name must match as a whole: ps_price does not find ps_prices, nor 8003 find 80030. An
  // underscore alone does not make a key, since a space or non-ASCII letters rule the text out,
  // and an empty name matches nothing.
  const Case cases[] = {
      {"ps_price", "ps_price|1|1", true},
      {"channel_id_8003", "channel_id.8003|0|0", true},
      {"channel_id.8003", "channel_id_8003", true},
      {"channel_id.8003|0|0", "channel_id_8003", true},
      {"ps_product_global_attribute_100037", "ps_product_global_attribute.100037|0|0", true},
      {"ps_price", "ps_prices|1|1", false},
      {"channel_id.8003", "channel_id.80030|0|0", false},
      {"Product Name", "Product Name", false},        // a heading: a space
      {"Price", "Price", false},                      // a heading: no underscore
      {"ps_price (SGD)", "ps_price (SGD)", false},
      {"価格_SGD", "価格_SGD", false},
      {"|0|0", "", false},
  };
  for (const auto& c : cases) {
    // The row has a single cell, so a match can only be column A.
    KeyRow row({c.text});
    EXPECT_EQ(row.Find(c.key), c.found ? "A" : "") << c.text << " / " << c.key;
  }
}

TEST(TemplateCheck, ShippingChannelsOfAnotherMarketAreNamed) {
  struct Case {
    const char* name;
    // Replacing R1 removes the layout's own channel, while adding S1 leaves it in place, which is
    // why the case with ours beside another has no problem.
    std::map<std::string, std::string> row1;  // over the 2023 layout, whose channel is R
    std::vector<std::string> problems;
    // True when other channels are present and ours is not. With no channel key at all, the
    // ordinary missing-column problem is expected instead.
    bool other_market;
  };
  const std::string other = ": it comes from another market's Seller Centre; download the template of your Singapore shop";
  const Case cases[] = {
      {"two other channels", {{"R1", "channel_id.8003|0|0"}, {"S1", "channel_id_8005"}},
       {"this template's shipping channels are 8003, 8005" + other}, true},
      {"one other channel", {{"R1", "channel_id_8003"}}, {"this template's shipping channel is 8003" + other}, true},
      {"ours beside others", {{"S1", "channel_id_8003"}}, {}, false},
      {"no channel at all", {{"R1", "Doorstep Delivery"}},
       {"no column has the key channel_id.18045|0|0 (Doorstep Delivery (Overseas))"}, false},
  };
  for (const auto& c : cases) {
    xlsx::Workbook wb = xlsx::Workbook::OpenBytes(WithCells(testing::Template2023("kg"), c.row1));
    KeyRow row = KeyRow::Read(wb);
    EXPECT_EQ(CheckTemplate("basic", row).problems, c.problems) << c.name;
    EXPECT_EQ(OtherMarketProblem(row).has_value(), c.other_market) << c.name;
  }
}

TEST(TemplateLayout, ProductsStartAfterTheHeadingBlock) {
  struct Case {
    const char* name;
    std::string package;
    int first_product_row;
    // Counts the filled rows, not the span down to the last one: a product in row 9 under a start
    // at row 7 gives 1, and B6 with E6 count as one row.
    int product_rows;
  };
  const Case cases[] = {
      {"built-in: six heading rows", Builtin("basic.xlsx"), 7, 0},
      {"2023: five heading rows", testing::Template2023("kg"), 6, 0},
      {"2026: six heading rows", testing::Template2026("kg"), 7, 0},
      {"2023 with products left in it",
       testing::Template2023("kg", {{"B6", "Old Tea"}, {"E6", "9.90"}, {"B7", "Old Cup"}}), 6, 2},
      {"2026 with products left in it", testing::Template2026("kg", {{"B7", "Old Tea"}, {"E7", "12"}}), 7, 1},
      {"products after an empty row", testing::Template2026("kg", {{"B9", "Old Tea"}}), 7, 1},
      {"a price right under the headings", testing::Template2023("kg", {{"E6", "1.5"}, {"E7", "2"}}), 6, 2},
      {"no key row: row 7 whatever the rows hold",
       WithCells(testing::SmallTemplate(), {{"B3", "Name"}, {"B5", "x"}, {"B8", "y"}}), 7, 1},
  };
  for (const auto& c : cases) {
    xlsx::Workbook wb = xlsx::Workbook::OpenBytes(c.package);
    TemplateLayout layout = ReadLayout(wb, "basic", KeyRow::Read(wb));
    EXPECT_EQ(layout.first_product_row, c.first_product_row) << c.name;
    EXPECT_EQ(layout.product_rows, c.product_rows) << c.name;
  }
}

TEST(TemplateLayout, WeightUnitFromTheWeightColumnsHeadings) {
  // A unit counts as a word of its own, so the letters inside "Range", "progress" or "diagram" do
  // not match. Any mention of kilograms wins, even where the text also says "1000 grams".
  const std::pair<const char*, bool> headings[] = {
      {"berat produk (gram)", true},
      {"Weight (g)", true},
      {"Weight in grams", true},
      {"Berat (gr)", true},
      {"重量（グラム）", true},
      {"重量（g）", true},
      {"Package weight in kg.", false},
      {"Weight (KG)", false},
      {"Weight in kilograms; 1 kilogram is 1000 grams", false},
      {"重量（キログラム）", false},
      {"Weight", false},
      {"Range: 0.01-1000", false},
      {"great progress diagram", false},
      {"", false},
  };
  for (const auto& [text, grams] : headings) EXPECT_EQ(AsksForGrams(text), grams) << text;

  // Only the Weight column's heading rows count, and only those above the products.
  struct Case {
    const char* name;
    std::string package;
    bool grams;
  };
  // The E5 text is in a heading row but under another column. The Q6 text is in row 6, where the
  // products of the 2023 layout start, so neither may switch the unit to grams.
  const Case cases[] = {
      {"2023 rule row in grams", testing::Template2023("berat produk (gram)"), true},
      {"2026 rule row in grams", testing::Template2026("Weight (g)"), true},
      {"2026 rule row in kilograms", testing::Template2026("Package weight in kg."), false},
      {"grams in another column", testing::Template2023("Package weight", {{"E5", "price per gram"}}), false},
      {"grams in a product row", testing::Template2023("Package weight", {{"Q6", "500 gr"}, {"E6", "3"}}), false},
      {"built-in", Builtin("basic.xlsx"), false},
  };
  for (const auto& c : cases) {
    xlsx::Workbook wb = xlsx::Workbook::OpenBytes(c.package);
    EXPECT_EQ(ReadLayout(wb, "basic", KeyRow::Read(wb)).weight_in_grams, c.grams) << c.name;
  }
}

}  // namespace
}  // namespace marbek::output
