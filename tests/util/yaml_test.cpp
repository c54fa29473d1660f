#include "util/yaml.h"

#include <gtest/gtest.h>

#include "util/error.h"
#include "util/suggest.h"

namespace marbek::util {
namespace {

std::string Error(const std::string& text) {
  try {
    LoadYaml(text);
  } catch (const marbek::Error& e) {
    return e.what();
  }
  return "no error";
}

// The document in flow form, keys in the order the mappings hold them; "..." below depth 4.
std::string Show(const YAML::Node& n, int depth = 0) {
  if (depth > 4) return "...";
  if (!n.IsMap() && !n.IsSequence()) return n.Scalar();
  std::string out;
  for (const auto& item : n) {
    if (!out.empty()) out += ", ";
    out += n.IsMap() ? item.first.Scalar() + ": " + Show(item.second, depth + 1) : Show(item, depth + 1);
  }
  return n.IsMap() ? "{" + out + "}" : "[" + out + "]";
}

TEST(LoadYaml, MergeKeysAsYaml11DefinesThem) {
  struct Case {
    std::string text, want;
  } cases[] = {
      {"a: &a {x: 1, y: 2}\nb: {<<: *a, y: 3}\n", "{a: {x: 1, y: 2}, b: {y: 3, x: 1}}"},  // explicit keys win
      {"a: &a {x: 1}\nb: &b {x: 2, z: 2}\nc: {<<: [*a, *b]}\n",
       "{a: {x: 1}, b: {x: 2, z: 2}, c: {x: 1, z: 2}}"},  // the earlier source wins
      {"a: &a {x: 1}\nb: &b {<<: *a, y: 2}\nc: {<<: *b}\n",
       "{a: {x: 1}, b: {y: 2, x: 1}, c: {y: 2, x: 1}}"},  // a merged source brings its own merges
      {"a: &a {x: 1}\nb:\n  - {<<: *a}\n  - {<<: *a, x: 3}\n", "{a: {x: 1}, b: [{x: 1}, {x: 3}]}"},
      {"a: &a {x: 1}\nb: {\"<<\": *a}\n", "{a: {x: 1}, b: {<<: {x: 1}}}"},  // a quoted << is a key
      {"a: &a {x: 1, b: {<<: *a}}\n", "{a: {x: 1, b: {x: 1, b: {x: 1, b: {x: ..., b: ...}}}}}"},  // a mapping merging itself
  };
  for (const auto& c : cases) EXPECT_EQ(Show(LoadYaml(c.text)), c.want) << c.text;
}

TEST(LoadYaml, RepeatedKeysAndBadMergesAreErrors) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"a: 1\nb: 2\na: 3\n", "line 3: duplicate key 'a' (first on line 1)"},
      {"m:\n  n: [{k: 1, j: 2, k: 3}]\n", "line 2: duplicate key 'k' in m.n (first on line 2)"},
      {"a: &a {x: 1}\nb: {<<: *a, <<: *a}\n", "line 2: duplicate key '<<' in b (first on line 2)"},
      {"a: 1\n'a': 2\n", "line 2: duplicate key 'a' (first on line 1)"},
      {"b: {<<: 5}\n", "line 1: cannot read '5' as a mapping or a list of mappings for the merge key <<"},
      {"b: {<<: [{x: 1}, [2]]}\n", "line 1: cannot read a list as a mapping for the merge key <<"},
      {"a: [1,\n", "yaml-cpp: error at line 2, column 1: end of sequence flow not found"},
  };
  for (const auto& c : cases) EXPECT_EQ(Error(c.text), c.want) << c.text;
}

// Aliases share nodes: ten levels of ten aliases name 10^10 mappings, each checked once.
TEST(LoadYaml, AliasesAreWalkedOnce) {
  std::string text = "l0: &l0 {k: v}\n";
  for (int i = 1; i <= 10; ++i) {
    text += "l" + std::to_string(i) + ": &l" + std::to_string(i) + " [";
    for (int j = 0; j < 10; ++j) text += (j ? ", *l" : "*l") + std::to_string(i - 1);
    text += "]\n";
  }
  text += "top: {<<: *l0, k2: w}\n";
  EXPECT_EQ(LoadYaml(text)["top"]["k"].Scalar(), "v");
}

// Regression: each mapping of a chain merging the one before copied all its entries again, and
// a 166 KB file took 24 s and 440 MB.
TEST(LoadYaml, MergeKeyChainsAreBounded) {
  std::string text = "m0: &m0 {";
  for (int k = 0; k < 1000; ++k) text += (k ? ", k" : "k") + std::to_string(k) + ": 1";
  text += "}\n";
  for (int i = 1; i <= 2000; ++i) {
    text += "m" + std::to_string(i) + ": &m" + std::to_string(i) + " {<<: *m" + std::to_string(i - 1) + ", x" +
            std::to_string(i) + ": 1}\n";
  }
  try {
    LoadYaml(text);
    FAIL() << "a merge-key bomb was expanded";
  } catch (const marbek::Error& e) {
    EXPECT_EQ(std::string(e.what()), "line 97: merge keys (<<) copy more than 100000 entries");
  }
}

// yaml-cpp answered a tab in the indentation with "illegal map value" or "end of map not
// found", which names no tab.
TEST(LoadYaml, TabsInTheIndentationAreNamed) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"a: 1\nb:\n\tc: 2\n", "line 3: YAML does not allow tabs for indentation; use spaces"},
      {"a:\r\n  b: 1\r\n \t c: 2\r\n", "line 3: YAML does not allow tabs for indentation; use spaces"},
      {"a: 1\n\t# a comment\nb: 2\n", "line 2: YAML does not allow tabs for indentation; use spaces"},
      {"a: 1\n\t\nb: 2\n", "line 2: YAML does not allow tabs for indentation; use spaces"},  // blank but for it
      // A fault above a tab is yaml-cpp's to name.
      {"a: b: c\nd: |\n  x\n  \ty\n", "yaml-cpp: error at line 1, column 5: illegal map value"},
      {"a: \"tab\there\"\nb: 2\n", "no error"},  // a tab inside a value is no indentation
      {"a: |\n  x\n  \ty\n", "no error"},        // nor one inside a block of text
  };
  for (const auto& c : cases) EXPECT_EQ(Error(c.text), c.want) << c.text;
}

TEST(UnknownKeys, NamedWithTheNearestKnownKey) {
  YAML::Node map = LoadYaml("commission_rate: 1\ncomission_rate: 2\nnote: x\n[1]: y\n");
  auto unknown = UnknownKeys(map, {"commission_rate", "currency"});
  ASSERT_EQ(unknown.size(), 2u);
  EXPECT_EQ(UnknownKeyText("key", unknown[0], "countries.SG"),
            "unknown key 'comission_rate' in countries.SG (did you mean commission_rate?)");
  EXPECT_EQ(UnknownKeyText("setting", unknown[1]), "unknown setting 'note'");
}

TEST(ClosestMatch, SlipsOfTheKeyboardOnly) {
  std::vector<std::string> known = {"target_profit_rate", "max_retries", "use_llm", "output_dir"};
  struct Case {
    const char* name;
    const char* want;
  } cases[] = {
      {"target_proft_rate", "target_profit_rate"}, {"TargetProfitRate", "target_profit_rate"},
      {"max-retries", "max_retries"},              {"max_retry", "max_retries"},
      {"use_lm", "use_llm"},                       {"output_directory", ""},
      {"R2Bucket", ""},                            {"x", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ClosestMatch(c.name, known), c.want) << c.name;
}

}  // namespace
}  // namespace marbek::util
