#pragma once
// One wording for YAML values of the wrong type, shared by the configuration and fee files:
// "line 3: cannot read 'abc' as an integer for target_profit_rate".

#include <string>

#include <yaml-cpp/yaml.h>

namespace marbek::util {

[[noreturn]] void YamlTypeError(const YAML::Node& node, const std::string& key, const char* want);

}  // namespace marbek::util
