#pragma once
// Reads a workbook back with openpyxl (a reader we did not write) for the tests.

#include <map>
#include <string>

#include <nlohmann/json.hpp>

namespace marbek::testing {

// {"sheets": [{"name", "state", "cells": {"A1": value}, "bold": [...], "widths": {"A": 16},
//   "validations": [[type, ranges, formula]], "hidden_rows": [...]}], "defined_names": {...},
//  "parts": {part name: sha1}}
nlohmann::json ReadBack(const std::string& path);

// {"cells": {"A1": value}, "pane": {attribute: value} or null, "dimension": ref, "parts": {part
// name: sha1}} of one worksheet part ("xl/worksheets/sheet1.xml"), read with Python's XML parser:
// for workbooks that openpyxl refuses.
nlohmann::json ReadSheetXml(const std::string& path, const std::string& part);

// What differs between a Sales Info workbook and its synced copy, read with Python's zip and XML
// readers: {"entries": same entry names, "changed_entries": [...], "cells": {"G7": {"old": {"text",
// "s", "t"}, "new": {...}}}, "same_outside_cells": bool, "strings_grew_at_end": bool}.
nlohmann::json ChangedCells(const std::string& original, const std::string& copy);

// The sheet of that name from ReadBack's result (null when there is none).
const nlohmann::json& SheetOf(const nlohmann::json& book, const std::string& name);

// One row of a filled Template sheet's cells by the key name above each cell in row 1
// ("ps_price" of "ps_price|1|1").
std::map<std::string, nlohmann::json> RowByKey(const nlohmann::json& cells, int row);

// Writes the built-in template to a file and returns its path, so tests can compare.
std::string BuiltinTemplateCopy(const std::string& dir, const std::string& name);

}  // namespace marbek::testing
