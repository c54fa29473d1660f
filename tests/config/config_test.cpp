/*
 * Checks how Load builds a Config from a YAML file, a .env file, the process environment and
 * category JSON files, and how it reports bad input. The tests write their files into a temporary
 * directory and load them by relative path, so the fixture makes that directory the working
 * directory first. Errors that stop a load are compared as text through LoadError, while milder
 * findings come back in a LoadReport. Environment variables belong to the whole process, so a
 * value set in one test lasts until something unsets it.
 */
#include "config/config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <set>

#include "support/cli_runner.h"
#include "util/error.h"
#include "util/os.h"

namespace marbek::config {
namespace {

// Each test gets its own working directory and a clean R2 environment.
class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With a null buffer getcwd allocates the string itself, so the fixture owns it until TearDown
    // frees it.
    old_cwd_ = getcwd(nullptr, 0);
    ASSERT_EQ(chdir(tmp.path().c_str()), 0);
    // A variable in the environment wins over .env, so one left by the shell or by an earlier test
    // would change the R2 results.
    for (const char* v : {"R2_ACCESS_KEY_ID", "R2_SECRET_ACCESS_KEY", "R2_ACCOUNT_ID", "R2_BUCKET", "R2_PUBLIC_URL", "R2_ENDPOINT"}) {
      unsetenv(v);
    }
  }
  void TearDown() override {
    // TearDown runs before the fixture's members are destroyed, so the process has left the
    // directory by the time tmp goes away. The path is freed only after this last use.
    ASSERT_EQ(chdir(old_cwd_), 0);
    free(old_cwd_);
  }
  // Returns the message of the Error that Load throws, or an empty string when loading succeeds.
  // Callers compare with a non-empty text, so an unexpected success fails the test too. An
  // exception of another type is not caught here.
  std::string LoadError(const std::string& path) {
    try {
      Load(path);
    } catch (const Error& e) {
      return e.what();
    }
    return "";
  }
  testing::TempDir tmp;
  char* old_cwd_ = nullptr;
};

TEST_F(ConfigTest, MissingFileGivesDefaults) {
  Config c = Load("config.yaml");
  Config d;
  EXPECT_EQ(c.TargetProfitRate, 20);
  EXPECT_EQ(c.ShippingType, "rebate");
  EXPECT_EQ(c.FrameImagePath, "./asset/frame.png");
  EXPECT_EQ(c.MaxSubImages, 5);
  EXPECT_EQ(c.RequestIntervalMS, 1500);
  EXPECT_EQ(c.MaxRetries, 3);
  EXPECT_EQ(c.OutputDir, "./output");
  // Compared with a default-constructed Config, not a literal, so a new user agent string needs no
  // change here.
  EXPECT_EQ(c.UserAgent, d.UserAgent);
  EXPECT_FALSE(c.R2Enabled());
  EXPECT_FALSE(c.IsLeafCategory(100));
  EXPECT_EQ(c.LookupCategoryName(100), "");
  EXPECT_EQ(c.PageWaitMode, PageWait::kFixed);
  EXPECT_FALSE(c.ParallelSites);
}

TEST_F(ConfigTest, FileOverridesOnlyWhatItNames) {
  // An explicit 0 for max_retries must survive as a value and not be taken for "unset", while the
  // unknown keys must not make the load fail.
  tmp.Write("config.yaml",
            "title_prefix: Kyoto\n"
            "output_dir:\n"
            "max_retries: 0\n"
            "use_llm: true\n"
            "page_wait: smart\n"
            "parallel_sites: true\n"
            "R2Bucket: from-file\n"
            "unknown_key: 1\n"
            "category_map:\n  Beauty: 100\n  美容・健康: 100\n  Food: 200\n");
  setenv("R2_BUCKET", "from-env", 1);
  Config c = Load("config.yaml");
  EXPECT_EQ(c.TitlePrefix, "Kyoto");
  EXPECT_EQ(c.OutputDir, "./output");  // a key without a value keeps the default
  EXPECT_EQ(c.MaxRetries, 0);
  EXPECT_TRUE(c.UseLLM);
  EXPECT_EQ(c.PageWaitMode, PageWait::kSmart);
  EXPECT_TRUE(c.ParallelSites);
  EXPECT_EQ(c.R2Bucket, "from-env");
  EXPECT_EQ(c.LookupCategoryID("Beauty"), 100);
  // Category names are case-sensitive, and a name that is not in the map gives 0.
  EXPECT_EQ(c.LookupCategoryID("beauty"), 0);
  // The reverse lookup goes from name to ID and back to a name, preferring a Japanese one: Beauty
  // is 100, which 美容・健康 shares. Food is alone on 200 and stays, and Snacks has no ID, so it comes
  // back unchanged.
  EXPECT_EQ(c.ReverseLookupCategory("Beauty"), "美容・健康");
  EXPECT_EQ(c.ReverseLookupCategory("美容・健康"), "美容・健康");
  EXPECT_EQ(c.ReverseLookupCategory("Food"), "Food");
  EXPECT_EQ(c.ReverseLookupCategory("Snacks"), "Snacks");
}

