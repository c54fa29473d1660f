#include "store/store.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "store/kinds.h"
#include "support/cli_runner.h"
#include "support/error_text.h"
#include "support/write_limit.h"
#include "util/error.h"
#include "util/files.h"

namespace marbek::store {
namespace {

TEST(EncodeJSON, ExactForm) {
  Json v = Json::object();
  v["name"] = "A&B <tag> \xe2\x80\xa8 日本 \x01 \"q\" \\";
  v["n"] = 0.0;
  v["half"] = 40.5;
  v["tiny"] = 7.5e-8;
  v["big"] = 1e21;
  v["int"] = int64_t{-3};
  v["list"] = Json::array();
  v["obj"] = Json::object();
  v["null"] = nullptr;
  v["nested"] = Json::array({true, 0.1});
  EXPECT_EQ(EncodeJSON(v),
            "{\n"
            "  \"name\": \"A\\u0026B \\u003ctag\\u003e \\u2028 日本 \\u0001 \\\"q\\\" \\\\\",\n"
            "  \"n\": 0,\n"
            "  \"half\": 40.5,\n"
            "  \"tiny\": 7.5e-8,\n"
            "  \"big\": 1e+21,\n"
            "  \"int\": -3,\n"
            "  \"list\": [],\n"
            "  \"obj\": {},\n"
            "  \"null\": null,\n"
            "  \"nested\": [\n"
            "    true,\n"
            "    0.1\n"
            "  ]\n"
            "}");
}

// A list encoded one item at a time must read exactly as the whole list encoded at once.
TEST(ListEncoder, GivesTheTextOfTheWholeList) {
  const Json lists[] = {
      Json::array(),
      Json::array({{{"asin", "B1"}, {"generated_title", ""}}}),
      Json::array({{{"asin", "B1"}, {"generated_title", "A&B \"q\"\n\xe2\x80\xa8 \xff 日本"}},
                   {{"asin", "B2"}, {"list", Json::array({1, Json::object(), Json::array({0.5})})}},
                   nullptr,
                   "text",
                   40.5}),
  };
  for (const Json& list : lists) {
    ListEncoder encoder;
    for (const Json& item : list) encoder.Add(item);
    EXPECT_EQ(encoder.Finish(), EncodeJSON(list));
  }
}

TEST(EncodeJSON, FloatsAreShortestRoundTrip) {
  struct Case {
    double v;
    const char* want;
  } cases[] = {{702.5, "702.5"},     {1.0 / 3, "0.3333333333333333"}, {1e-6, "0.000001"},
               {9.99e-7, "9.99e-7"}, {123456789.0, "123456789"},      {1e20, "100000000000000000000"}};
  for (const auto& c : cases) EXPECT_EQ(FormatFloat(c.v), c.want);
  EXPECT_THROW(FormatFloat(std::nan("")), Error);
  EXPECT_THROW(FormatFloat(INFINITY), Error);
}

TEST(EncodeJSON, InvalidUtf8BecomesReplacementCharacter) {
  EXPECT_EQ(EncodeJSON(Json("a\xff"
                            "b")),
            "\"a\\ufffdb\"");
}

std::string ParseJSONError(const std::string& text) {
  try {
    ParseJSON(text);
  } catch (const Error& e) {
    return e.what();
  }
  return "";
}

// Regression: a number beyond a double escaped as the JSON library's own exception and ended the program.
TEST(ParseJSON, NumberBeyondADoubleIsAnError) {
  EXPECT_EQ(ParseJSONError(R"([{"weight_g": 1E8615}])"), "number overflow parsing '1E8615'");
}

class StoreTest : public ::testing::Test {
 protected:
  testing::TempDir tmp;
  std::string out() { return tmp.Path("output"); }
  std::string run(const std::string& stamp) { return tmp.Path("output/" + stamp); }
};

TEST_F(StoreTest, SaveWritesTheFileAndLoadReadsItBack) {
  std::vector<model::TitleResult> titles = {{"B1", "Tea & Cake"}};
  Save(run("20250131094501"), "titles", model::ListToJson(titles));
  EXPECT_EQ(tmp.Read("output/20250131094501/intermediate/titles.json"),
            "[\n  {\n    \"asin\": \"B1\",\n    \"generated_title\": \"Tea \\u0026 Cake\"\n  }\n]\n");
  auto back = LoadList<model::TitleResult>(run("20250131094501"), "titles");
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].GeneratedTitle, "Tea & Cake");
}

