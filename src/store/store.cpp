#include "store/store.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>

#include "util/error.h"
#include "util/files.h"
#include "util/os.h"
#include "util/platform.h"
#include "util/text.h"

namespace marbek::store {

namespace {

std::string FilePath(const std::string& dir, const std::string& name) {
  return util::JoinPath(dir, "intermediate", name + ".json");
}

// The file that holds kind `name` in one run directory: the final file, else the journal of
// a step that did not finish; empty text when there is neither.
std::string KindFile(const std::string& dir, const std::string& name) {
  std::string path = FilePath(dir, name);
  if (util::Exists(path)) return path;
  path = JournalPath(dir, name);
  return util::Exists(path) ? path : "";
}

// The folder that holds a run directory and its siblings (the configured output directory).
std::string ParentDir(const std::string& dir) { return util::DirName(dir); }

bool IsJournal(const std::string& path) { return util::EndsWith(path, ".jsonl"); }

std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
  util::os::Current().ListNames(dir, &names);  // a folder that cannot be read holds nothing
  return names;
}

// One record a line. A last line without its line feed that does not parse is what a crash
// in the middle of a write leaves: it is left out. Any other line that does not parse is an
// error naming the line.
Json DecodeJournal(const std::string& text) {
  Json list = Json::array();
  size_t number = 0;
  for (size_t pos = 0; pos < text.size();) {
    size_t end = text.find('\n', pos);
    bool torn = end == std::string::npos;
    std::string line = text.substr(pos, torn ? std::string::npos : end - pos);
    pos = torn ? text.size() : end + 1;
    ++number;
    if (util::TrimSpace(line).empty()) continue;
    try {
      list.push_back(ParseJSON(line));
    } catch (const std::exception& e) {
      if (torn) break;
      throw Error(fmt::format("line {}: {}", number, e.what()));
    }
  }
  return list;
}

Json Decode(const std::string& path, const std::string& text) {
  return IsJournal(path) ? DecodeJournal(text) : ParseJSON(text);
}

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
  std::string own = KindFile(dir, name);
  bool found = false;
  try {
    text = util::ReadFile(own);
    found = true;
  } catch (const std::exception&) {
  }
  if (found) return Decode(own, text);
  std::string sibling = findLatestIntermediate(ParentDir(dir), name);
  if (sibling.empty()) {
    throw Error(fmt::format("intermediate file {} not found in {} or sibling dirs", name, dir), Error::Kind::kNotFound);
  }
  try {
    text = util::ReadFile(sibling);
  } catch (const std::exception& e) {
    throw Wrap(fmt::format("reading intermediate file {}", name), e);
  }
  return Decode(sibling, text);
}

bool Exists(const std::string& dir, const std::string& name) {
  return !KindFile(dir, name).empty() || !findLatestIntermediate(ParentDir(dir), name).empty();
}

std::string findLatestIntermediate(const std::string& parent, const std::string& name) {
  for (const auto& sub : RunDirsNewestFirst(parent)) {
    std::string path = KindFile(sub, name);
    if (!path.empty()) return path;
  }
  return "";
}

std::vector<std::string> SearchOrder(const std::string& dir, const std::string& name) {
  std::vector<std::string> dirs;
  std::string own = util::JoinPath(dir, ".");
  if (!KindFile(own, name).empty()) dirs.push_back(own);
  for (auto& sub : RunDirsNewestFirst(ParentDir(dir))) {
    if (sub != own && !KindFile(sub, name).empty()) dirs.push_back(std::move(sub));
  }
  return dirs;
}

Json LoadFrom(const std::string& run_dir, const std::string& name) {
  std::string path = KindFile(run_dir, name);
  if (path.empty()) path = FilePath(run_dir, name);  // the read names the missing file
  std::string text;
  try {
    text = util::ReadFile(path);
  } catch (const std::exception& e) {
    throw Wrap(fmt::format("reading intermediate file {}", name), e);
  }
  return Decode(path, text);
}

std::string JournalPath(const std::string& dir, const std::string& name) {
  return util::JoinPath(dir, "intermediate", name + ".jsonl");
}

std::string SavedPath(const std::string& dir, const std::string& name) { return FilePath(dir, name); }

Journal::Journal(std::string dir, std::string name) : dir_(std::move(dir)), name_(std::move(name)) {}

void Journal::Append(const Json& record) {
  try {
    if (!file_) {
      util::MakeDirs(util::JoinPath(dir_, "intermediate"));
      file_.emplace(JournalPath(dir_, name_));
    }
    file_->Append(EncodeJSONLine(record) + "\n");
  } catch (const std::exception& e) {
    throw Wrap("writing journal", e);
  }
}

void Journal::Finish(const Json& value) {
  Save(dir_, name_, value);
  if (file_) file_->Close();
  file_.reset();
  util::RemoveFile(JournalPath(dir_, name_));
}

}  // namespace marbek::store
