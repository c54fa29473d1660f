#pragma once
// YAML as the configuration and fee files use it, in one place for both: loading with the
// checks yaml-cpp leaves out, and one wording for values of the wrong type.

#include <string>

#include <yaml-cpp/yaml.h>

namespace marbek::util {

// Parses one YAML document and makes it read like YAML 1.1: merge keys ("<<: *base",
// "<<: [*a, *b]") are resolved in place, keys written in the mapping winning over merged ones,
// and a key repeated in one mapping, at any depth, is an error:
// "line 7: duplicate key 'max_retries' (first on line 2)". Throws Error.
YAML::Node LoadYaml(const std::string& text);

// "line 3: cannot read 'abc' as an integer for target_profit_rate".
[[noreturn]] void YamlTypeError(const YAML::Node& node, const std::string& key, const char* want);

}  // namespace marbek::util
