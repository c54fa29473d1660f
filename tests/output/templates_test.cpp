#include "output/templates.h"

#include <gtest/gtest.h>

#include "assets/embedded.h"
#include "xlsx/packages.h"

namespace marbek::output {
namespace {

std::string Builtin(const std::string& name) { return std::string(*assets::FindEmbedded("assets/templates/" + name)); }

// A workbook with a Template sheet holding the cells given.
std::string SmallWorkbook(const std::map<std::string, std::string>& cells) {
  xlsx::Workbook wb = xlsx::Workbook::New();
  wb.RenameSheet("Sheet1", "Template");
  for (const auto& [cell, text] : cells) wb.SetText("Template", cell, text);
  return wb.SaveBytes();
}

std::string WithCells(const std::string& package, const std::map<std::string, std::string>& cells) {
  xlsx::Workbook wb = xlsx::Workbook::OpenBytes(package);
  for (const auto& [cell, text] : cells) wb.SetText("Template", cell, text);
  return wb.SaveBytes();
}

TEST(TemplateFamily, DetectedFromTheContent) {
  struct Case {
    const char* name;
    std::string package;
    std::optional<std::string> want;
  };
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
  };
  for (const auto& c : cases) {
    xlsx::Workbook wb = xlsx::Workbook::OpenBytes(c.package);
    EXPECT_EQ(DetectFamily(wb, KeyRow::Read(wb)), c.want) << c.name;
  }
}

TEST(TemplateCheck, EachBuiltinTemplateFitsItsFamilyOnly) {
  for (std::string_view kind : kTemplateKinds) {
    xlsx::Workbook wb = xlsx::Workbook::OpenBytes(Builtin(std::string(kind) + ".xlsx"));
    TemplateCheck check = CheckTemplate(kind, KeyRow::Read(wb));
    EXPECT_TRUE(check.problems.empty()) << kind;
    for (const auto& c : check.columns) {
      EXPECT_EQ(c.at, c.column.letter) << kind << " " << c.column.key;
      EXPECT_EQ(c.found, c.column.key) << kind << " " << c.column.letter;
    }
  }
  xlsx::Workbook basic = xlsx::Workbook::OpenBytes(Builtin("basic.xlsx"));
  EXPECT_EQ(CheckTemplate("beauty", KeyRow::Read(basic)).problems,
            (std::vector<std::string>{
                "no column has the key ps_product_global_attribute.100037|0|0 (Region of Origin)",
                "no column has the key ps_product_global_attribute.100974|0|0 (Ingredient)"}));
  EXPECT_EQ(CheckTemplate("basic", KeyRow({"", "Product Name"})).problems,
            std::vector<std::string>{"row 1 holds no machine keys, so no column can be checked"});
}

TEST(TemplateCheck, ColumnsAreFoundByTheNameOfTheirKey) {
  // Flags after the name differ between templates; the first column with the name counts.
  KeyRow row({"ps_category|1|0", "Not a key", "ps_price|0|1", "ps_price|1|1", "", "ps_weight"});
  EXPECT_EQ(row.Find("ps_category|0|0"), "A");
  EXPECT_EQ(row.Find("ps_price|1|1"), "C");
  EXPECT_EQ(row.Find("ps_weight|1|1"), "");  // a bare name is no machine key
  EXPECT_EQ(row.At("C"), "ps_price|0|1");
  EXPECT_EQ(row.At("ZZ"), "");

  ColumnPlan plan("basic", row);
  EXPECT_EQ(plan.LetterOf("ps_price"), "C");
  EXPECT_EQ(plan.LetterOf("ps_product_name"), "");
  EXPECT_EQ(plan.missing().size(), TemplateColumnsOf("basic").size() - 2);

  ColumnPlan by_letter("food_beverages", KeyRow({"", "Product Name"}));  // no key row: documented letters
  EXPECT_EQ(by_letter.LetterOf("ps_price"), "P");
  EXPECT_EQ(by_letter.LetterOf(KeyName(kIngredientKey)), "BV");
  EXPECT_TRUE(by_letter.missing().empty());
  EXPECT_EQ(ColumnPlan("basic", KeyRow({})).LetterOf(KeyName(kRegionOfOriginKey)), "");  // basic has none
}

}  // namespace
}  // namespace marbek::output
