#include "output/templates.h"

#include <algorithm>

#include <fmt/format.h>

#include "output/output.h"
#include "util/error.h"
#include "util/text.h"

namespace marbek::output {

namespace {

constexpr std::string_view kSheet = "Template";
constexpr std::string_view kCategoryListSheet = "HiddenCatProps";

// Columns A to AI are the same in every family; only the category key's flag differs.
std::vector<TemplateColumn> commonColumns(std::string_view category_key) {
  std::vector<TemplateColumn> columns = {
      {std::string(category_key), "A", "Category"},
      {"ps_product_name|1|0", "B", "Product Name"},
      {"ps_product_description|1|0", "C", "Product Description"},
      {"ps_sku_parent_short|0|0", "I", "Parent SKU"},
      {"ps_price|1|1", "P", "Price"},
      {"ps_stock|0|1", "Q", "Stock"},
      {"ps_sku_short|0|0", "R", "SKU"},
      {"ps_item_cover_image|0|3", "U", "Cover image"},
  };
  for (int i = 1; i <= 8; ++i) {
    columns.push_back({fmt::format("ps_item_image_{}|0|3", i), xlsx::ColumnLetters(xlsx::ColumnNumber("V") + i - 1),
                       fmt::format("Item Image {}", i)});
  }
  columns.push_back({"ps_weight|1|1", "AD", "Weight"});
  columns.push_back({"channel_id.18045|0|0", "AH", "Doorstep Delivery (Overseas)"});
  return columns;
}

std::vector<TemplateColumn> advancedColumns(const char* region, const char* ingredient) {
  std::vector<TemplateColumn> columns = commonColumns("ps_category|1|0");
  columns.push_back({std::string(kRegionOfOriginKey), region, "Region of Origin"});
  columns.push_back({std::string(kIngredientKey), ingredient, "Ingredient"});
  return columns;
}

bool isMachineKey(std::string_view text) {
  size_t bar = text.find('|');
  return bar != std::string_view::npos && bar > 0;
}

std::string letterOf(std::string_view kind, std::string_view key) {
  for (const auto& c : TemplateColumnsOf(kind)) {
    if (c.key == key) return c.letter;
  }
  return "";
}

// The family whose attribute keys stand at its documented letters.
std::optional<std::string> familyByAttributeKeys(const KeyRow& row) {
  for (std::string_view kind : {"beauty", "food_beverages"}) {
    if (row.Find(kRegionOfOriginKey) == letterOf(kind, kRegionOfOriginKey) &&
        row.Find(kIngredientKey) == letterOf(kind, kIngredientKey)) {
      return std::string(kind);
    }
  }
  return std::nullopt;
}

// The advanced family of a category ID; nothing for any other ID.
std::optional<std::string> advancedFamilyOf(std::string_view id_text) {
  std::optional<int64_t> id = util::ParseInt(id_text);
  if (!id || *id <= 0) return std::nullopt;
  std::string kind = templateKindOf(*id);
  return kind == "basic" ? std::nullopt : std::optional<std::string>(kind);
}

// The family of every category listed ("100658-Beauty/Skincare/Toner"), when they agree.
std::optional<std::string> familyByCategoryList(xlsx::Workbook& wb) {
  if (!wb.HasSheet(kCategoryListSheet)) return std::nullopt;
  std::optional<std::string> found;
  for (const std::string& text : wb.ColumnTexts(kCategoryListSheet, "A")) {
    size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    std::optional<std::string> kind = advancedFamilyOf(std::string_view(text).substr(0, digits));
    if (!kind) continue;
    if (found && *found != *kind) return std::nullopt;
    found = kind;
  }
  return found;
}

}  // namespace

const std::vector<TemplateColumn>& TemplateColumnsOf(std::string_view kind) {
  static const std::map<std::string, std::vector<TemplateColumn>, std::less<>> layouts = {
      {"basic", commonColumns("ps_category|0|0")},
      {"beauty", advancedColumns("AW", "CO")},
      {"food_beverages", advancedColumns("AZ", "BV")},
  };
  auto it = layouts.find(kind);
  if (it == layouts.end()) throw Error(fmt::format("unknown template family \"{}\" (basic, beauty or food_beverages)", kind));
  return it->second;
}

std::string_view KeyName(std::string_view key) { return key.substr(0, key.find('|')); }

KeyRow::KeyRow(std::vector<std::string> texts) : texts_(std::move(texts)) {
  for (size_t i = 0; i < texts_.size(); ++i) {
    if (isMachineKey(texts_[i])) first_.emplace(std::string(KeyName(texts_[i])), static_cast<int>(i) + 1);
  }
}

KeyRow KeyRow::Read(xlsx::Workbook& wb) { return KeyRow(wb.RowTexts(kSheet, 1)); }

bool KeyRow::HasKeys() const { return !first_.empty(); }

std::string KeyRow::At(std::string_view letter) const {
  size_t col = static_cast<size_t>(xlsx::ColumnNumber(letter));
  return col >= 1 && col <= texts_.size() ? texts_[col - 1] : "";
}

std::string KeyRow::Find(std::string_view key) const {
  auto it = first_.find(KeyName(key));
  return it == first_.end() ? "" : xlsx::ColumnLetters(it->second);
}

TemplateCheck CheckTemplate(std::string_view kind, const KeyRow& row) {
  TemplateCheck check;
  for (const auto& c : TemplateColumnsOf(kind)) check.columns.push_back({c, row.At(c.letter), row.Find(c.key)});
  if (!row.HasKeys()) {
    check.problems.push_back("row 1 holds no machine keys, so no column can be checked");
    return check;
  }
  for (const auto& c : check.columns) {
    if (c.at.empty()) {
      check.problems.push_back(fmt::format("no column has the key {} ({})", c.column.key, c.column.heading));
    }
  }
  return check;
}

ColumnPlan::ColumnPlan(std::string_view kind, const KeyRow& row) {
  for (const auto& c : TemplateColumnsOf(kind)) {
    std::string letter = row.HasKeys() ? row.Find(c.key) : c.letter;
    if (letter.empty()) missing_.push_back(c);
    letters_.emplace(std::string(KeyName(c.key)), letter);
  }
}

const std::string& ColumnPlan::LetterOf(std::string_view key_name) const {
  static const std::string kNone;
  auto it = letters_.find(key_name);
  return it == letters_.end() ? kNone : it->second;
}

std::optional<std::string> DetectFamily(xlsx::Workbook& wb, const KeyRow& row) {
  if (auto kind = familyByAttributeKeys(row)) return kind;
  std::vector<std::string> identity = wb.RowTexts(kSheet, 2);
  identity.resize(std::max<size_t>(identity.size(), 3));
  if (auto kind = advancedFamilyOf(identity[2])) return kind;
  if (auto kind = familyByCategoryList(wb)) return kind;
  bool attributes = !row.Find(kRegionOfOriginKey).empty() || !row.Find(kIngredientKey).empty();
  if (row.HasKeys() && !attributes && identity[0] != "advanced") return "basic";
  return std::nullopt;
}

}  // namespace marbek::output