TEST_F(StoreTest, SiblingSearchTakesTheNewestDirectoryThatHasTheKind) {
  Save(run("20250101000000"), "jan", Json::array({{{"asin", "OLD"}, {"jan_code", ""}}}));
  Save(run("20250102000000"), "jan", Json::array({{{"asin", "NEW"}, {"jan_code", ""}}}));
  Save(run("20250103000000"), "titles", Json::array());
  tmp.Write("output/zzz-not-a-dir", "x");
  std::string current = run("20250104000000");
  EXPECT_TRUE(Exists(current, "jan"));
  EXPECT_FALSE(Exists(current, "prices"));
  EXPECT_EQ(LoadList<model::JANResult>(current, "jan").at(0).ASIN, "NEW");

  // Regression: "backup" sorts after the start times, and a seller's copy there was taken for
  // the newest run. Only folders named as runs are searched.
  Save(run("backup"), "jan", Json::array({{{"asin", "BACKUP"}, {"jan_code", ""}}}));
  Save(run("20250102000000 copy"), "jan", Json::array({{{"asin", "COPY"}, {"jan_code", ""}}}));
  EXPECT_EQ(LoadList<model::JANResult>(current, "jan").at(0).ASIN, "NEW");
  EXPECT_EQ(SearchOrder(current, "jan"), (std::vector<std::string>{run("20250102000000"), run("20250101000000")}));

  // The current run directory always wins.
  Save(current, "jan", Json::array({{{"asin", "CURRENT"}, {"jan_code", ""}}}));
  EXPECT_EQ(LoadList<model::JANResult>(current, "jan").at(0).ASIN, "CURRENT");
}

TEST_F(StoreTest, LoadErrors) {
  std::string current = run("20250104000000");
  try {
    Load(current, "images");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()),
              "intermediate file images not found in " + util::ShownPath(current) + " or sibling dirs");
  }
  tmp.Write("output/20250104000000/intermediate/images.json", "{not json");
  EXPECT_TRUE(Exists(current, "images"));
  EXPECT_THROW(Load(current, "images"), Error);
  tmp.Write("output/20250104000000/intermediate/prices.json", "[{\"asin\": 5}]");
  EXPECT_THROW(LoadList<model::PriceResult>(current, "prices"), Error);
}