TEST_F(ConfigTest, BadFilesFailWithContext) {
  struct Case {
    std::string content;
    std::string prefix;
  } cases[] = {
      {"target_profit_rate: [1, 2\n", "parsing config: "},
      {"target_profit_rate: abc\n", "parsing config: line 1: cannot read 'abc' as an integer for target_profit_rate"},
      {"use_llm: maybe\n", "parsing config: line 1: cannot read 'maybe' as a boolean for use_llm"},
      {"category_map:\n  Beauty: abc\n", "parsing config: line 2: cannot read 'abc' as an integer for category_map.Beauty"},
      {"- a\n- b\n", "parsing config: line 1: cannot read a list as a mapping of settings for the configuration"},
      {"title_prefix: x\npage_wait: quick\n", "parsing config: line 2: cannot read 'quick' as fixed or smart for page_wait"},
      {"page_wait: Smart\n", "parsing config: line 1: cannot read 'Smart' as fixed or smart for page_wait"},
      {"page_wait: [smart]\n", "parsing config: line 1: cannot read a list as fixed or smart for page_wait"},
      {"parallel_sites: yes\n", "parsing config: line 1: cannot read 'yes' as a boolean for parallel_sites"},
      {"title_prefix: x\ncategory_map:\n  美容: 100\n\tFood: 200\n",
       "parsing config: line 4: YAML does not allow tabs for indentation; use spaces"},
  };
  for (const auto& c : cases) {
    tmp.Write("bad.yaml", c.content);
    std::string err = LoadError("bad.yaml");
    // Only the start is compared, because the first case leaves the wording after "parsing config:
    // " open. The other cases pin the line, counted from 1, and the setting's name.
    EXPECT_EQ(err.substr(0, c.prefix.size()), c.prefix) << c.content << " gave " << err;
  }
  // A directory exists but cannot be read as a file, so it must fail as "reading config", unlike a
  // missing file, which gives the defaults.
  ASSERT_EQ(mkdir(tmp.Path("dir.yaml").c_str(), 0755), 0);
  EXPECT_EQ(LoadError("dir.yaml").rfind("reading config: ", 0), 0u);
}

// Merge keys were ignored, and a key repeated in one mapping was taken silently (first value at
// the top level, last in category_map).
TEST_F(ConfigTest, MergeKeysApplyAndRepeatedKeysFail) {
  tmp.Write("config.yaml",
            "common: &common\n  Beauty: 100\n  Food: 200\n"
            "category_map:\n  <<: *common\n  Food: 300\n  美容: 100\n");
  Config c = Load("config.yaml");
  EXPECT_EQ(c.LookupCategoryID("Beauty"), 100);
  EXPECT_EQ(c.LookupCategoryID("Food"), 300);  // the key written in the mapping wins
  // The merged Beauty counts like a written one: it has ID 100, which 美容 shares, so the Japanese
  // name is returned.
  EXPECT_EQ(c.ReverseLookupCategory("Beauty"), "美容");

  struct Case {
    std::string content, error;
  } cases[] = {
      {"max_retries: 1\ntitle_prefix: a\nmax_retries: 5\n",
       "parsing config: line 3: duplicate key 'max_retries' (first on line 1)"},
      {"category_map:\n  Beauty: 100\n  Food: 200\n  Beauty: 101\n",
       "parsing config: line 4: duplicate key 'Beauty' in category_map (first on line 2)"},
      {"category_map:\n  <<: [1, 2]\n",
       "parsing config: line 2: cannot read '1' as a mapping for the merge key <<"},
  };
  for (const auto& k : cases) {
    tmp.Write("bad.yaml", k.content);
    // The whole message is compared here, including the line of the first occurrence.
    EXPECT_EQ(LoadError("bad.yaml"), k.error) << k.content;
  }
}

TEST_F(ConfigTest, ReportNamesLikelyMistakes) {
  struct Case {
    std::string content;
    std::vector<std::string> warnings;
    bool frame_set;
  } cases[] = {
      {"target_proft_rate: 30\nR2Bucket: b\nMax_Retries: 2\n",
       {"unknown setting 'target_proft_rate' (did you mean target_profit_rate?)", "unknown setting 'R2Bucket'",
        "unknown setting 'Max_Retries' (did you mean max_retries?)"},
       false},
      {"shipping_type: Rebate\n", {"shipping_type 'Rebate' is neither rebate nor no_rebate: it counts as no rebate"}, false},
      {"shipping_type: no_rebate\nframe_image_path: my.png\n", {}, true},
      {"frame_image_path:\n", {}, false},  // without a value the default stays
  };
  for (const auto& k : cases) {
    tmp.Write("config.yaml", k.content);
    // A fresh report for each case, so that no warning or flag can carry over from the one before.
    LoadReport report;
    Load("config.yaml", &report);
    EXPECT_TRUE(report.file_read);
    EXPECT_EQ(report.warnings, k.warnings) << k.content;
    EXPECT_EQ(report.frame_set, k.frame_set) << k.content;
  }
  LoadReport none;
  Load("missing.yaml", &none);
  EXPECT_FALSE(none.file_read);
}

