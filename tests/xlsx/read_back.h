#pragma once
// Reads a workbook back with openpyxl (a reader we did not write) for the tests.

#include <string>

#include <nlohmann/json.hpp>

namespace marbek::testing {

// {"sheets": [{"name", "state", "cells": {"A1": value}, "bold": [...], "widths": {"A": 16},
//   "validations": [[type, ranges, formula]], "hidden_rows": [...]}], "defined_names": {...},
//  "parts": {part name: sha1}}
nlohmann::json ReadBack(const std::string& path);

// The sheet of that name from ReadBack's result (null when there is none).
const nlohmann::json& SheetOf(const nlohmann::json& book, const std::string& name);

// Writes the built-in template to a file and returns its path, so tests can compare.
std::string BuiltinTemplateCopy(const std::string& dir, const std::string& name);

}  // namespace marbek::testing