// A saved list is read item by item rather than as one tree: whatever its shape, the records
// are those that decoding each item of the tree gives (a bad record costs only itself), and a
// file that is no list is an error.
TEST_F(StoreTest, ASavedListReadItemByItemGivesWhatTheWholeTreeGives) {
  const char* texts[] = {
      "null",
      "[]",
      R"({"asin": "A", "shopee_price_sgd": 1})",
      "5",
      R"([null, {"asin": "A", "shopee_price_sgd": 1}])",
      R"([{"asin": "A", "shopee_price_sgd": 1}, 5])",
      R"([{"asin": "A", "shopee_price_sgd": "x"}])",
      "[[1]]",
      R"([{"asin": "A", "shopee_price_sgd": 1}, {"asin": "A", "shopee_price_sgd": 2}])",
      R"([{"asin": "A", "raw": {"x": [1, {"y": [2]}]}, "shopee_price_sgd": 3}, {"asin": "B"}])",
  };
  std::string current = run("20250102000000");
  std::string path = current + "/intermediate/prices.json";
  for (const char* text : texts) {
    std::map<std::string, double> want;
    std::string want_error;
    Json tree = ParseJSON(text);
    try {
      model::ListFromJson<model::PriceResult>(tree.is_array() ? Json::array() : tree);
    } catch (const Error& e) {
      want_error = util::ShownPath(path) + ": " + e.what();
    }
    for (const Json& item : tree.is_array() ? tree : Json::array()) {
      model::PriceResult r;
      try {
        if (!item.is_null()) model::FromJson(item, &r);
      } catch (const Error&) {
        continue;
      }
      want[r.ASIN] = r.ShopeePriceSGD;
    }
    tmp.Write("output/20250102000000/intermediate/prices.json", text);
    Found<model::PriceResult> found = FindForProducts<model::PriceResult>(current, "prices", {"A", "B"});
    std::map<std::string, double> got;
    for (const auto& [asin, r] : found.records) got[asin] = r.ShopeePriceSGD;
    if (!want_error.empty()) want.clear();
    want.erase("");
    EXPECT_EQ(got, want) << text;
    EXPECT_EQ(found.errors, want_error.empty() ? std::vector<std::string>{} : std::vector<std::string>{want_error})
        << text;
  }
}

// Regression: the newest prices file won even when it held none of the products, so a batch
// priced one run earlier lost every price to a later batch.
TEST_F(StoreTest, EachProductTakesTheNewestFileThatHoldsIt) {
  auto price = [](const char* asin, double sgd) { return Json{{"asin", asin}, {"shopee_price_sgd", sgd}}; };
  // Files list products in the CSV's order, not sorted.
  Save(run("20250101000000"), "prices", Json::array({price("C", 1), price("A", 1), price("B", 1)}));
  Save(run("20250102000000"), "prices", Json::array({price("B", 2), price("AA", 7), price("B", 2.5)}));
  Save(run("20250103000000"), "prices", Json::array({price("OTHER", 3)}));
  tmp.Write("output/20250104000000/intermediate/prices.json", "[{\"asin\": ");  // damaged
  Save(run("20250105000000"), "jan", Json::array());
  std::string current = run("20250106000000");
  Save(current, "prices", Json::array({price("C", 6)}));
  EXPECT_EQ(SearchOrder(current, "prices"),
            (std::vector<std::string>{current, run("20250104000000"), run("20250103000000"), run("20250102000000"),
                                      run("20250101000000")}));

  Found<model::PriceResult> found = FindForProducts<model::PriceResult>(current, "prices", {"A", "B", "C", "D"});
  EXPECT_EQ(found.records.at("A").ShopeePriceSGD, 1);
  EXPECT_EQ(found.records.at("B").ShopeePriceSGD, 2.5);  // within a file the later entry wins
  EXPECT_EQ(found.records.at("C").ShopeePriceSGD, 6);    // the current run directory first
  EXPECT_EQ(found.records.count("D"), 0u);
  EXPECT_EQ(found.sources, (std::set<std::string>{current, run("20250102000000"), run("20250101000000")}));
  ASSERT_EQ(found.errors.size(), 1u);  // the damaged file is passed over, not the end of the search
  std::string damaged = run("20250104000000") + "/intermediate/prices.json";
  EXPECT_EQ(found.errors[0], util::ShownPath(damaged) + ": " + ParseJSONError("[{\"asin\": "));
  EXPECT_EQ(found.damaged, damaged);
  EXPECT_EQ(found.older_than_damaged, 2u);  // A and B, from runs older than the damaged file

  // A record that does not count leaves the search going to older files.
  Save(run("20250102000000"), "jan", Json::array({{{"asin", "A"}, {"jan_code", "4901234567894"}}}));
  Save(current, "jan", Json::array({{{"asin", "A"}, {"jan_code", ""}}}));
  auto has_code = [](const model::JANResult& r) { return !r.JANCode.empty(); };
  auto jans = FindForProducts<model::JANResult>(current, "jan", {"A"}, +has_code);
  EXPECT_EQ(jans.records.at("A").JANCode, "4901234567894");
  EXPECT_TRUE(FindForProducts<model::JANResult>(tmp.Path("missing/20250101000000"), "jan", {"A"}).records.empty());
}

