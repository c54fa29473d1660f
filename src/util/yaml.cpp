#include "util/yaml.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "util/error.h"
#include "util/suggest.h"
#include "util/text.h"

namespace marbek::util {

namespace {

std::string Describe(const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Sequence:
      return "a list";
    case YAML::NodeType::Map:
      return "a mapping";
    default:
      return fmt::format("'{}'", Printable(node.Scalar()));
  }
}

int Line(const YAML::Node& node) { return node.Mark().line + 1; }

// A plain "<<" (or one tagged !!merge); a quoted "<<" is an ordinary key.
bool IsMergeKey(const YAML::Node& key) {
  return key.IsScalar() && key.Scalar() == "<<" && (key.Tag() == "?" || key.Tag() == "tag:yaml.org,2002:merge");
}

std::string Child(const std::string& path, const YAML::Node& key) {
  std::string name = key.IsScalar() ? key.Scalar() : "?";
  return path.empty() ? name : path + "." + name;
}

// Merge keys copy entries, and a chain of mappings each merging the one before copies a number
// of them that grows with the square of the chain: a file of a few hundred kilobytes would take
// gigabytes. Real files merge a few hundred.
constexpr size_t kMaxMergedEntries = 100000;

// Walks every mapping and list once. An alias shares the node of its anchor, so a document can
// name one node many times (or inside itself); each is checked and merged on its first visit only.
class Resolver {
 public:
  void Visit(const YAML::Node& node, const std::string& path) {
    if (!(node.IsMap() || node.IsSequence()) || !FirstVisit(node)) return;
    if (node.IsSequence()) {
      for (const auto& item : node) Visit(item, path);
      return;
    }
    CheckDuplicates(node, path);
    std::optional<std::pair<YAML::Node, YAML::Node>> merge;
    for (const auto& kv : node) {
      Visit(kv.first, path);
      Visit(kv.second, Child(path, kv.first));
      if (IsMergeKey(kv.first)) merge.emplace(kv.first, kv.second);
    }
    if (merge) Merge(node, merge->first, merge->second);
  }

 private:
  bool FirstVisit(const YAML::Node& node) {
    // Nodes have no public identity; their place in the text narrows the search to one or two.
    auto& same_place = seen_[{node.Mark().pos, static_cast<int>(node.Type())}];
    for (const auto& other : same_place) {
      if (other.is(node)) return false;
    }
    same_place.push_back(node);
    return true;
  }

  static void CheckDuplicates(const YAML::Node& map, const std::string& path) {
    std::map<std::string, int> first_line;
    for (const auto& kv : map) {
      if (!kv.first.IsScalar()) continue;
      auto [it, fresh] = first_line.emplace(kv.first.Scalar(), Line(kv.first));
      if (fresh) continue;
      throw Error(fmt::format("line {}: duplicate key '{}'{} (first on line {})", Line(kv.first),
                              Printable(kv.first.Scalar()), path.empty() ? "" : " in " + path, it->second));
    }
  }

  // YAML 1.1 merge: the keys of each source mapping that the mapping lacks are added; with a
  // list of sources, an earlier one wins over a later one.
  void Merge(YAML::Node map, const YAML::Node& merge_key, const YAML::Node& value) {
    std::vector<YAML::Node> sources;
    if (value.IsMap()) {
      sources.push_back(value);
    } else if (value.IsSequence()) {
      for (const auto& s : value) {
        if (!s.IsMap()) YamlTypeError(s, "the merge key <<", "a mapping");
        sources.push_back(s);
      }
    } else {
      YamlTypeError(value, "the merge key <<", "a mapping or a list of mappings");
    }
    map.remove(merge_key);
    std::set<std::string> present;
    for (const auto& kv : map) {
      if (kv.first.IsScalar()) present.insert(kv.first.Scalar());
    }
    for (const auto& source : sources) {
      if (source.is(map)) continue;
      for (const auto& kv : source) {
        if (IsMergeKey(kv.first)) continue;  // a source still being resolved (it contains us)
        if (kv.first.IsScalar() && !present.insert(kv.first.Scalar()).second) continue;
        if (++merged_ > kMaxMergedEntries) {
          throw Error(
              fmt::format("line {}: merge keys (<<) copy more than {} entries", Line(merge_key), kMaxMergedEntries));
        }
        map.force_insert(kv.first, kv.second);
      }
    }
  }

  std::map<std::pair<size_t, int>, std::vector<YAML::Node>> seen_;
  size_t merged_ = 0;  // entries copied by merge keys so far
};

// The first line (from 1) whose indentation holds a tab, 0 when none does. Editors set to
// insert tabs write such files, and yaml-cpp's complaint about them names no tab.
int FirstTabIndentedLine(const std::string& text) {
  int line = 1;
  for (size_t start = 0; start < text.size(); ++line) {
    size_t end = std::min(text.find('\n', start), text.size());
    size_t content = std::min(text.find_first_not_of(" \t", start), end);
    if (text.find('\t', start) < content) return line;
    start = end + 1;
  }
  return 0;
}

}  // namespace

YAML::Node LoadYaml(const std::string& text) {
  YAML::Node root;
  try {
    root = YAML::Load(text);
  } catch (const YAML::Exception& e) {
    // A tab further down is not what yaml-cpp stopped at.
    if (int line = FirstTabIndentedLine(text); line > 0 && line <= e.mark.line + 1) {
      throw Error(fmt::format("line {}: YAML does not allow tabs for indentation; use spaces", line));
    }
    throw Error(e.what());
  }
  Resolver().Visit(root, "");
  return root;
}

std::vector<UnknownKey> UnknownKeys(const YAML::Node& map, const std::vector<std::string>& known) {
  std::vector<UnknownKey> unknown;
  for (const auto& kv : map) {
    if (!kv.first.IsScalar()) continue;
    const std::string& key = kv.first.Scalar();
    if (std::find(known.begin(), known.end(), key) != known.end()) continue;
    unknown.push_back({key, ClosestMatch(key, known)});
  }
  return unknown;
}

std::string UnknownKeyText(const char* what, const UnknownKey& k, const std::string& where) {
  std::string text = fmt::format("unknown {} '{}'", what, Printable(k.key));
  if (!where.empty()) text += " in " + where;
  if (!k.nearest.empty()) text += fmt::format(" (did you mean {}?)", k.nearest);
  return text;
}

void YamlTypeError(const YAML::Node& node, const std::string& key, const char* want) {
  throw Error(fmt::format("line {}: cannot read {} as {} for {}", Line(node), Describe(node), want, key));
}

}  // namespace marbek::util
