#pragma once
// Small workbook packages built inside the tests, each showing one kind of damage.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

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

// SmallTemplate plus a part of `size` zero bytes, deflated as it is written, so that a test can
// build a huge one without holding it.
std::string TemplateWithZeros(size_t size);

}  // namespace marbek::testing
