/*
 * Exports products into upload workbooks and reads the results back, mostly through Python, to
 * check cells, printed messages and template parts. Each product goes by its category ID to one of
 * three template families, and every family in use gives one workbook. A template comes from the
 * directory given or from the built-in copy, and its headings decide the first product row, the
 * columns and the unit of weight. Helpers for single fields are tested directly, and the last
 * tests pin the built-in templates to the columns expected here.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "assets/templates.h"
#include "output/output.h"
#include "support/cli_runner.h"
#include "support/error_text.h"
#include "support/linux_only.h"
#include "util/error.h"
#include "util/files.h"
#include "util/text.h"
#include "xlsx/packages.h"
#include "xlsx/read_back.h"

namespace marbek::output {
namespace {

using model::Product;
using nlohmann::json;
using testing::ReadBack;
using testing::RowByKey;
using testing::SheetOf;

// The defaults show up in expected cells: a price of 1980 gives "¥1980" in the parent SKU, and
// 1500 g gives "1.50" in a kilogram column. Tests set the fields anew where they need other
// values.
Product MakeProduct(std::string asin, int64_t category, std::string title) {
  Product p;
  p.ASIN = std::move(asin);
  p.ShopeeCategoryID = category;
  p.GeneratedTitle = std::move(title);
  p.AmazonPriceJPY = 1980;
  p.WeightG = 1500;
  return p;
}

// Follows the line about the saved workbook when the built-in template was used. Tests that
// install a template of their own expect no such note.
std::string StandInNote(const std::string& kind) {
  return "  note: built-in " + kind + " template used; for uploads put Shopee's current template at data/template/" +
         kind + ".xlsx (marbek templates --install)\n";
}

// The IDs are neighbours on either side of a boundary, such as 100654, 100655 and 100656 or 102013
// and 102014, so a range that is off by one shows. Zero, negative and unlisted IDs fall back to
// basic.
TEST(MassUploadFamilies, CategoryIDPicksTheTemplate) {
  const std::pair<int64_t, const char*> cases[] = {
      {100629, "food_beverages"},
      {100645, "food_beverages"},
      {100654, "food_beverages"},
      {100655, "basic"},
      {100656, "food_beverages"},
      {100838, "food_beverages"},
      {100849, "basic"},
      {100850, "food_beverages"},
      {100858, "food_beverages"},
      {100630, "beauty"},
      {100658, "beauty"},
      {100667, "basic"},
      {100905, "beauty"},
      {102013, "beauty"},
      {102014, "basic"},
      {0, "basic"},
      {-5, "basic"},
      {100001, "basic"},
  };
  for (const auto& [id, kind] : cases) EXPECT_EQ(templateFamilyOf(id), kind) << id;
}

// The yen part is left out for prices of zero or below. An empty ASIN gives an empty SKU only when
// there is no price either; with a price the prefix stays.
TEST(MassUploadFields, ParentSKU) {
  struct Case {
    std::string asin;
    int64_t price;
    std::string want;
  };
  const Case cases[] = {
      {"B000000000", 1980, "ASIN:B000000000 ¥1980"},
      {"B000000000", 0, "ASIN:B000000000"},
      {"B000000000", -3, "ASIN:B000000000"},
      {"", 0, ""},
      {"", 500, "ASIN: ¥500"},
  };
  for (const auto& c : cases) {
    Product p;
    p.ASIN = c.asin;
    p.AmazonPriceJPY = c.price;
    EXPECT_EQ(formatParentSKU(p), c.want) << c.asin << " " << c.price;
  }
}

// The product's own field wins over the description. In a description a heading counts only on a
// line after the first, and its section runs to the next blank line or to the end. Headings are
// tried in a fixed order and not by position, so Ingredients beats an earlier 原材料. The search also
// ends at the first heading found: an empty Ingredients section gives an empty result although 原材料
// has text.
TEST(MassUploadFields, IngredientsFromTheFieldOrTheDescription) {
  struct Case {
    const char* name;
    std::string ingredients;
    std::string description;
    std::string want;
  };
  const Case cases[] = {
      {"own field trimmed, description ignored", " \u3000Water, Salt\n", "x\nIngredients\nSugar", "Water, Salt"},
      {"section up to the blank line", "", "Tea\nIngredients\nWater, Sugar\n\nMore text", "Water, Sugar"},
      {"CRLF lines", "", "Tea\r\nIngredients\r\nWater\r\nSugar\r\n\r\nEnd", "Water\nSugar"},
      {"section to the end", "", "Tea\nIngredient\n  Rice  ", "Rice"},
      {"Japanese heading", "", "説明\n原材料\n小麦粉、砂糖\n\n注意", "小麦粉、砂糖"},
      {"second Japanese heading", "", "説明\n成分\n水", "水"},
      {"marker at the very start", "", "Ingredients\nWater", ""},
      {"empty section stops the search", "", "a\n原材料\n水\n\nIngredients\n  \n", ""},
      {"first marker in order wins", "", "a\n原材料\n水\n\nb\nIngredients\nWater", "Water"},
      {"no marker", "", "Just a description", ""},
  };
  for (const auto& c : cases) {
    Product p;
    p.Ingredients = c.ingredients;
    p.Description = c.description;
    EXPECT_EQ(resolveIngredients(p), c.want) << c.name;
  }
}

// The limit is 32767 UTF-16 units, while the table states sizes in UTF-8 bytes. An emoji takes two
// units and four bytes: after 32766 letters it would reach unit 32768 and is dropped whole, and
// after 32765 it just fits, giving 32765 + 4 bytes.
TEST(MassUploadFields, LongTextIsCutAtACharacterBoundary) {
  const std::string emoji = "\xf0\x9f\x98\x80";  // two UTF-16 units
  struct Case {
    const char* name;
    std::string text;
    size_t want_bytes;
  };
  const Case cases[] = {
      {"short", "abc", 3},
      {"exactly the limit", std::string(32767, 'a'), 32767},
      {"one over", std::string(32768, 'a'), 32767},
      {"pair would straddle the limit", std::string(32766, 'a') + emoji + "b", 32766},
      {"pair ends at the limit", std::string(32765, 'a') + emoji + "b", 32765 + 4},
      {"three-byte characters",
       [] {
         // 40000 characters are one unit each in UTF-16 and three bytes in UTF-8, so 32767 of them
         // remain, or 98301 bytes. A limit applied to bytes would cut far too early.
         std::string s;
         for (int i = 0; i < 40000; ++i) s += "あ";
         return s;
       }(),
       32767 * 3},
  };
  for (const auto& c : cases) EXPECT_EQ(FitCellText(c.text).size(), c.want_bytes) << c.name;
}

// GoogleTest builds a new fixture for every test, so each one starts with its own directory and an
// empty output stream.
class MassUploadWrite : public ::testing::Test {
 protected:
  testing::TempDir dir_;
  std::ostringstream out_;
};

TEST_F(MassUploadWrite, FillsEachFamilysTemplateFromRowSeven) {
  MARBEK_LINUX_ONLY("reads the workbook back with Linux's python3 (openpyxl)");
  Product tea = MakeProduct("B0TEA00001", 100780, "Green Tea");
  tea.Description = "Fine tea.\n原材料\n緑茶\n\n保存方法";
  tea.JANCode = "4901234567894";
  tea.ShopeePriceSGD = 25.5;
  tea.CoverImageURL = "https://img.example/tea/cover.jpg";
  // Ten images for eight columns, V to AC. The column after them, AD, holds the weight, so a ninth
  // address written there would overwrite it.
  for (int i = 1; i <= 10; ++i) tea.SubImageURLs.push_back("https://img.example/tea/" + std::to_string(i) + ".jpg");
  Product snack = MakeProduct("B0SNACK002", 100629, "Rice Cracker");
  snack.WeightG = 4;
  // Without a price in yen the parent SKU must be the ASIN alone, as I8 shows below.
  snack.AmazonPriceJPY = 0;
  Product cream = MakeProduct("B0CREAM003", 100870, "Face Cream");
  cream.Ingredients = "  Water, Glycerin ";
  cream.WeightG = 0;
  cream.SubImageURLs = {"https://img.example/cream/1.jpg"};
  Product widget = MakeProduct("B0WIDGET04", 0, "Widget");
  widget.WeightG = -20;
  widget.Description = "A widget.\nIngredients\nSteel";

  // Two food products enclose the others in the input. They must still land together in one
  // workbook, tea in row 7 and snack in row 8, in the order given.
  WriteMassUploadExcel({tea, cream, widget, snack}, dir_.Path("run"), out_);

  std::string run = dir_.Path("run");
  // The workbooks are reported in the order basic, beauty, food_beverages, whatever the order of
  // the products.
  EXPECT_EQ(out_.str(), "  Mass upload Excel saved: " + run + "/mass_upload.xlsx (1 products, template: basic)\n" +
                            StandInNote("basic") + "  Mass upload Excel saved: " + run +
                            "/mass_upload_beauty.xlsx (1 products, template: beauty)\n" + StandInNote("beauty") +
                            "  Mass upload Excel saved: " + run +
                            "/mass_upload_food_beverages.xlsx (2 products, template: food_beverages)\n" +
                            StandInNote("food_beverages"));

  json food = ReadBack(run + "/mass_upload_food_beverages.xlsx");
  json cells = SheetOf(food, "Template")["cells"];
  // Covers the derived cells: the JAN code is appended to the description, the ingredients are cut
  // out of it at 原材料, and a missing description is replaced by the title, as in C8. The snack's 4
  // g are 0.004 kg, which rounds to 0.00.
  json want_tea = {{"A7", 100780},
                   {"B7", "Green Tea"},
                   {"C7", "Fine tea.\n原材料\n緑茶\n\n保存方法\n\nJAN: 4901234567894"},
                   {"AZ7", "Japan"},
                   {"I7", "ASIN:B0TEA00001 ¥1980"},
                   {"BV7", "緑茶"},
                   {"P7", "25.50"},
                   {"Q7", "50"},
                   {"R7", "B0TEA00001"},
                   {"AD7", "1.50"},
                   {"AH7", "On"},
                   {"U7", "https://img.example/tea/cover.jpg"},
                   {"V7", "https://img.example/tea/1.jpg"},
                   {"AC7", "https://img.example/tea/8.jpg"},
                   {"A8", 100629},
                   {"B8", "Rice Cracker"},
                   {"C8", "Rice Cracker"},
                   {"I8", "ASIN:B0SNACK002"},
                   {"AD8", "0.00"}};
  // On a json that is not const, operator[] yields null for a missing cell, so a cell that was
  // never written fails the comparison instead of throwing.
  for (const auto& [cell, value] : want_tea.items())
    EXPECT_EQ(cells[cell], value) << cell;  // AD7 also shows the ninth URL went nowhere
  EXPECT_FALSE(cells.contains("AD9"));
  // The snack has no images, no Shopee price and no ingredients. Its cells stay absent and are not
  // written as empty text.
  EXPECT_FALSE(cells.contains("U8"));
  EXPECT_FALSE(cells.contains("P8"));  // no price was made: never a price of 0.00
  EXPECT_FALSE(cells.contains("BV8"));
  EXPECT_EQ(cells["C3"], "Product Description");  // the header block stays

  json beauty = SheetOf(ReadBack(run + "/mass_upload_beauty.xlsx"), "Template")["cells"];
  // The same field sits in a different column per family: the origin is AW here and AZ for food,
  // the ingredients CO here and BV for food.
  EXPECT_EQ(beauty["AW7"], "Japan");
  EXPECT_EQ(beauty["CO7"], "Water, Glycerin");
  EXPECT_FALSE(beauty.contains("AD7"));  // no weight given
  EXPECT_EQ(beauty["V7"], "https://img.example/cream/1.jpg");
  // One image fills V only, and AZ, the origin column of the food template, must stay empty in
  // this one.
  EXPECT_FALSE(beauty.contains("W7"));
  EXPECT_FALSE(beauty.contains("AZ7"));

  json basic = SheetOf(ReadBack(run + "/mass_upload.xlsx"), "Template")["cells"];
  EXPECT_FALSE(basic.contains("A7"));  // category 0 stays empty
  // Regression: the basic template has no Region of Origin column, and "Japan" stood in AZ
  // outside every heading.
  EXPECT_FALSE(basic.contains("AZ7"));
  // The weight of -20 g counts as not given, just like zero.
  EXPECT_FALSE(basic.contains("AD7"));
  EXPECT_EQ(basic["C7"], "A widget.\nIngredients\nSteel");
  // The description has an Ingredients section, but the basic template has no column for it, so
  // the text stays in the description alone.
  EXPECT_FALSE(basic.contains("BV7"));
}

// The check digit follows the GS1 rule. For 490123456789 the digits in odd places add up to 24 and
// those in even places to 34, taken three times; 24 + 102 = 126, and 4 is missing to the next ten.
// Only 8 or 13 ASCII digits pass, without trimming or conversion of full-width digits.
TEST(MassUploadFields, OnlyAValidEANGoesInTheGTINColumn) {
  const std::pair<const char*, bool> codes[] = {
      {"4901234567894", true},
      {"96385074", true},
      {"4901234567890", false},  // wrong check digit
      {"96385075", false},
      {"490123456789", false},
      {"04901234567894", false},  // 12 and 14 digits
      {"490123456789X", false},
      {" 4901234567894", false},
      {"４９０１２３４５６７８９４", false},
      {"", false},
  };
  for (const auto& [code, valid] : codes) EXPECT_EQ(IsEAN(code), valid) << code;
}

// Shopee's basic template of 2023: bare keys and five heading rows.
TEST_F(MassUploadWrite, A2023TemplateIsFilledFromRowSixUnderItsBareKeys) {
  MARBEK_LINUX_ONLY("reads the workbook back with Linux's python3 (openpyxl)");
  // The writer looks for data/template/basic.xlsx below the directory passed as its last argument,
  // so writing the file there replaces the built-in template.
  dir_.Write("shop/data/template/basic.xlsx", testing::Template2023("Package weight in kg."));
  Product tea = MakeProduct("B0TEA00001", 0, "Green Tea");
  tea.ShopeePriceSGD = 25.5;
  tea.JANCode = "4901234567894";
  tea.CoverImageURL = "https://img.example/tea/cover.jpg";
  tea.SubImageURLs = {"https://img.example/tea/1.jpg"};
  Product cup = MakeProduct("B0CUP00002", 0, "Tea Cup");
  WriteMassUploadExcel({tea, cup}, dir_.Path("run"), out_, dir_.Path("shop"));

  // No note follows, because the template came from the shop directory.
  EXPECT_EQ(out_.str(),
            "  Mass upload Excel saved: " + dir_.Path("run/mass_upload.xlsx") + " (2 products, template: basic)\n");
  json cells = SheetOf(ReadBack(dir_.Path("run/mass_upload.xlsx")), "Template")["cells"];
  const std::map<std::string, json> want = {
      {"ps_product_name", "Green Tea"},
      {"ps_product_description", "Green Tea\n\nJAN: 4901234567894"},
      {"ps_sku_parent_short", "ASIN:B0TEA00001 ¥1980"},
      {"ps_price", "25.50"},
      {"ps_stock", "50"},
      {"ps_sku_short", "B0TEA00001"},
      {"ps_item_cover_image", "https://img.example/tea/cover.jpg"},
      {"ps_item_image_1", "https://img.example/tea/1.jpg"},
      {"ps_weight", "1.50"},
      {"channel_id_18045", "On"},
  };
  // RowByKey gives the row's cells by column key, and the whole maps are compared, so a value
  // under an unexpected key fails as well. The JAN code appears only in the description, as this
  // template has no GTIN column.
  EXPECT_EQ(RowByKey(cells, 6), want);
  EXPECT_EQ(RowByKey(cells, 7)["ps_sku_short"], "B0CUP00002");
  // Two products fill rows 6 and 7; row 8 must have no product name.
  EXPECT_FALSE(cells.contains("B8"));
  EXPECT_EQ(cells["Q5"], "Package weight in kg.");  // the heading block stays
}

// Shopee's basic template of 2026: six heading rows, a GTIN column, and a sheet view that
// strict readers refuse but Excel and Shopee take, which must reach Shopee as it came.
TEST_F(MassUploadWrite, A2026TemplateGetsTheGTINAndKeepsItsPaneAndEveryOtherPart) {
  MARBEK_LINUX_ONLY("reads the workbook back with Linux's python3 (openpyxl)");
  std::string tpl = dir_.Write("shop/data/template/basic.xlsx", testing::Template2026("Package weight in kg."));
  // Five products for the possible states of a JAN code: valid with 13 digits, wrong check digit,
  // none, valid with 8 digits, and too short.
  std::vector<Product> products = {MakeProduct("B0TEA00001", 0, "Green Tea"), MakeProduct("B0CUP00002", 0, "Tea Cup"),
                                   MakeProduct("B0POT00003", 0, "Tea Pot"), MakeProduct("B0MUG00004", 0, "Mug"),
                                   MakeProduct("B0BOWL0005", 0, "Bowl")};
  products[0].JANCode = "4901234567894";
  products[1].JANCode = "4900000000001";  // wrong check digit
  products[3].JANCode = "96385074";       // EAN-8
  products[4].JANCode = "490123456789";   // too short
  WriteMassUploadExcel(products, dir_.Path("run"), out_, dir_.Path("shop"));

  std::string book = dir_.Path("run/mass_upload.xlsx");
  // Only the two codes refused are named, in one warning and in product order. The Tea Pot has no
  // code at all and is not mentioned.
  EXPECT_EQ(out_.str(),
            "  warning: " + book +
                ": JAN code is not a valid EAN-13 or EAN-8 for B0CUP00002, B0BOWL0005: left out of the GTIN column\n"
                "  Mass upload Excel saved: " +
                book + " (5 products, template: basic)\n");
  EXPECT_THROW(ReadBack(book), std::runtime_error) << "openpyxl refuses Shopee's pane, as it refuses Shopee's file";
  const std::string part = "xl/worksheets/sheet1.xml";
  // Both packages are read as raw XML, since openpyxl does not open them. Comparing with the
  // template shows what the export changed.
  json before = testing::ReadSheetXml(tpl, part);
  json after = testing::ReadSheetXml(book, part);
  EXPECT_EQ(after["pane"], before["pane"]);
  EXPECT_EQ(after["pane"]["activePane"], "bottom_left");
  for (const auto& [name, hash] : before["parts"].items()) {
    // The sheet with the products is the one part that must differ, so its hash is skipped and its
    // contents are checked separately.
    if (name == part) continue;
    EXPECT_EQ(after["parts"][name], hash) << name;
  }
  // The loop looks only at parts the template had; equal counts show that none was added.
  EXPECT_EQ(after["parts"].size(), before["parts"].size());

  const json& cells = after["cells"];
  EXPECT_EQ(cells["A6"], "Example");  // the heading block stays
  EXPECT_FALSE(cells.contains("B12"));
  // Rows 7 to 11 belong to products 0 to 4, and nullptr means that the GTIN cell must be absent.
  const std::pair<int, const char*> gtins[] = {
      {7, "4901234567894"}, {8, nullptr}, {9, nullptr}, {10, "96385074"}, {11, nullptr}};
  for (const auto& [row, gtin] : gtins) {
    std::map<std::string, json> values = RowByKey(cells, row);
    EXPECT_EQ(values["ps_sku_short"], products[static_cast<size_t>(row - 7)].ASIN) << row;
    // count is asked first because operator[] on the map would create the key. An absent cell
    // becomes a null json, which equals the expected value for nullptr.
    EXPECT_EQ(values.count("ps_gtin_code") ? values["ps_gtin_code"] : json(), gtin ? json(gtin) : json()) << row;
    EXPECT_EQ(values.count("ps_new_feature"), 0u) << row;
  }
  EXPECT_EQ(RowByKey(cells, 8)["ps_product_description"], "Tea Cup\n\nJAN: 4900000000001");  // still in the description
}

TEST_F(MassUploadWrite, WeightIsInWholeGramsWhereTheTemplateAsksForGrams) {
  // The unit is taken from the text of the template's weight heading: grams are written as whole
  // numbers, kilograms with two decimals, and a heading that names no unit is treated as
  // kilograms.
  MARBEK_LINUX_ONLY("reads the workbook back with Linux's python3 (openpyxl)");
  struct Case {
    const char* name;
    std::string package;
    std::vector<std::string> weights;  // of 1500 g, 4 g, 0 g, -20 g; empty: no cell
  };
  // No weight was written as a made-up 10 g (0.01 kg): the cell stays empty.
  const Case cases[] = {
      {"2023, grams", testing::Template2023("berat produk (gram)"), {"1500", "4", "", ""}},
      {"2023, kilograms", testing::Template2023("Package weight in kg."), {"1.50", "0.00", "", ""}},
      {"2023, no unit", testing::Template2023("Package weight"), {"1.50", "0.00", "", ""}},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    dir.Write("shop/data/template/basic.xlsx", c.package);
    std::vector<Product> products;
    for (int64_t grams : {1500, 4, 0, -20}) {
      // The size is read before the product is added, so the ASINs run from B0W0 to B0W3.
      products.push_back(MakeProduct("B0W" + std::to_string(products.size()), 0, "Weighed"));
      products.back().WeightG = grams;
    }
    std::ostringstream out;
    WriteMassUploadExcel(products, dir.Path("run"), out, dir.Path("shop"));
    json cells = SheetOf(ReadBack(dir.Path("run/mass_upload.xlsx")), "Template")["cells"];
    for (size_t i = 0; i < products.size(); ++i) {
      // This template has five heading rows, so product i stands in row 6 + i. A missing weight
      // cell is turned into empty text to match the table.
      json row = RowByKey(cells, 6 + static_cast<int>(i));
      EXPECT_EQ(row.contains("ps_weight") ? row["ps_weight"].get<std::string>() : "", c.weights[i])
          << c.name << " " << i;
    }
  }
}

// Regression: an earlier export installed as the template sent its products to Shopee again
// beside the new ones.
TEST_F(MassUploadWrite, ProductsLeftInTheTemplateAreLeftOutWithOneWarning) {
  MARBEK_LINUX_ONLY("reads the workbook back with Linux's python3 (openpyxl)");
  // The old rows need not be adjacent: in the first case rows 6, 7 and 9 are filled, and three are
  // counted across the gap. In the second, row 7 is empty and only row 8 counts.
  struct Case {
    const char* name;
    std::string package;
    int first_row;
    std::string warning;
  };
  const Case cases[] = {
      {"2023, three left",
       testing::Template2023("kg",
                             {{"B6", "Old Tea"}, {"E6", "9.90"}, {"B7", "Old Cup"}, {"E7", "5"}, {"B9", "Old Pot"}}),
       6, "3 product rows below its heading (row 6 on)"},
      {"2026, one left after an empty row", testing::Template2026("kg", {{"B8", "Old Tea"}, {"E8", "9.90"}}), 7,
       "1 product row below its heading (row 7 on)"},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    std::string tpl = dir.Write("shop/data/template/basic.xlsx", c.package);
    std::ostringstream out;
    WriteMassUploadExcel({MakeProduct("B0NEW00001", 0, "New Tea")}, dir.Path("run"), out, dir.Path("shop"));
    std::string book = dir.Path("run/mass_upload.xlsx");
    EXPECT_EQ(out.str(), "  warning: template " + tpl + " holds " + c.warning +
                             ": left out of the upload\n"
                             "  Mass upload Excel saved: " +
                             book + " (1 products, template: basic)\n")
        << c.name;
    // Read as raw XML, because openpyxl refuses the pane in the 2026 template.
    json sheet = testing::ReadSheetXml(book, "xl/worksheets/sheet1.xml");
    EXPECT_EQ(RowByKey(sheet["cells"], c.first_row)["ps_product_name"], "New Tea") << c.name;
    // Looks through the whole sheet, so an old row that was merely moved down would be found too.
    for (const auto& [cell, value] : sheet["cells"].items()) {
      EXPECT_NE(value, "Old Tea") << c.name << " " << cell;
      EXPECT_NE(value, "Old Cup") << c.name << " " << cell;
      EXPECT_NE(value, "Old Pot") << c.name << " " << cell;
    }
    std::string dimension = sheet["dimension"];
    // With one new product the used range must end at the first product row, 6 or 7. A range still
    // reaching to row 9 would mean that emptied rows were left behind.
    EXPECT_TRUE(util::EndsWith(dimension, std::to_string(c.first_row))) << c.name << ": " << dimension;
  }
}

TEST_F(MassUploadWrite, TemplateStructureTravelsUntouched) {
  MARBEK_LINUX_ONLY("reads the workbook back with Linux's python3 (openpyxl)");
  Product cream = MakeProduct("B0CREAM003", 100630, "Face Cream");
  WriteMassUploadExcel({cream}, dir_.path(), out_);
  // A family without products gets no workbook, not even one with headings alone.
  EXPECT_FALSE(util::Exists(dir_.Path("mass_upload.xlsx")));
  EXPECT_FALSE(util::Exists(dir_.Path("mass_upload_food_beverages.xlsx")));

  // The untouched built-in template is the yardstick for everything that should travel along:
  // names, sheets, their visibility and their validations.
  json before = ReadBack(testing::BuiltinTemplateCopy(dir_.path(), "beauty.xlsx"));
  json after = ReadBack(dir_.Path("mass_upload_beauty.xlsx"));
  EXPECT_EQ(after["defined_names"], before["defined_names"]);
  size_t changed = 0;
  // Adds 1 for every part whose hash differs; a part missing from the export counts too, as its
  // hash is null.
  for (const auto& [part, hash] : before["parts"].items()) changed += after["parts"][part] != hash;
  EXPECT_EQ(changed, 1u);  // only the Template sheet
  ASSERT_EQ(after["sheets"].size(), 10u);
  for (size_t i = 0; i < 10; ++i) {
    EXPECT_EQ(after["sheets"][i]["name"], before["sheets"][i]["name"]);
    EXPECT_EQ(after["sheets"][i]["state"], before["sheets"][i]["state"]);
    EXPECT_EQ(after["sheets"][i]["validations"], before["sheets"][i]["validations"]);
  }
  // Makes sure that the comparison above had something to compare: the Template sheet really does
  // carry validations.
  EXPECT_GT(SheetOf(after, "Template")["validations"].size(), 10u);
}

TEST_F(MassUploadWrite, OverlongTextIsCutWithAWarningAndControlCharactersSurvive) {
  MARBEK_LINUX_ONLY("reads the workbook back with Linux's python3 (openpyxl)");
  Product p = MakeProduct("B0LONG0001", 0, "Tea\x01 \xf0\x9f\x8d\xb5");
  // The emoji would take units 32767 and 32768, so it is dropped whole and the cell ends after
  // 32766 letters, one unit below the limit.
  p.Description = std::string(32766, 'd') + "\xf0\x9f\x98\x80" + std::string(7000, 'e');
  WriteMassUploadExcel({p}, dir_.path(), out_);
  EXPECT_EQ(out_.str(),
            "  warning: ASIN B0LONG0001: text for column C is longer than 32767 characters, cut to fit the cell\n"
            "  Mass upload Excel saved: " +
                dir_.Path("mass_upload.xlsx") + " (1 products, template: basic)\n" + StandInNote("basic"));
  json cells = SheetOf(ReadBack(dir_.Path("mass_upload.xlsx")), "Template")["cells"];
  EXPECT_EQ(cells["C7"], std::string(32766, 'd'));
  // A control character cannot stand in the sheet's XML and is stored in the escaped form _x0001_.
  // The tea emoji, outside the 16-bit range, has to come through unchanged.
  EXPECT_EQ(cells["B7"], "Tea_x0001_ \xf0\x9f\x8d\xb5");
}

TEST_F(MassUploadWrite, SaveFailureNamesTheCause) {
  MARBEK_LINUX_ONLY("the system's words for a directory in the way differ");
  util::MakeDirs(dir_.Path("mass_upload.xlsx"));  // a directory where the file should go
  try {
    WriteMassUploadExcel({MakeProduct("B0X", 0, "x")}, dir_.path(), out_);
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()),
              "saving mass upload xlsx: open " + dir_.Path("mass_upload.xlsx") + ": is a directory");
  }
}

// The workbooks are made on two threads but saved in order: a workbook that cannot be saved
// stops the export there, with what was saved before it printed and kept.
TEST_F(MassUploadWrite, ExportWorkbooksStopAtTheFirstThatCannotBeSaved) {
  struct Case {
    const char* blocked;  // a directory where this workbook should go
    std::vector<std::string> saved;
    std::string error;
  };
  const Case cases[] = {
      {"product_list.xlsx", {}, "writing Excel: saving xlsx: open {dir}/product_list.xlsx: is a directory"},
      {"mass_upload_beauty.xlsx",
       {"product_list.xlsx", "mass_upload.xlsx"},
       "writing Mass Upload Excel: saving mass upload xlsx: open {dir}/mass_upload_beauty.xlsx: is a directory"},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    // Opening a file for writing fails where a directory has its name, which blocks exactly one
    // workbook and leaves the rest of the export able to run.
    util::MakeDirs(dir.Path(c.blocked));
    std::ostringstream out;
    // One product per family, so that a full export would save four workbooks: the list, basic,
    // beauty and food_beverages, in this order.
    std::vector<Product> products = {MakeProduct("B0WIDGET01", 0, "Widget"), MakeProduct("B0CREAM002", 100630, "Cream"),
                                     MakeProduct("B0TEA00003", 100629, "Tea")};
    // The placeholder is replaced together with the file name, because ShownPath has to be applied
    // to the complete path.
    std::string error =
        util::ReplaceAll(c.error, std::string("{dir}/") + c.blocked, util::ShownPath(dir.Path(c.blocked)));
    EXPECT_EQ(testing::ErrorText([&] { WriteExportWorkbooks(products, dir.path(), out); }), error) << c.blocked;
    std::string want;
    for (const std::string& name : c.saved) {
      EXPECT_TRUE(util::Exists(dir.Path(name))) << name;
      std::string shown = util::ShownPath(dir.Path(name));
      if (name == "product_list.xlsx") want += "  Excel list saved: " + shown + "\n";
      if (name == "mass_upload.xlsx") {
        want += "  Mass upload Excel saved: " + shown + " (1 products, template: basic)\n" + StandInNote("basic");
      }
    }
    EXPECT_EQ(out.str(), want) << c.blocked;
    // The food workbook comes last in both cases. Being prepared on another thread must not let it
    // be saved after an earlier one failed.
    EXPECT_FALSE(util::Exists(dir.Path("mass_upload_food_beverages.xlsx"))) << c.blocked;
  }
}

TEST(BuiltinTemplates, OpenFromDiskOrTheBuiltinCopy) {
  MARBEK_LINUX_ONLY("reads the workbook back with Linux's python3 (openpyxl)");
  testing::TempDir dir;
  const std::pair<std::string, std::string> identity[] = {
      {"basic.xlsx", "basic"}, {"beauty.xlsx", "advanced"}, {"food_beverages.xlsx", "advanced"}};
  for (const auto& [name, type] : identity) {
    // An empty path and a path without a file both lead to the built-in copy.
    for (const std::string& path : {std::string(), dir.Path("missing.xlsx")}) {
      xlsx::Workbook wb = assets::OpenTemplateWorkbook(path, name);
      EXPECT_TRUE(wb.HasSheet("Template")) << name;
    }
  }
  json basic = ReadBack(testing::BuiltinTemplateCopy(dir.path(), "basic.xlsx"));
  EXPECT_EQ(SheetOf(basic, "Template")["cells"]["A2"], "basic");

  // A file that exists but cannot be read is an error. Falling back to the built-in template here
  // would hide that the user's own file was ignored.
  std::string damaged = dir.Write("damaged.xlsx", "not a workbook");
  try {
    assets::OpenTemplateWorkbook(damaged, "basic.xlsx");
    FAIL() << "damaged file opened";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "reading zip: Unrecognized archive format");
  }
  // The bundled name has to match exactly, with its case and its extension.
  for (const char* name : {"Basic.xlsx", "basic", "other.xlsx"}) {
    try {
      assets::OpenTemplateWorkbook(dir.Path("missing.xlsx"), name);
      FAIL() << name;
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), std::string("unknown bundled template: ") + name);
    }
  }
  EXPECT_EQ(assets::bundledTemplatePath("beauty.xlsx"), "assets/templates/beauty.xlsx");
}

// The columns the writer fills must sit where the built-in templates name them.
TEST(BuiltinTemplates, ColumnsSitWhereTheWriterPutsThem) {
  MARBEK_LINUX_ONLY("reads the workbook back with Linux's python3 (openpyxl)");
  testing::TempDir dir;
  // Row 3 holds the readable column names and row 1 the keys, and both are checked by column
  // letter. A template replaced by one with shifted columns fails here.
  struct Case {
    std::string name;
    std::string top_category;
    std::string last_col;
    std::map<std::string, std::string> row3;
    std::map<std::string, std::string> row1;
  };
  const std::map<std::string, std::string> common3 = {
      {"A", "Category"},      {"B", "Product Name"}, {"C", "Product Description"},
      {"I", "Parent SKU"},    {"P", "Price"},        {"Q", "Stock"},
      {"R", "SKU"},           {"U", "Cover image"},  {"V", "Item Image 1"},
      {"AC", "Item Image 8"}, {"AD", "Weight"},      {"AH", "Doorstep Delivery (Overseas)"},
      {"AI", "Pre-order DTS"}};
  // Adds the shared columns to those of one template. map::insert keeps entries that exist
  // already, so a column named in extra would win over the shared one.
  auto with = [&](std::map<std::string, std::string> extra) {
    extra.insert(common3.begin(), common3.end());
    return extra;
  };
  const Case cases[] = {
      {"basic.xlsx",
       "0",
       "AJ",
       with({{"AJ", "Fail Reason"}}),
       {{"A", "ps_category|0|0"}, {"AH", "channel_id.18045|0|0"}}},
      {"beauty.xlsx",
       "100630",
       "DD",
       with({{"AJ", "Brand"}, {"AW", "Region of Origin"}, {"CO", "Ingredient"}, {"DD", "Fail Reason"}}),
       {{"A", "ps_category|1|0"},
        {"AW", "ps_product_global_attribute.100037|0|0"},
        {"CO", "ps_product_global_attribute.100974|0|0"}}},
      {"food_beverages.xlsx",
       "100629",
       "CH",
       with({{"AJ", "Brand"}, {"AZ", "Region of Origin"}, {"BV", "Ingredient"}, {"CH", "Fail Reason"}}),
       {{"A", "ps_category|1|0"},
        {"AZ", "ps_product_global_attribute.100037|0|0"},
        {"BV", "ps_product_global_attribute.100974|0|0"}}},
  };
  for (const auto& c : cases) {
    json cells = SheetOf(ReadBack(testing::BuiltinTemplateCopy(dir.path(), c.name)), "Template")["cells"];
    EXPECT_EQ(cells["C2"], c.top_category) << c.name;
    EXPECT_EQ(cells["B2"].get<std::string>().size(), 32u) << c.name;
    for (const auto& [col, name] : c.row3) EXPECT_EQ(cells[col + "3"], name) << c.name << " " << col;
    for (const auto& [col, key] : c.row1) EXPECT_EQ(cells[col + "1"], key) << c.name << " " << col;
    // Going through numbers gives the next column correctly across letters: AJ is 36, so the
    // column after it is AK.
    int last = xlsx::ColumnNumber(c.last_col);
    EXPECT_TRUE(cells.contains(xlsx::ColumnLetters(last) + "4")) << c.name;
    // No name may stand to the right of last_col, which shows that it really is the last column
    // and that the table leaves none out there.
    EXPECT_FALSE(cells.contains(xlsx::ColumnLetters(last + 1) + "3")) << c.name;
  }
}

}  // namespace
}  // namespace marbek::output
