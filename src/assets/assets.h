#pragma once
// The built-in tree: files the program carries inside itself, addressed by slash-separated
// paths below "defaults/" ("defaults/asset/frame.png", "defaults/data/template/basic.xlsx").

#include <optional>
#include <string>
#include <string_view>

namespace marbek::assets {

inline constexpr std::string_view kBundledFramePath = "defaults/asset/frame.png";

// The bytes of a file of the built-in tree, or nothing when the tree has no such file.
std::optional<std::string_view> FindBundled(std::string_view tree_path);

// The frame image to use: the configured path when a file (or directory) exists there,
// else a fresh copy of the built-in frame in <user cache dir>/kolvane/asset/frame.png.
std::string ResolveFrameImagePath(const std::string& configured);

// Writes a built-in file to `dest`, creating missing parent directories.
void materializeBundledFile(std::string_view tree_path, const std::string& dest);

}  // namespace marbek::assets
