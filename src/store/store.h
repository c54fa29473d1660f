#pragma once
// The intermediate store: one JSON file per kind of result in <run dir>/intermediate, with a
// search of the sibling run directories (newest first) when the current one lacks a kind.

#include <string>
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

bool Exists(const std::string& dir, const std::string& name);

// The path of <entry>/intermediate/<name>.json in the sibling directory whose name sorts
// last, or empty text.
std::string findLatestIntermediate(const std::string& parent, const std::string& name);

// The parent of a run directory (the configured output directory).
std::string ParentDir(const std::string& dir);

}  // namespace marbek::store
