/*
 * Lets Python scripts read a workbook file and hands their findings to the tests as JSON. The
 * three reading functions share RunScript and differ in script and arguments; SheetOf and RowByKey
 * then pick parts out of such a result. A script that fails ends in an exception that carries its
 * output.
 */
#include "xlsx/read_back.h"

#include <cstdio>
#include <stdexcept>

#include "assets/embedded.h"
#include "util/files.h"

namespace marbek::testing {

namespace {

// The JSON that a script of tests/fixtures/xlsx prints for the arguments given.
nlohmann::json RunScript(const std::string& script, const std::string& args, const std::string& path) {
  // Standard error is joined to the output so that a Python traceback ends up in the exception. A
  // script that succeeds must therefore print nothing but its JSON.
  std::string cmd = "/usr/bin/python3 " MARBEK_SOURCE_DIR "/tests/fixtures/xlsx/" + script + " " + args + " 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) throw std::runtime_error("cannot run python");
  std::string out;
  char buf[1 << 16];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  int status = ::pclose(p);
  if (status != 0) throw std::runtime_error(script + " could not read " + path + ":\n" + out);
  return nlohmann::json::parse(out);
}

}  // namespace

nlohmann::json ReadBack(const std::string& path) { return RunScript("dump_workbook.py", "'" + path + "'", path); }

nlohmann::json ReadSheetXml(const std::string& path, const std::string& part) {
  return RunScript("read_sheet_xml.py", "'" + path + "' '" + part + "'", path);
}

nlohmann::json ChangedCells(const std::string& original, const std::string& copy) {
  return RunScript("changed_cells.py", "'" + original + "' '" + copy + "'", copy);
}

const nlohmann::json& SheetOf(const nlohmann::json& book, const std::string& name) {
  // Static, so that the reference returned for a missing sheet stays valid. Any other result
  // refers into `book` and lasts only as long as it does.
  static const nlohmann::json kNull;
  for (const auto& s : book["sheets"]) {
    if (s["name"] == name) return s;
  }
  return kNull;
}

std::map<std::string, nlohmann::json> RowByKey(const nlohmann::json& cells, int row) {
  std::map<std::string, nlohmann::json> by_key;
  for (const auto& [cell, value] : cells.items()) {
    size_t digits = cell.find_first_of("0123456789");
    // Compares the whole number, so row 1 does not take in A10.
    if (cell.substr(digits) != std::to_string(row)) continue;
    std::string key = cells.value(cell.substr(0, digits) + "1", "");
    // For row 7, cell E7 looks up E1; "ps_price|1|1" there gives the key "ps_price". A key without
    // a bar is kept whole. Cells with nothing in row 1 share the empty key, where the last one
    // wins.
    by_key[key.substr(0, key.find('|'))] = value;
  }
  return by_key;
}

std::string BuiltinTemplateCopy(const std::string& dir, const std::string& name) {
  auto bytes = assets::FindEmbedded("assets/templates/" + name);
  if (!bytes) throw std::runtime_error("no built-in " + name);
  std::string path = util::JoinPath(dir, "builtin_" + name);
  util::WriteFile(path, *bytes);
  return path;
}

}  // namespace marbek::testing
