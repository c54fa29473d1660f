#pragma once
// YAML as the configuration and fee files use it, in one place for both: loading with the
// checks yaml-cpp leaves out, and one wording for values of the wrong type.

#include <string>
#include <vector>

#include <yaml-cpp/yaml.h>

namespace marbek::util {

// Parses one YAML document and makes it read like YAML 1.1: merge keys ("<<: *base",
// "<<: [*a, *b]") are resolved in place, keys written in the mapping winning over merged ones,
// and a key repeated in one mapping, at any depth, is an error:
// "line 7: duplicate key 'max_retries' (first on line 2)". A document indented with tabs fails
// as "line 4: YAML does not allow tabs for indentation; use spaces". Throws Error.
YAML::Node LoadYaml(const std::string& text);

// A key of a mapping that the reader does not know, with the nearest known key when one is
// near enough to be a slip of the keyboard.
struct UnknownKey {
  std::string key;
  std::string nearest;  // empty: no known key is near
};

// The keys of `map` (scalar keys only) that `known` does not list, in file order.
std::vector<UnknownKey> UnknownKeys(const YAML::Node& map, const std::vector<std::string>& known);

// "unknown setting 'target_proft_rate' (did you mean target_profit_rate?)": `what` names the
// kind of key, `where` (may be empty) the mapping that holds it.
std::string UnknownKeyText(const char* what, const UnknownKey& k, const std::string& where = "");

// "line 3: cannot read 'abc' as an integer for target_profit_rate".
[[noreturn]] void YamlTypeError(const YAML::Node& node, const std::string& key, const char* want);

}  // namespace marbek::util
