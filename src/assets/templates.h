#pragma once
// The built-in Shopee mass-upload templates, opened as workbooks straight from the bytes built
// into the executable; a template file on disk takes precedence.

#include <string>

#include "xlsx/xlsx.h"

namespace marbek::assets {

// Opens the file at `path` when a status query on it succeeds (its reader error is thrown
// unchanged); otherwise the built-in template `name` ("basic.xlsx", "beauty.xlsx" or
// "food_beverages.xlsx").
xlsx::Workbook OpenTemplateWorkbook(const std::string& path, const std::string& name);

// The built-in path of a template name; throws "unknown bundled template: <name>".
std::string bundledTemplatePath(const std::string& name);

}  // namespace marbek::assets
