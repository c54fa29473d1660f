/*
 * Opens a mass-upload template as a workbook, from disk if the given path exists, otherwise from
 * the embedded bytes of a known name.
 */
#include "assets/templates.h"

#include <array>

#include "assets/embedded.h"
#include "util/error.h"
#include "util/files.h"

namespace marbek::assets {

std::string bundledTemplatePath(const std::string& name) {
  static constexpr std::array<const char*, 3> kNames = {"basic.xlsx", "beauty.xlsx", "food_beverages.xlsx"};
  for (const char* known : kNames) {
    if (name == known) return std::string("assets/templates/") + known;
  }
  throw Error(fmt::format("unknown bundled template: {}", name));
}

xlsx::Workbook OpenTemplateWorkbook(const std::string& path, const std::string& name) {
  if (!path.empty() && util::Exists(path)) return xlsx::Workbook::Open(path);
  // An unknown name throws only here: when a file exists at `path`, the name is not checked.
  std::string builtin = bundledTemplatePath(name);
  auto bytes = FindEmbedded(builtin);
  if (!bytes) throw Error(fmt::format("reading bundled template {}: file does not exist", name));
  return xlsx::Workbook::OpenBytes(*bytes);
}

}  // namespace marbek::assets
