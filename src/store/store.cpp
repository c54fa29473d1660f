#include "store/store.h"

#include <dirent.h>

#include <algorithm>
#include <optional>

#include "util/error.h"
#include "util/files.h"

namespace marbek::store {

namespace {

std::string FilePath(const std::string& dir, const std::string& name) {
  return util::JoinPath(dir, "intermediate", name + ".json");
}

std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return names;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  ::closedir(d);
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
  std::optional<util::AtomicFile> file;
  try {
    file.emplace(FilePath(dir, name));
  } catch (const std::exception& e) {
    throw Wrap("creating file", e);
  }
  try {
    file->Write(EncodeJSON(value) + "\n");
    file->Commit();
  } catch (const std::exception& e) {
    throw Wrap("encoding JSON", e);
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
