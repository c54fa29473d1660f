#pragma once
// The intermediate store: one JSON file per kind of result in <run dir>/intermediate, with a
// search of the sibling run directories (newest first) when the current one lacks a kind.
//
// A step that visits sites keeps a journal while it works, <name>.jsonl beside the final
// file: one record a line, each on disk as soon as its product is finished. At the end of the
// step the final file is written and the journal removed, so a journal is only found where
// a step was interrupted or crashed. Every read below takes a run directory's journal for
// its final file when that file is missing.

#include <algorithm>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "model/model.h"
#include "store/json.h"
#include "util/error.h"
#include "util/files.h"

namespace simdjson::dom {
class element;
}

namespace marbek::store {

// A kind of result with the record type of its list (the kinds are in store/kinds.h). The
// functions that take a kind rather than a name cannot read it as another record type.
template <typename T>
struct Kind {
  const char* name;  // intermediate/<name>.json, and <name>.jsonl while its step works
};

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

// The path of the file of kind `name` in the newest run directory in `parent` that holds one
// (see FileOf), or empty text.
std::string findLatestIntermediate(const std::string& parent, const std::string& name);

// The run directories that hold a file of kind `name`, in the order results are taken from
// them: `dir` itself first, then its siblings started no later than `dir`, the newest first. Only folders named as run
// directories are named (util::RunDirsNewestFirst): a seller's "backup" is never a run.
std::vector<std::string> SearchOrder(const std::string& dir, const std::string& name);

// The file that holds kind `name` in one run directory: the final file, else the journal of a
// step that did not finish; empty text when there is neither.
std::string FileOf(const std::string& run_dir, const std::string& name);

// Reads and decodes a file that FileOf names. A journal's damaged line is left out and named in
// `skipped` ("line 3 of <path>: <cause>"). Read errors name the path ("open <path>: ..."),
// decoding errors read "<path>: <cause>".
Json ReadKindFile(const std::string& path, std::vector<std::string>* skipped);

// The same, one record at a time, in order, without holding the file as one tree: a saved
// list item by item, a journal line by line. An error thrown by `each` is a decoding error.
void ForEachRecord(const std::string& path, std::vector<std::string>* skipped,
                   const std::function<void(const Json&)>& each);

// The same with simdjson, the reading of results into records: each record is handed over as
// parsed (null for a null item of a list), with the errors and damaged lines of ForEachRecord.
void ForEachElement(const std::string& path, std::vector<std::string>* skipped,
                    const std::function<void(const simdjson::dom::element*)>& each);

// A record as simdjson parsed it, as a Json tree: for the records that have no FromDom.
Json ElementJson(const simdjson::dom::element& e);

// Decodes one record with the FromDom beside its type, else through a Json tree.
template <typename T>
void DecodeElement(const simdjson::dom::element& e, T* rec) {
  using model::FromDom;
  using model::FromJson;
  if constexpr (requires { FromDom(e, rec); }) {
    FromDom(e, rec);
  } else {
    FromJson(ElementJson(e), rec);
  }
}

// Reads <run_dir>/intermediate/<name>.json (else its journal) without any search. With
// `skipped`, a journal's damaged lines are left out and named there; without it, such a line is
// an error ("line 3: ..."). Decoding errors are thrown unwrapped; a read failure reads
// "reading intermediate file <name>: ...".
Json LoadFrom(const std::string& run_dir, const std::string& name, std::vector<std::string>* skipped = nullptr);

// <run_dir>/intermediate/<name>.jsonl and <run_dir>/intermediate/<name>.json.
std::string JournalPath(const std::string& run_dir, const std::string& name);
std::string SavedPath(const std::string& run_dir, const std::string& name);

// The journal of one kind in one run directory. The file is made (emptied if it was there)
// with the first record. Errors read "writing journal: ...".
class Journal {
 public:
  Journal(std::string run_dir, std::string name);
  void Append(const Json& record);
  // Saves the final file as Save does (with its errors), then removes the journal.
  void Finish(const Json& value);

 private:
  std::string dir_, name_;
  std::optional<util::AppendFile> file_;
};

// The records of one step as it goes, in product order, each journaled as it is added.
template <typename T>
class StepRecords {
 public:
  StepRecords(const std::string& run_dir, Kind<T> kind)
      : journal_(run_dir, kind.name), path_(SavedPath(run_dir, kind.name)) {}
  void Add(T record) {
    journal_.Append(model::ToJson(record));
    list_.push_back(std::move(record));
  }
  const std::vector<T>& list() const { return list_; }
  // Writes the final file and removes the journal.
  void Finish(bool null_if_empty = false) { journal_.Finish(model::ListToJson(list_, null_if_empty)); }
  const std::string& path() const { return path_; }

