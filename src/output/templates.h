#pragma once
// Shopee's mass-upload templates as export sees them: the columns it fills, where row 1 of a
// template puts each of them, whether a template can be filled, and which family a template
// file belongs to.
//
// Row 1 of a template's "Template" sheet holds Shopee's machine keys, "name|flag|number"
// ("ps_price|1|1") in the current templates and the bare name ("ps_price", "channel_id_8003")
// in those of 2023. Shopee sets the flags per template (the category column is
// "ps_category|0|0" in the basic template and "ps_category|1|0" in the advanced ones), so a
// column is found by the name part of its key, with '.' and '_' taken as the same character.
//
// Below row 1 come the heading rows (five in 2023, six now), then the products.

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "xlsx/xlsx.h"

namespace marbek::output {

// The template families, in the order export writes them.
inline constexpr std::array<std::string_view, 3> kTemplateFamilies = {"basic", "beauty", "food_beverages"};

inline constexpr std::string_view kRegionOfOriginKey = "ps_product_global_attribute.100037|0|0";
inline constexpr std::string_view kIngredientKey = "ps_product_global_attribute.100974|0|0";
inline constexpr std::string_view kChannelKey = "channel_id.18045|0|0";
// The GTIN column of the newer templates; a template without it is filled all the same.
inline constexpr std::string_view kGTINKey = "ps_gtin_code";

// Where products start in a workbook whose heading block is not known: the minimal workbook
// and a template whose row 1 holds no machine keys.
inline constexpr int kFirstProductRow = 7;

// A column that export fills: its machine key, its letter in the documented layout and its
// heading in row 3.
struct TemplateColumn {
  std::string key;
  std::string letter;
  std::string heading;
};

// The columns export fills in a family's template, as Shopee's documented layout has them.
// Throws Error for a name that is no family.
const std::vector<TemplateColumn>& TemplateColumnsOf(std::string_view family);

// "ps_price" of "ps_price|1|1"; the whole text when it has no bar.
std::string_view KeyName(std::string_view key);

// Row 1 of a template's "Template" sheet.
class KeyRow {
 public:
  explicit KeyRow(std::vector<std::string> texts);
  // Throws Error when the sheet "Template" is missing or cannot be read.
  static KeyRow Read(xlsx::Workbook& wb);

  // True when at least one cell holds a machine key.
  bool HasKeys() const;
  // The text at a column letter; empty past the row's end.
  std::string At(std::string_view letter) const;
  // The letter of the first column whose key has the name of `key`'s; empty when none has.
  std::string Find(std::string_view key) const;
  // The shipping channels that the keys name, in column order ("8003" of "channel_id.8003").
  std::vector<std::string> Channels() const;

 private:
  std::vector<std::string> texts_;
  std::map<std::string, int, std::less<>> first_;  // key name, '.' as '_', to column number
};

// One column of a family checked against a template's row 1.
struct ColumnCheck {
  TemplateColumn column;
  std::string found;  // what row 1 holds at the documented letter
  std::string at;     // the letter of the column's key in row 1; empty when row 1 lacks it
};

// The checks of every column the family fills, in layout order, and what keeps the template
// from being filled as documented, one line each: a row 1 without machine keys, or a key that
// no column has.
struct TemplateCheck {
  std::vector<ColumnCheck> columns;
  std::vector<std::string> problems;
};

TemplateCheck CheckTemplate(std::string_view family, const KeyRow& row);

// What keeps a template downloaded from another market's Seller Centre from being used: its
// shipping channels are others than the one export writes. Nothing when the template has that
// channel or no channel at all.
std::optional<std::string> OtherMarketProblem(const KeyRow& row);

// Where a workbook of the family takes each value: the letter for each key name. By the
// keys of row 1 when it holds machine keys (the first column with the key), else the
// documented letters. A column whose key row 1 lacks has no letter and is listed in `missing`;
// the GTIN column has a letter only when row 1 has its key, and is never missing.
class ColumnPlan {
 public:
  ColumnPlan(std::string_view family, const KeyRow& row);
  // The letter for the column of that key name ("ps_price"); empty when it is not written.
  const std::string& LetterOf(std::string_view key_name) const;
  const std::vector<TemplateColumn>& missing() const { return missing_; }

 private:
  std::map<std::string, std::string, std::less<>> letters_;
  std::vector<TemplateColumn> missing_;
};

// Where products go in a template's Template sheet and what its heading block asks of them.
struct TemplateLayout {
  // The row after the heading block: the rows from row 1 down to the row before the first
  // (from row 2 on) that is empty or holds a product, a number under the price key.
  // kFirstProductRow when row 1 holds no machine keys.
  int first_product_row = kFirstProductRow;
  // The rows from first_product_row on that hold any text: products left in the template, such
  // as an earlier export installed as a template.
  int product_rows = 0;
  // The heading block of the Weight column asks for grams rather than kilograms.
  bool weight_in_grams = false;
};

// Throws Error when the sheet "Template" is missing or cannot be read.
TemplateLayout ReadLayout(xlsx::Workbook& wb, std::string_view family, const KeyRow& row);

// True when a heading text names grams as the unit ("berat produk (gram)", "重量（グラム）"),
// false when it names kilograms ("kg", "kilogram", "キログラム") or no unit.
bool AsksForGrams(std::string_view heading);

// The family of a template from its content: the attribute keys of Region of Origin and
// Ingredient at the letters of the beauty or the food & beverages layout, else the top-level
// category in C2, else the categories listed in the hidden sheet "HiddenCatProps"; a template
// without those attribute keys that does not call itself "advanced" in A2 is basic. Nothing
// when the content does not settle it. Throws Error when the workbook cannot be read.
std::optional<std::string> DetectFamily(xlsx::Workbook& wb, const KeyRow& row);

// A leaf category as Shopee's own templates list it: "100825-Makanan & Minuman/Minuman/Teh".
struct ListedCategory {
  int64_t id = 0;
  std::string path;  // "Makanan & Minuman/Minuman/Teh"
};

// The leaf categories of the seller's market that a template lists, in its hidden category
// sheet (HiddenCatProps) and its sheet of pre-order days to ship, each ID once; and the names
// of the sheets that listed them. Throws Error when the workbook cannot be read.
std::vector<ListedCategory> ReadCategoryList(xlsx::Workbook& wb, std::vector<std::string>* sheets);

}  // namespace marbek::output
