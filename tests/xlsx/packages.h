#pragma once
// Small workbook packages built inside the tests, each showing one kind of damage.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marbek::testing {

// A valid workbook with one sheet, "Template" (xl/worksheets/sheet1.xml), holding A2 "basic".
std::string SmallTemplate();

// `package` with parts replaced or added; a part given no value is removed.
std::string EditPackage(std::string_view package, const std::map<std::string, std::optional<std::string>>& edits);

// The built-in template `name` ("food_beverages.xlsx") with cells of its Template sheet set to
// the texts given ({"BV1", "..."}).
std::string BuiltinTemplateWith(const std::string& name, const std::map<std::string, std::string>& cells);

// The built-in template `name` as a newer Shopee layout might have it: a new column inserted at
// D in the header rows 1 to 6, so every column from D on stands one letter further right.
std::string BuiltinTemplateWithColumnAtD(const std::string& name);

// Shopee's basic template in the layouts of its Seller Centre, small: a Template sheet
// (xl/worksheets/sheet1.xml) with the machine keys in row 1 and the heading rows below, the
// weight column's rule row saying `weight_rule`, and `cells` added ({"E6", "9.90"}; a text that
// is a number goes in as a number).
//
// 2023: bare keys ("ps_price", "channel_id_18045"), five heading rows, products from row 6.
//   A ps_category  B ps_product_name  C ps_product_description  D ps_sku_parent_short
//   E ps_price  F ps_stock  G ps_sku_short  H ps_item_cover_image  I..P ps_item_image_1..8
//   Q ps_weight  R channel_id_18045
std::string Template2023(const std::string& weight_rule, const std::map<std::string, std::string>& cells = {});
// 2026: flagged keys ("ps_price|1|1"), six heading rows, products from row 7, a GTIN column,
// and the sheet view Shopee writes: a frozen pane with activePane="bottom_left", a value that
// strict readers (openpyxl) refuse and Excel and Shopee accept.
//   A to G as in 2023  H ps_gtin_code  I ps_item_cover_image  J..Q ps_item_image_1..8
//   R ps_weight  S channel_id.18045  T ps_new_feature
std::string Template2026(const std::string& weight_rule, const std::map<std::string, std::string>& cells = {});
// The pane element of Template2026, as its sheet part has it.
extern const char* const kPane2026;

// SmallTemplate plus a part of `size` zero bytes, deflated as it is written, so that a test can
// build a huge one without holding it.
std::string TemplateWithZeros(size_t size);

}  // namespace marbek::testing
