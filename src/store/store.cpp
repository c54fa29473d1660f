#include "store/store.h"

#include <filesystem>
#include <functional>
#include <optional>

#include <simdjson.h>

#include "util/error.h"
#include "util/files.h"
#include "util/platform.h"
#include "util/run_dir.h"
#include "util/text.h"

namespace marbek::store {

namespace {

// No results file of ours comes near this (9,000 products' page results take about 50 MB): a
// larger one is refused before it is read into memory.
constexpr uint64_t kMaxResultBytes = uint64_t{1} << 30;

std::string FilePath(const std::string& dir, const std::string& name) {
  return util::JoinPath(dir, "intermediate", name + ".json");
}

// The folder that holds a run directory and its siblings (the configured output directory).
std::string ParentDir(const std::string& dir) { return util::DirName(dir); }

bool IsJournal(const std::string& path) { return util::EndsWith(path, ".jsonl"); }

// One record a line. A last line without its line feed that does not parse is what a crash
// in the middle of a write leaves: it is left out, and named in `skipped`. Any other line that does not hold a record
// is left out too and named in `skipped`, so that one damaged line costs one product rather
// than the journal; without `skipped` it is an error naming the line.
void ForEachJournalRecord(const std::string& path, const std::string& text, std::vector<std::string>* skipped,
                          const std::function<void(const Json&)>& each) {
  size_t number = 0;
  for (size_t pos = 0; pos < text.size();) {
    size_t end = text.find('\n', pos);
    bool torn = end == std::string::npos;
    std::string line = text.substr(pos, torn ? std::string::npos : end - pos);
    pos = torn ? text.size() : end + 1;
    ++number;
    if (util::TrimSpace(line).empty()) continue;
    try {
      Json record = ParseJSON(line);
      if (!record.is_object()) throw Error(fmt::format("json: a {} is not a record", record.type_name()));
      each(record);
    } catch (const std::exception& e) {
      if (torn && skipped == nullptr) break;
      if (skipped == nullptr) throw Error(fmt::format("line {}: {}", number, e.what()));
      std::string cause = torn ? "cut off (the step stopped while writing it)" : e.what();
      skipped->push_back(fmt::format("line {} of {}: {}", number, util::ShownPath(path), cause));
    }
  }
}

// The items of a saved list, each handed over as soon as it is parsed and then dropped.
void ForEachListItem(const std::string& text, const std::function<void(const Json&)>& each) {
  bool list = false;
  Json top = ParseJSON(text, [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (depth == 0 && event == Json::parse_event_t::array_start) list = true;
    bool item = event == Json::parse_event_t::object_end || event == Json::parse_event_t::array_end ||
                event == Json::parse_event_t::value;
    if (!list || depth != 1 || !item) return true;
    each(parsed);
    return false;
  });
  if (!list && !top.is_null()) model::ThrowNotArray();
}

Json Decode(const std::string& path, const std::string& text, std::vector<std::string>* skipped) {
  if (!IsJournal(path)) return ParseJSON(text);
  Json list = Json::array();
  ForEachJournalRecord(path, text, skipped, [&](const Json& record) { list.push_back(record); });
  return list;
}

}  // namespace

std::string FileOf(const std::string& dir, const std::string& name) {
  std::string path = FilePath(dir, name);
  if (util::Exists(path)) return path;
  path = JournalPath(dir, name);
  return util::Exists(path) ? path : "";
}

Json ReadKindFile(const std::string& path, std::vector<std::string>* skipped) {
  std::string text = util::ReadFile(path, kMaxResultBytes);
  try {
    return Decode(path, text, skipped);
  } catch (const std::exception& e) {
    throw Error(fmt::format("{}: {}", util::ShownPath(path), e.what()));
  }
}

void ForEachRecord(const std::string& path, std::vector<std::string>* skipped,
                   const std::function<void(const Json&)>& each) {
  std::string text = util::ReadFile(path, kMaxResultBytes);
  try {
    if (IsJournal(path)) {
      ForEachJournalRecord(path, text, skipped, each);
    } else {
      ForEachListItem(text, each);
    }
  } catch (const std::exception& e) {
    throw Error(fmt::format("{}: {}", util::ShownPath(path), e.what()));
  }
}

namespace {

// The reason a text is no JSON, in the words of ParseJSON, which the messages have always used;
// simdjson's own when the two disagree.
std::string SyntaxError(const std::string& text, simdjson::error_code code) {
  try {
    ParseJSON(text);
  } catch (const std::exception& e) {
    return e.what();
  }
  return simdjson::error_message(code);
}

void ForEachJournalElement(const std::string& path, const std::string& text, std::vector<std::string>* skipped,
                           const std::function<void(const simdjson::dom::element*)>& each) {
  simdjson::dom::parser parser;
  size_t number = 0;
  for (size_t pos = 0; pos < text.size();) {
    size_t end = text.find('\n', pos);
    bool torn = end == std::string::npos;
    std::string line = text.substr(pos, torn ? std::string::npos : end - pos);
    pos = torn ? text.size() : end + 1;
    ++number;
    if (util::TrimSpace(line).empty()) continue;
    try {
      simdjson::dom::element record;
      if (auto code = parser.parse(line).get(record)) throw Error(SyntaxError(line, code));
      if (!record.is_object()) throw Error(fmt::format("json: a {} is not a record", ElementJson(record).type_name()));
      each(&record);
    } catch (const std::exception& e) {
      if (torn && skipped == nullptr) break;
      if (skipped == nullptr) throw Error(fmt::format("line {}: {}", number, e.what()));
      std::string cause = torn ? "cut off (the step stopped while writing it)" : e.what();
      skipped->push_back(fmt::format("line {} of {}: {}", number, util::ShownPath(path), cause));
    }
  }
}

void ForEachListElement(const std::string& text, const std::function<void(const simdjson::dom::element*)>& each) {
  simdjson::dom::parser parser;
  simdjson::dom::element top;
  if (auto code = parser.parse(text).get(top)) throw Error(SyntaxError(text, code));
  if (top.is_null()) return;
  simdjson::dom::array items;
  if (top.get(items) != simdjson::SUCCESS) model::ThrowNotArray();
  for (simdjson::dom::element item : items) each(item.is_null() ? nullptr : &item);
}

}  // namespace

void ForEachElement(const std::string& path, std::vector<std::string>* skipped,
                    const std::function<void(const simdjson::dom::element*)>& each) {
  // With simdjson's padding beyond the text, the parser reads the text where it lies instead of
  // copying it.
  std::string text = util::ReadFile(path, kMaxResultBytes, simdjson::SIMDJSON_PADDING);
  try {
    if (IsJournal(path)) {
      ForEachJournalElement(path, text, skipped, each);
    } else {
      ForEachListElement(text, each);
    }
  } catch (const std::exception& e) {
    throw Error(fmt::format("{}: {}", util::ShownPath(path), e.what()));
  }
}

Json ElementJson(const simdjson::dom::element& e) {
  using Type = simdjson::dom::element_type;
  switch (e.type()) {
    case Type::ARRAY: {
      Json list = Json::array();
      simdjson::dom::array items = e.get_array().value_unsafe();
      for (simdjson::dom::element item : items) list.push_back(ElementJson(item));
      return list;
    }
    case Type::OBJECT: {
      Json object = Json::object();
      simdjson::dom::object fields = e.get_object().value_unsafe();
      for (auto field : fields) object[std::string(field.key)] = ElementJson(field.value);
      return object;
    }
    case Type::INT64:
      return e.get_int64().value_unsafe();
    case Type::UINT64:
      return e.get_uint64().value_unsafe();
    case Type::DOUBLE:
      return e.get_double().value_unsafe();
    case Type::STRING:
      return std::string(e.get_string().value_unsafe());
    case Type::BOOL:
      return e.get_bool().value_unsafe();
    case Type::NULL_VALUE:
      break;
  }
  return nullptr;
}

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
  std::string own = FileOf(dir, name);
  bool found = false;
  try {
    text = util::ReadFile(own, kMaxResultBytes);
    found = true;
  } catch (const std::exception&) {
  }
  if (found) return Decode(own, text, nullptr);
  std::string sibling = findLatestIntermediate(ParentDir(dir), name);
  if (sibling.empty()) {
    throw Error(fmt::format("intermediate file {} not found in {} or sibling dirs", name, util::ShownPath(dir)),
                Error::Kind::kNotFound);
  }
  try {
    text = util::ReadFile(sibling, kMaxResultBytes);
  } catch (const std::exception& e) {
    throw Wrap(fmt::format("reading intermediate file {}", name), e);
  }
  return Decode(sibling, text, nullptr);
}

