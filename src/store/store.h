#pragma once
// The intermediate store: one JSON file per kind of result in <run dir>/intermediate, with a
// search of the sibling run directories (newest first) when the current one lacks a kind.

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "model/model.h"
#include "store/json.h"

namespace marbek::store {

// Writes <dir>/intermediate/<name>.json. Throws "creating intermediate dir: ...",
// "creating file: ..." or "encoding JSON: ...".
void Save(const std::string& dir, const std::string& name, const Json& value);

// Reads the file of the current run directory, else the newest sibling's. Decoding errors are
// thrown unwrapped; the others read "reading intermediate file <name>: ..." and
// "intermediate file <name> not found in <dir> or sibling dirs".
Json Load(const std::string& dir, const std::string& name);

template <typename T>
std::vector<T> LoadList(const std::string& dir, const std::string& name) {
  return model::ListFromJson<T>(Load(dir, name));
}

// The same for a value already encoded with EncodeJSON or ListEncoder.
void SaveEncoded(const std::string& dir, const std::string& name, std::string_view encoded);

bool Exists(const std::string& dir, const std::string& name);

// The path of <entry>/intermediate/<name>.json in the sibling directory whose name sorts
// last, or empty text.
std::string findLatestIntermediate(const std::string& parent, const std::string& name);

// The parent of a run directory (the configured output directory).
std::string ParentDir(const std::string& dir);

// The run directories that hold a file of kind `name`, in the order results are taken from
// them: `dir` itself first, then its siblings, the name that sorts last first.
std::vector<std::string> SearchOrder(const std::string& dir, const std::string& name);

// Reads <run_dir>/intermediate/<name>.json without any search. Decoding errors are thrown
// unwrapped; a read failure reads "reading intermediate file <name>: ...".
Json LoadFrom(const std::string& run_dir, const std::string& name);

// One kind of result gathered for a set of products.
template <typename T>
struct Found {
  std::map<std::string, T> records;  // by ASIN
  std::set<std::string> sources;     // the run directories that gave at least one record
  std::vector<std::string> errors;   // one per file that could not be read or decoded
};

// For each wanted ASIN, the record of the newest file that holds it, searching in
// SearchOrder: a batch priced later in another run directory hides nothing of this one.
// Within one file a later entry wins. Only records for which `counts` is true (all when it
// is null) count as holding the ASIN. A file that cannot be read or decoded is passed over
// and its error kept.
template <typename T>
Found<T> FindForProducts(const std::string& dir, const std::string& name, const std::set<std::string>& wanted,
                         bool (*counts)(const T&) = nullptr) {
  Found<T> found;
  for (const std::string& run : SearchOrder(dir, name)) {
    if (found.records.size() == wanted.size()) break;
    std::vector<T> list;
    try {
      list = model::ListFromJson<T>(LoadFrom(run, name));
    } catch (const std::exception& e) {
      found.errors.emplace_back(e.what());
      continue;
    }
    std::map<std::string, T> latest;
    for (auto& rec : list) {
      if (counts == nullptr || counts(rec)) latest[rec.ASIN] = std::move(rec);
    }
    bool used = false;
    for (auto& [asin, rec] : latest) {
      if (wanted.count(asin) == 0 || found.records.count(asin) > 0) continue;
      found.records.emplace(asin, std::move(rec));
      used = true;
    }
    if (used) found.sources.insert(run);
  }
  return found;
}

}  // namespace marbek::store
