/*
 * Reports a wrongly typed YAML value by throwing an Error that quotes scalars but only names lists
 * and mappings.
 */
#include "util/yaml_errors.h"

#include "util/error.h"

namespace marbek::util {

namespace {

std::string Describe(const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Sequence: return "a list";
    case YAML::NodeType::Map: return "a mapping";
    default: return fmt::format("'{}'", node.Scalar());
  }
}

}  // namespace

void YamlTypeError(const YAML::Node& node, const std::string& key, const char* want) {
  throw Error(fmt::format("line {}: cannot read {} as {} for {}", node.Mark().line + 1, Describe(node), want, key));
}

}  // namespace marbek::util