 private:
  Journal journal_;
  std::string path_;
  std::vector<T> list_;
};

// One kind of result gathered for a set of products.
template <typename T>
struct Found {
  std::map<std::string, T> records;         // by ASIN
  std::map<std::string, std::string> from;  // by ASIN: the run directory that gave the record
  std::set<std::string> sources;            // the run directories that gave at least one record
  std::vector<std::string> errors;          // one per file that could not be read or decoded ("<path>: <cause>")
  std::vector<std::string> skipped;         // one per damaged journal line left out ("line 3 of <path>: <cause>")
  // The newest file searched that is damaged, in whole or in a line (empty: none), and the
  // products whose record was taken from an older run directory than that file's: results
  // that may be stale because of the damage.
  std::string damaged;
  size_t older_than_damaged = 0;
};

// Which records of a kind a search counts; null counts every record.
template <typename T>
using Selection = bool (*)(const T&);

// Sets the record of `asin`, a later one replacing an earlier. Files list their products in
// the order of the CSV, mostly ascending: a record that goes last costs no search.
template <typename T>
void PutLatest(std::map<std::string, T>* records, std::string asin, T rec) {
  if (records->empty() || records->rbegin()->first < asin) {
    records->emplace_hint(records->end(), std::move(asin), std::move(rec));
  } else {
    records->insert_or_assign(std::move(asin), std::move(rec));
  }
}

// Moves the records of `latest` that are wanted and not yet found into `found`, noting `run` as
// where each came from; returns whether any moved. The three are sorted alike, so one walk
// through them does it without a search.
template <typename T>
bool TakeWanted(std::map<std::string, T>* latest, const std::set<std::string>& wanted, const std::string& run,
                bool older, Found<T>* found) {
  bool used = false;
  auto want = wanted.begin();
  auto have = found->records.begin();
  auto from = found->from.begin();
  for (auto it = latest->begin(); it != latest->end();) {
    auto next = std::next(it);
    const std::string& asin = it->first;
    while (want != wanted.end() && *want < asin) ++want;
    while (have != found->records.end() && have->first < asin) ++have;
    while (from != found->from.end() && from->first < asin) ++from;
    bool is_wanted = want != wanted.end() && *want == asin;
    bool is_found = have != found->records.end() && have->first == asin;
    if (is_wanted && !is_found) {
      found->from.emplace_hint(from, asin, run);
      found->records.insert(have, latest->extract(it));
      used = true;
      if (older) ++found->older_than_damaged;
    }
    it = next;
  }
  return used;
}

// The records of one file for each selection, a later entry winning; an error is thrown as
// ReadKindFile throws it, or as "<path>: <cause>" for a file that does not hold a list of such
// records. With `skipped`, a record that does not decode is left out and named there ("record 3
// of <path>: <cause>"): it costs only its own product.
template <typename T>
std::vector<std::map<std::string, T>> ReadRecordsEach(const std::string& path, std::vector<std::string>* skipped,
                                                      const std::vector<Selection<T>>& selections) {
  std::vector<std::map<std::string, T>> latest(selections.size());
  size_t number = 0;
  ForEachElement(path, skipped, [&](const simdjson::dom::element* item) {
    T rec;
    ++number;
    try {
      if (item != nullptr) DecodeElement(*item, &rec);
    } catch (const std::exception& e) {
      if (skipped == nullptr) throw;
      skipped->push_back(fmt::format("record {} of {}: {}", number, util::ShownPath(path), e.what()));
      return;
    }
    std::vector<size_t> counted;
    for (size_t i = 0; i < selections.size(); ++i) {
      if (selections[i] == nullptr || selections[i](rec)) counted.push_back(i);
    }
    std::string asin = rec.ASIN;
    for (size_t i : counted) {
      if (i == counted.back()) {
        PutLatest(&latest[i], std::move(asin), std::move(rec));
      } else {
        PutLatest(&latest[i], asin, rec);
      }
    }
  });
  return latest;
}

template <typename T>
std::map<std::string, T> ReadRecords(const std::string& path, std::vector<std::string>* skipped,
                                     Selection<T> counts = nullptr) {
  return std::move(ReadRecordsEach<T>(path, skipped, {counts}).front());
}

// For each wanted ASIN and each selection, the record of the newest file that holds it,
// searching in SearchOrder: a batch priced later in another run directory hides nothing of this
// one. Within one file a later entry wins. Only records that a selection counts hold the ASIN for
// it. Each file is read once for every selection; a file that cannot be read or decoded is
// passed over and its error kept; a journal's damaged line is left out and named. The errors,
// damaged lines and damaged file are those of the files read, the same in each Found.
template <typename T>
std::vector<Found<T>> FindForProductsEach(const std::string& dir, const std::string& name,
                                          const std::set<std::string>& wanted,
                                          const std::vector<Selection<T>>& selections) {
  std::vector<Found<T>> found(selections.size());
  std::vector<std::string> errors, skipped;
  std::string damaged;
  auto complete = [&] {
    return std::all_of(found.begin(), found.end(),
                       [&](const Found<T>& f) { return f.records.size() == wanted.size(); });
  };
  for (const std::string& run : SearchOrder(dir, name)) {
    if (complete()) break;
    std::string path = FileOf(run, name);
    bool older = !damaged.empty();
    size_t skipped_before = skipped.size();
    std::vector<std::map<std::string, T>> latest;
    try {
      latest = ReadRecordsEach<T>(path, &skipped, selections);
    } catch (const std::exception& e) {
      errors.emplace_back(e.what());
      if (!older) damaged = path;
      continue;
    }
    if (!older && skipped.size() > skipped_before) damaged = path;
    for (size_t i = 0; i < found.size(); ++i) {
      if (TakeWanted(&latest[i], wanted, run, older, &found[i])) found[i].sources.insert(run);
    }
  }
  for (auto& f : found) f.errors = errors, f.skipped = skipped, f.damaged = damaged;
  return found;
}

template <typename T>
Found<T> FindForProducts(const std::string& dir, const std::string& name, const std::set<std::string>& wanted,
                         Selection<T> counts = nullptr) {
  return std::move(FindForProductsEach<T>(dir, name, wanted, {counts}).front());
}

// The results that `--resume` carries over: the usable records of the newest run directory
// other than `dir` that holds kind `name` (final file or journal), by ASIN, a later entry
// winning. A journal's damaged line is left out and named in `skipped`; a file that cannot be
// read or decoded gives nothing to reuse and its error is kept.
template <typename T>
struct Earlier {
  std::string dir;  // empty when there is none
  std::map<std::string, T> records;
  std::vector<std::string> skipped;  // as Found's
  std::string error;                 // as one of Found's errors; empty when the file was read
};

template <typename T>
Earlier<T> FindEarlier(const std::string& dir, const std::string& name, bool (*usable)(const T&)) {
  Earlier<T> earlier;
  std::string own = util::JoinPath(dir, ".");
  for (const std::string& run : SearchOrder(dir, name)) {
    if (run == own) continue;
    earlier.dir = run;
    try {
      earlier.records = ReadRecords<T>(FileOf(run, name), &earlier.skipped, usable);
    } catch (const std::exception& e) {
      earlier.error = e.what();
    }
    break;
  }
  return earlier;
}

// For each wanted ASIN, the newest record as FindForProducts finds it. Never throws: a run
// directory or file that cannot be read is one of the errors.
template <typename T>
std::vector<Found<T>> FindEach(const std::string& run_dir, Kind<T> kind, const std::set<std::string>& wanted,
                               const std::vector<Selection<T>>& selections) {
  try {
    return FindForProductsEach<T>(run_dir, kind.name, wanted, selections);
  } catch (const std::exception& e) {
    std::vector<Found<T>> found(selections.size());
    for (auto& f : found) f.errors.emplace_back(e.what());
    return found;
  }
}

template <typename T>
Found<T> Find(const std::string& run_dir, Kind<T> kind, const std::set<std::string>& wanted,
              Selection<T> counts = nullptr) {
  return std::move(FindEach<T>(run_dir, kind, wanted, {counts}).front());
}

template <typename T>
Earlier<T> FindEarlier(const std::string& run_dir, Kind<T> kind, bool (*usable)(const T&)) {
  return FindEarlier<T>(run_dir, kind.name, usable);
}

template <typename T>
void Save(const std::string& run_dir, Kind<T> kind, const std::vector<T>& records) {
  Save(run_dir, kind.name, model::ListToJson(records));
}

template <typename T>
std::string SavedPath(const std::string& run_dir, Kind<T> kind) {
  return SavedPath(run_dir, kind.name);
}

}  // namespace marbek::store