TEST_F(StoreTest, SaveReportsADirectoryItCannotCreate) {
  tmp.Write("blocker", "file");
  try {
    Save(tmp.Path("blocker/run"), "titles", Json::array());
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("creating intermediate dir: ", 0), 0u) << e.what();
  }
}

TEST_F(StoreTest, SaveEncodedWritesWhatSaveWrites) {
  Json list = Json::array({{{"asin", "B1"}, {"generated_title", "Tea & Cake"}}});
  Save(run("a"), "titles", list);
  SaveEncoded(run("b"), "titles", EncodeJSON(list));
  EXPECT_EQ(tmp.Read("output/b/intermediate/titles.json"), tmp.Read("output/a/intermediate/titles.json"));
}

// Regression: a failed write was reported as a failure to create the file.
TEST_F(StoreTest, SaveFailuresNameTheirStep) {
  tmp.Write("output/run/intermediate/jan.json/blocker", "a directory where the file should go");
  EXPECT_EQ(testing::ErrorText([&] { Save(run("run"), "jan", Json::array()); }),
            "creating file: open " + util::ShownPath(run("run") + "/intermediate/jan.json") + ": is a directory");

  Save(run("run"), "titles", Json::array({{{"asin", "EARLIER"}, {"generated_title", ""}}}));
  std::string error;
  {
    testing::WriteLimit limit(4096);
    Json big = Json::array({{{"asin", std::string(8192, 'B')}, {"generated_title", ""}}});
    error = testing::ErrorText([&] { Save(run("run"), "titles", big); });
  }
  EXPECT_EQ(error,
            "encoding JSON: write " + util::ShownPath(run("run") + "/intermediate/titles.json") + ": file too large");
  EXPECT_EQ(LoadList<model::TitleResult>(run("run"), "titles").at(0).ASIN, "EARLIER");
}

TEST(EncodeJSONLine, OneLineWithTheSameEscapes) {
  Json v = {{"asin", "B1"}, {"text", "a\nb & <c>"}, {"list", Json::array({1, 0.5})}, {"empty", Json::object()}};
  EXPECT_EQ(EncodeJSONLine(v), R"({"asin":"B1","text":"a\nb \u0026 \u003cc\u003e","list":[1,0.5],"empty":{}})");
}

// A journal holds the products a step finished; Finish leaves exactly what Save would.
TEST_F(StoreTest, JournalFinishesIntoTheSavedFile) {
  std::vector<model::JANResult> jans = {{"A", "4901234567894"}, {"B", ""}};
  StepRecords<model::JANResult> records(run("r1"), kJAN);
  records.Add(jans[0]);
  EXPECT_EQ(tmp.Read("output/r1/intermediate/jan.jsonl"), "{\"asin\":\"A\",\"jan_code\":\"4901234567894\"}\n");
  EXPECT_FALSE(util::Exists(SavedPath(run("r1"), "jan")));
  records.Add(jans[1]);
  records.Finish();
  Save(run("r2"), "jan", model::ListToJson(jans));
  EXPECT_EQ(tmp.Read("output/r1/intermediate/jan.json"), tmp.Read("output/r2/intermediate/jan.json"));
  EXPECT_FALSE(util::Exists(JournalPath(run("r1"), "jan")));

  // A step that finished nothing still writes its final form (null for images).
  StepRecords<model::ImageInfo> none(run("r3"), kImages);
  none.Finish(/*null_if_empty=*/true);
  EXPECT_EQ(tmp.Read("output/r3/intermediate/images.json"), "null\n");
}

