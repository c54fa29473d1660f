/*
 * Translates paths of the built-in tree into source-tree paths and looks up the embedded bytes
 * behind them. The lookup returns a view of those bytes, which the file writer copies to disk. The
 * frame resolver calls that writer only when the configured path is empty or missing.
 */
#include "assets/assets.h"

#include <array>
#include <utility>

#include "assets/embedded.h"
#include "util/error.h"
#include "util/files.h"
#include "util/text.h"

namespace marbek::assets {

namespace {

// Where each folder of the built-in tree lives in the source tree.
constexpr std::array<std::pair<std::string_view, std::string_view>, 2> kTreeFolders = {{
    {"defaults/asset/", "assets/"},
    {"defaults/data/template/", "assets/templates/"},
}};

}  // namespace

std::optional<std::string_view> FindBundled(std::string_view tree_path) {
  for (const auto& [tree, source] : kTreeFolders) {
    if (!util::StartsWith(tree_path, tree)) continue;
    std::string_view name = tree_path.substr(tree.size());
    // Both folders are flat, so an empty name or a further slash finds nothing.
    // "defaults/data/template/basic.xlsx" leaves "basic.xlsx" and looks up
    // "assets/templates/basic.xlsx".
    if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
    return FindEmbedded(std::string(source) + std::string(name));
  }
  return std::nullopt;
}

void materializeBundledFile(std::string_view tree_path, const std::string& dest) {
  std::optional<std::string_view> bytes = FindBundled(tree_path);
  if (!bytes) throw Error(fmt::format("reading bundled file {}: open {}: file does not exist", tree_path, tree_path));
  try {
    util::MakeDirs(util::DirName(dest), 0755);
  } catch (const std::exception& e) {
    throw Wrap("creating asset cache dir", e);
  }
  try {
    util::WriteFile(dest, *bytes, 0644);
  } catch (const std::exception& e) {
    throw Wrap(fmt::format("writing bundled file {}", dest), e);
  }
}

std::string ResolveFrameImagePath(const std::string& configured) {
  if (!configured.empty() && util::Exists(configured)) return configured;
  std::string base = util::UserCacheDir();
  // An empty cache directory would otherwise leave no base for the path.
  if (base.empty()) base = util::TempDir();
  std::string path = util::JoinPath(base, "kolvane", "asset", "frame.png");
  // Written on every fallback, even when an earlier copy is there.
  materializeBundledFile(kBundledFramePath, path);
  return path;
}

}  // namespace marbek::assets