bool Exists(const std::string& dir, const std::string& name) {
  return !FileOf(dir, name).empty() || !findLatestIntermediate(ParentDir(dir), name).empty();
}

std::string findLatestIntermediate(const std::string& parent, const std::string& name) {
  for (const auto& sub : util::RunDirsNewestFirst(parent)) {
    std::string path = FileOf(sub, name);
    if (!path.empty()) return path;
  }
  return "";
}

std::vector<std::string> SearchOrder(const std::string& dir, const std::string& name) {
  std::vector<std::string> dirs;
  std::string own = util::JoinPath(dir, ".");
  if (!FileOf(own, name).empty()) dirs.push_back(own);
  // A run started after this one (`report` of an earlier run) made nothing this run used.
  std::optional<std::time_t> start = util::RunDirStart(own);
  for (auto& sub : util::RunDirsNewestFirst(ParentDir(dir))) {
    if (sub == own || FileOf(sub, name).empty()) continue;
    if (start && util::RunDirStart(sub).value_or(0) > *start) continue;
    dirs.push_back(std::move(sub));
  }
  return dirs;
}

Json LoadFrom(const std::string& run_dir, const std::string& name, std::vector<std::string>* skipped) {
  std::string path = FileOf(run_dir, name);
  if (path.empty()) path = FilePath(run_dir, name);  // the read names the missing file
  std::string text;
  try {
    text = util::ReadFile(path, kMaxResultBytes);
  } catch (const std::exception& e) {
    throw Wrap(fmt::format("reading intermediate file {}", name), e);
  }
  return Decode(path, text, skipped);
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