// What an interrupted step left is read wherever a final file would be: a torn last line
// (a crash in the middle of a write) is left out, a damaged line before it is an error.
TEST_F(StoreTest, JournalOfAnInterruptedStepIsRead) {
  struct Case {
    const char* name;
    const char* journal;
    std::vector<std::string> asins;  // read back; empty with `error`
    const char* error;
  } cases[] = {
      {"whole lines", "{\"asin\":\"A\",\"jan_code\":\"1\"}\n{\"asin\":\"B\",\"jan_code\":\"2\"}\n", {"A", "B"}, ""},
      {"torn last line", "{\"asin\":\"A\",\"jan_code\":\"1\"}\n{\"asin\":\"B\",\"ja", {"A"}, ""},
      {"last line complete without its line feed", "{\"asin\":\"A\",\"jan_code\":\"1\"}", {"A"}, ""},
      {"empty", "", {}, ""},
      {"damaged line before the last", "{\"asin\":\"A\"\n{\"asin\":\"B\",\"jan_code\":\"2\"}\n", {}, "line 1: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dir = run(std::string("20250101000000-") + std::to_string(&c - cases));
    tmp.Write(dir.substr(tmp.path().size() + 1) + "/intermediate/jan.jsonl", c.journal);
    EXPECT_TRUE(Exists(dir, "jan"));
    if (c.error[0] != '\0') {
      std::string error = testing::ErrorText([&] { LoadFrom(dir, "jan"); });
      EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
      continue;
    }
    std::vector<std::string> asins;
    for (const auto& r : LoadList<model::JANResult>(dir, "jan")) asins.push_back(r.ASIN);
    EXPECT_EQ(asins, c.asins);
  }
}

// `export` after a crash: the sibling search takes an interrupted run's journal, and a final
// file in the same run directory wins over a journal left beside it.
TEST_F(StoreTest, SiblingSearchTakesJournals) {
  auto price = [](const char* asin, double sgd) { return Json{{"asin", asin}, {"shopee_price_sgd", sgd}}; };
  Save(run("20250101000000"), "prices", Json::array({price("A", 1), price("B", 1)}));
  Journal journal(run("20250102000000"), "prices");
  journal.Append(price("A", 2));
  std::string current = run("20250103000000");
  auto found = FindForProducts<model::PriceResult>(current, "prices", {"A", "B"});
  EXPECT_EQ(found.records.at("A").ShopeePriceSGD, 2);
  EXPECT_EQ(found.records.at("B").ShopeePriceSGD, 1);
  EXPECT_EQ(LoadList<model::PriceResult>(current, "prices").size(), 1u);

  Save(run("20250102000000"), "prices", Json::array({price("A", 3)}));
  EXPECT_EQ(LoadFrom(run("20250102000000"), "prices"), Json::array({price("A", 3)}));
}

// --resume takes the newest other run directory that holds the kind, and only its usable records.
TEST_F(StoreTest, FindEarlierTakesTheNewestOtherRun) {
  auto jan = [](const char* asin, const char* code) { return Json{{"asin", asin}, {"jan_code", code}}; };
  Save(run("20250101000000"), "jan", Json::array({jan("A", "1"), jan("B", "1")}));
  Journal journal(run("20250102000000"), "jan");
  journal.Append(jan("A", "2"));
  journal.Append(jan("C", ""));
  std::string current = run("20250103000000");
  Save(current, "jan", Json::array({jan("A", "3")}));
  auto has_code = [](const model::JANResult& r) { return !r.JANCode.empty(); };
  auto earlier = FindEarlier<model::JANResult>(current, "jan", +has_code);
  EXPECT_EQ(earlier.dir, run("20250102000000"));
  ASSERT_EQ(earlier.records.size(), 1u);  // C found no code; B is in an older run
  EXPECT_EQ(earlier.records.at("A").JANCode, "2");
  EXPECT_TRUE(FindEarlier<model::JANResult>(run("20250101000000"), "titles", +has_code).dir.empty());
}

// Regression: one damaged line in the middle of a journal discarded the whole journal, so every
// product silently took its results from an older run (weight 11 where the newest run found 55)
// and --resume fetched them all again. Only the damaged line is left out, and named.
TEST_F(StoreTest, ADamagedLineCostsOnlyItsProduct) {
  auto line = [](const char* asin, double weight) {
    return EncodeJSONLine(Json{{"asin", asin}, {"weight_g", weight}, {"main_image_path", "main.jpg"}}) + "\n";
  };
  struct Case {
    const char* name;
    const char* file;  // in the newer run
    std::string text;
    std::map<std::string, double> weights;  // as found for A, B and C
    std::string skipped;                    // the start of the one line skipped, or empty
    bool error;                             // the newer file could not be used at all
    size_t older_than_damaged;
  } cases[] = {
      {"damaged middle line",
       "images.jsonl",
       line("A", 55) + "{\"asin\":\"B\",\"wei\n" + line("C", 55),
       {{"A", 55}, {"B", 11}, {"C", 55}},
       "line 2 of ",
       false,
       1},
      {"a line that is no record",
       "images.jsonl",
       line("A", 55) + "5\n" + line("C", 55),
       {{"A", 55}, {"B", 11}, {"C", 55}},
       "line 2 of ",
       false,
       1},
      // A torn last line (a crash while writing) is named too: its product comes from an older run.
      {"torn last line",
       "images.jsonl",
       line("A", 55) + line("B", 55) + "{\"asin\":\"C\",\"we",
       {{"A", 55}, {"B", 55}, {"C", 11}},
       "line 3 of ",
       false,
       1},
      {"damaged final file", "images.json", "[" + line("A", 55), {{"A", 11}, {"B", 11}, {"C", 11}}, "", true, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    std::string older = dir.Path("output/20250101000000"), newer = dir.Path("output/20250102000000");
    Save(older, "images",
         Json::array({Json::parse(line("A", 11)), Json::parse(line("B", 11)), Json::parse(line("C", 11))}));
    dir.Write(std::string("output/20250102000000/intermediate/") + c.file, c.text);
    std::string path = newer + "/intermediate/" + c.file;

    auto found = FindForProducts<model::ImageInfo>(dir.Path("output/20250103000000"), "images", {"A", "B", "C"});
    std::map<std::string, double> weights;
    for (const auto& [asin, rec] : found.records) weights[asin] = rec.WeightG;
    EXPECT_EQ(weights, c.weights);
    ASSERT_EQ(found.skipped.size(), c.skipped.empty() ? 0u : 1u);
    if (!c.skipped.empty()) {
      EXPECT_EQ(found.skipped[0].rfind(c.skipped + util::ShownPath(path) + ": ", 0), 0u) << found.skipped[0];
    }
    ASSERT_EQ(found.errors.size(), c.error ? 1u : 0u);
    if (c.error) {
      EXPECT_EQ(found.errors[0].rfind(util::ShownPath(path) + ": ", 0), 0u) << found.errors[0];
    }
    EXPECT_EQ(found.damaged, c.skipped.empty() && !c.error ? "" : path);
    EXPECT_EQ(found.older_than_damaged, c.older_than_damaged);

    // --resume in a later run reuses what the newer run's file still holds.
    auto usable = [](const model::ImageInfo& r) { return !r.MainImagePath.empty(); };
    auto earlier = FindEarlier<model::ImageInfo>(dir.Path("output/20250103000000"), "images", +usable);
    EXPECT_EQ(earlier.dir, newer);
    std::map<std::string, double> reused;
    for (const auto& [asin, rec] : earlier.records) reused[asin] = rec.WeightG;
    std::map<std::string, double> intact;
    for (const auto& [asin, weight] : c.weights) {
      if (weight == 55) intact[asin] = weight;
    }
    EXPECT_EQ(reused, intact);
    EXPECT_EQ(earlier.skipped, found.skipped);
    EXPECT_EQ(earlier.error.empty(), !c.error);
  }
}

}  // namespace
}  // namespace marbek::store
