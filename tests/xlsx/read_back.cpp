#include "xlsx/read_back.h"

#include <cstdio>
#include <stdexcept>

#include "assets/embedded.h"
#include "util/files.h"

namespace marbek::testing {

nlohmann::json ReadBack(const std::string& path) {
  std::string cmd = "/usr/bin/python3 " MARBEK_SOURCE_DIR "/tests/fixtures/xlsx/dump_workbook.py '" + path + "' 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) throw std::runtime_error("cannot run python");
  std::string out;
  char buf[1 << 16];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  int status = ::pclose(p);
  if (status != 0) throw std::runtime_error("openpyxl could not read " + path + ":\n" + out);
  return nlohmann::json::parse(out);
}

const nlohmann::json& SheetOf(const nlohmann::json& book, const std::string& name) {
  static const nlohmann::json kNull;
  for (const auto& s : book["sheets"]) {
    if (s["name"] == name) return s;
  }
  return kNull;
}

std::string BuiltinTemplateCopy(const std::string& dir, const std::string& name) {
  auto bytes = assets::FindEmbedded("assets/templates/" + name);
  if (!bytes) throw std::runtime_error("no built-in " + name);
  std::string path = util::JoinPath(dir, "builtin_" + name);
  util::WriteFile(path, *bytes);
  return path;
}

}  // namespace marbek::testing
