#include "store/store.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>

#include "util/error.h"
#include "util/files.h"
#include "util/platform.h"

namespace marbek::store {

namespace {

std::string FilePath(const std::string& dir, const std::string& name) {
  return util::JoinPath(dir, "intermediate", name + ".json");
}

std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(util::FsPath(dir), ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(util::PathText(it->path().filename()));
  }
  return names;
}

Json Decode(const std::string& text) { return ParseJSON(text); }

// The subdirectories of `parent`, the name that sorts last (byte by byte) first.
std::vector<std::string> RunDirsNewestFirst(const std::string& parent) {
  std::vector<std::string> entries = ListDir(parent);
  std::sort(entries.begin(), entries.end(), std::greater<>());
  std::vector<std::string> dirs;
  for (const auto& entry : entries) {
    std::string sub = util::JoinPath(parent, entry);
    if (util::IsDir(sub)) dirs.push_back(std::move(sub));
  }
  return dirs;
}

}  // namespace

std::string ParentDir(const std::string& dir) { return util::DirName(dir); }

namespace {

// Makes the directory and the file, then lets `write` fill it; an error of `write` reads as
// an encoding error.
void SaveWith(const std::string& dir, const std::string& name, const std::function<void(util::AtomicFile&)>& write) {
  std::string idir = util::JoinPath(dir, "intermediate");
  try {
    util::MakeDirs(idir);
  } catch (const std::exception& e) {
    throw Wrap("creating intermediate dir", e);
  }
  std::optional<util::AtomicFile> file;
  try {
    file.emplace(FilePath(dir, name));
  } catch (const std::exception& e) {
    throw Wrap("creating file", e);
  }
  try {
    write(*file);
    file->Commit();
  } catch (const std::exception& e) {
    throw Wrap("encoding JSON", e);
  }
}

}  // namespace

void Save(const std::string& dir, const std::string& name, const Json& value) {
  SaveWith(dir, name, [&](util::AtomicFile& file) { file.Write(EncodeJSON(value) + "\n"); });
}

void SaveEncoded(const std::string& dir, const std::string& name, std::string_view encoded) {
  SaveWith(dir, name, [&](util::AtomicFile& file) {
    file.Write(encoded);
    file.Write("\n");
  });
}

Json Load(const std::string& dir, const std::string& name) {
  std::string text;
  bool found = false;
  try {
    text = util::ReadFile(FilePath(dir, name));
    found = true;
  } catch (const std::exception&) {
  }
  if (found) return Decode(text);
  std::string sibling = findLatestIntermediate(ParentDir(dir), name);
  if (sibling.empty()) {
    throw Error(fmt::format("intermediate file {} not found in {} or sibling dirs", name, dir), Error::Kind::kNotFound);
  }
  try {
    text = util::ReadFile(sibling);
  } catch (const std::exception& e) {
    throw Wrap(fmt::format("reading intermediate file {}", name), e);
  }
  return Decode(text);
}

bool Exists(const std::string& dir, const std::string& name) {
  return util::Exists(FilePath(dir, name)) || !findLatestIntermediate(ParentDir(dir), name).empty();
}

std::string findLatestIntermediate(const std::string& parent, const std::string& name) {
  for (const auto& sub : RunDirsNewestFirst(parent)) {
    std::string path = FilePath(sub, name);
    if (util::Exists(path)) return path;
  }
  return "";
}

std::vector<std::string> SearchOrder(const std::string& dir, const std::string& name) {
  std::vector<std::string> dirs;
  std::string own = util::JoinPath(dir, ".");
  if (util::Exists(FilePath(own, name))) dirs.push_back(own);
  for (auto& sub : RunDirsNewestFirst(ParentDir(dir))) {
    if (sub != own && util::Exists(FilePath(sub, name))) dirs.push_back(std::move(sub));
  }
  return dirs;
}

Json LoadFrom(const std::string& run_dir, const std::string& name) {
  std::string text;
  try {
    text = util::ReadFile(FilePath(run_dir, name));
  } catch (const std::exception& e) {
    throw Wrap(fmt::format("reading intermediate file {}", name), e);
  }
  return Decode(text);
}

}  // namespace marbek::store