TEST_F(ConfigTest, DotEnvFillsOnlyWhatTheEnvironmentLacks) {
  // Covers the accepted forms: an export prefix, double quotes around a blank, single quotes with
  // a blank after them, and a trailing comment. The last line has no equals sign and is skipped
  // without a warning.
  tmp.Write(".env",
            "# comment\n"
            "R2_ACCESS_KEY_ID=key\n"
            "export R2_SECRET_ACCESS_KEY=\"se cret\"\n"
            "R2_ACCOUNT_ID='acct' \n"
            "R2_BUCKET=bucket # trailing comment\n"
            "MARBEK_API_URL=http://elsewhere.example/\n"
            "CHROMIUM_PATH=/tmp/not-a-browser\n"
            "not a line\n");
  setenv("R2_ACCOUNT_ID", "from-env", 1);
  // Cleared first, so that the empty values expected below show that Load did not set them.
  unsetenv("CHROMIUM_PATH");
  unsetenv("MARBEK_API_URL");
  LoadReport report;
  // No config.yaml exists in this test: .env is read even when the configuration file is missing.
  Config c = Load("config.yaml", &report);
  // Only the R2 settings: the file must not point the updates or the browser elsewhere.
  EXPECT_EQ(util::os::EnvVar("MARBEK_API_URL"), "");
  EXPECT_EQ(util::os::EnvVar("CHROMIUM_PATH"), "");
  EXPECT_EQ(report.warnings, (std::vector<std::string>{
                                 ".env sets only the R2 settings: MARBEK_API_URL ignored (set it in the environment)",
                                 ".env sets only the R2 settings: CHROMIUM_PATH ignored (set it in the environment)"}));
  EXPECT_EQ(c.R2AccessKeyID, "key");
  EXPECT_EQ(c.R2SecretAccessKey, "se cret");
  EXPECT_EQ(c.R2AccountID, "from-env");
  EXPECT_EQ(c.R2Bucket, "bucket");
  EXPECT_TRUE(c.R2Enabled());  // the public URL is not required
  // Where each value came from, so that the upload can refuse keys and addresses of two sources.
  EXPECT_EQ(c.R2FromDotEnv, (std::set<std::string>{"R2_ACCESS_KEY_ID", "R2_SECRET_ACCESS_KEY", "R2_BUCKET"}));
  unsetenv("R2_ACCESS_KEY_ID");
  unsetenv("R2_SECRET_ACCESS_KEY");
  unsetenv("R2_BUCKET");
}

TEST_F(ConfigTest, CategoryFilesBesideTheConfiguration) {
  // The data directory is looked up beside the configuration file; here that is conf/data, not
  // data in the working directory.
  tmp.Write("conf/shop.yaml", "title_prefix: x\n");
  tmp.Write("conf/data/category_all.json",
            R"([{"id":100,"name":"Food","parent_id":0},{"id":101,"name":"Tea","parent_id":100},)"
            R"({"id":102,"name":"Coffee","parent_id":100,"extra":true}])");
  Config c = Load("conf/shop.yaml");
  EXPECT_TRUE(c.IsLeafCategory(101));
  EXPECT_TRUE(c.IsLeafCategory(102));
  // 100 is the parent of 101 and 102, so it is no leaf.
  EXPECT_FALSE(c.IsLeafCategory(100));
  EXPECT_EQ(c.LookupCategoryName(101), "Tea");

  // A malformed first candidate falls through to the next one.
  struct Case {
    std::string all;
    bool leaf_999;
  } cases[] = {
      {R"({"id": 1})", true},                        // an object, not an array
      {R"([{"id": "1", "name": "x"}])", true},       // a text ID
      {R"([{"id": 1.5, "name": "x"}])", true},       // a fractional ID
      {"[]", false},                                 // an empty array stops the search
  };
  tmp.Write("data/category_leaves.json", R"([{"id":999,"name":"Leaf","parent_id":5}])");
  tmp.Write("config.yaml", "title_prefix: x\n");
  for (const auto& k : cases) {
    tmp.Write("data/category_all.json", k.all);
    // Only category_leaves.json holds 999, so finding it shows that the search went past
    // category_all.json.
    EXPECT_EQ(Load("config.yaml").IsLeafCategory(999), k.leaf_999) << k.all;
  }
}

// One character in the range is enough, as the ideographic space U+3000 between two Latin letters
// shows. Full-width Latin letters lie above U+9FFF, for example Ｂ at U+FF22.
TEST(IsJapanese, RangeU3000ToU9FFF) {
  EXPECT_TRUE(IsJapanese("美容"));
  EXPECT_TRUE(IsJapanese("a\u3000b"));
  EXPECT_FALSE(IsJapanese("Ｂｅａｕｔｙ"));  // full-width Latin does not count
  EXPECT_FALSE(IsJapanese("Beauty"));
}

}  // namespace
}  // namespace marbek::config
