#include "store/store.h"

#include <algorithm>
#include <filesystem>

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

}  // namespace

std::string ParentDir(const std::string& dir) { return util::DirName(dir); }

void Save(const std::string& dir, const std::string& name, const Json& value) {
  std::string idir = util::JoinPath(dir, "intermediate");
  try {
    util::MakeDirs(idir);
  } catch (const std::exception& e) {
    throw Wrap("creating intermediate dir", e);
  }
  std::string text;
  try {
    text = EncodeJSON(value) + "\n";
  } catch (const std::exception& e) {
    throw Wrap("encoding JSON", e);
  }
  try {
    util::WriteFile(FilePath(dir, name), text);
  } catch (const std::exception& e) {
    throw Wrap("creating file", e);
  }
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
  std::vector<std::string> entries = ListDir(parent);
  std::sort(entries.begin(), entries.end(), std::greater<>());
  for (const auto& entry : entries) {
    std::string sub = util::JoinPath(parent, entry);
    if (!util::IsDir(sub)) continue;
    std::string path = FilePath(sub, name);
    if (util::Exists(path)) return path;
  }
  return "";
}

}  // namespace marbek::store
