#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include "support/cli_runner.h"
#include "util/clock.h"
#include "util/error.h"
#include "util/files.h"
#include "util/platform.h"
#include "util/text.h"

namespace marbek::util {
namespace {

TEST(TrimSpace, UnicodeBlanksAtBothEndsOnly) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"  a b  ", "a b"},
      {"\u3000\u00a0\t\n a\u3000b \u2003\r\n", "a\u3000b"},
      {"\u0085x\u2029", "x"},
      {"\xff ", "\xff"},              // a byte that is not UTF-8 is not a blank
      {" \xe3\x80", "\xe3\x80"},      // nor is a cut-off character
      {"\x80\x80\x80\x80 ", "\x80\x80\x80\x80"},
      {"日本 ", "日本"},
      {"\u3000\u3000", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(TrimSpace(c.in), c.want) << c.in;
}

TEST(FoldSpace, RunsOfBlanksBecomeOne) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"\n      Green Tea\n\n        100 bags\n   ", "Green Tea 100 bags"},
      {"抹茶\u3000\u3000セット\t30g", "抹茶 セット 30g"},
      {"a\u00a0\u2003b", "a b"},
      {"\xff  \xff", "\xff \xff"},  // bytes that are not UTF-8 are kept
      {" \u3000 ", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(FoldSpace(c.in), c.want) << c.in;
}

TEST(NarrowWidth, FullWidthFormsBecomeAscii) {
  EXPECT_EQ(NarrowWidth("１２０ｇ\u3000１．５ＫＧ"), "120g 1.5KG");
  EXPECT_EQ(NarrowWidth("￥1,280 グラム"), "￥1,280 グラム");  // the yen sign U+FFE5 lies outside the forms
}

TEST(ParseInt, SignAndDigitsOnlyWithin64Bits) {
  struct Case {
    std::string in;
    std::optional<int64_t> want;
  } cases[] = {
      {"1980", 1980}, {"-5", -5}, {"+7", 7}, {"007", 7},
      {"9223372036854775807", INT64_MAX}, {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt}, {"1,980", std::nullopt}, {"1.5", std::nullopt},
      {"", std::nullopt}, {"-", std::nullopt}, {" 1", std::nullopt}, {"１２", std::nullopt}, {"¥100", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseInt(c.in), c.want) << c.in;
}

TEST(JoinPath, CleansLikeThePlatformJoin) {
  EXPECT_EQ(JoinPath("./output", "20250131094501"), "output/20250131094501");
  EXPECT_EQ(JoinPath("", "20250131094501"), "20250131094501");
  EXPECT_EQ(JoinPath("out/", "intermediate", "products.csv"), "out/intermediate/products.csv");
  EXPECT_EQ(JoinPath("/a/b", "../c"), "/a/c");
  EXPECT_EQ(JoinPath("a", ".."), ".");
  EXPECT_EQ(DirName("config.yaml"), ".");
  EXPECT_EQ(DirName("conf/shop.yaml"), "conf");
  EXPECT_EQ(DirName("/shop.yaml"), "/");
#ifdef _WIN32
  // A path typed or dropped on Windows: the configuration's folder was "." and nothing beside
  // the configuration was found.
  EXPECT_EQ(DirName("C:\\shop\\config.yaml"), "C:\\shop");
  EXPECT_EQ(DirName("C:\\config.yaml"), "C:\\");
  EXPECT_EQ(DirName("D:\\作業 フォルダ/conf\\config.yaml"), "D:\\作業 フォルダ/conf");
#else
  EXPECT_EQ(DirName("conf\\shop.yaml"), ".");  // a backslash is part of a name here
#endif
}

TEST(MatchesWildcard, StarAndQuestionMarkInEitherCase) {
  struct Case {
    const char* pattern;
    const char* name;
    bool want;
  } cases[] = {
      {"*.xlsx", "basic.xlsx", true},   {"*.xlsx", "basic.XLSX", true},     {"*.xlsx", "basic.xlsx.bak", false},
      {"b?sic.xlsx", "basic.xlsx", true}, {"?.csv", "商.csv", true},        {"?.csv", "ab.csv", false},
      {"*", "", true},                  {"a*b*c", "axxbyyc", true},         {"a*b*c", "axxbyy", false},
      {"**.csv", "x.csv", true},        {"テンプレート*.xlsx", "テンプレート 2026.xlsx", true},
  };
  for (const auto& c : cases) EXPECT_EQ(MatchesWildcard(c.pattern, c.name), c.want) << c.pattern << " " << c.name;
}

// Command Prompt and PowerShell pass "Downloads\*.xlsx" as typed: "--install Downloads\*.xlsx"
// failed with "invalid argument".
TEST(ExpandWildcards, PatternsBecomeTheMatchingFilesSorted) {
  testing::TempDir dir;
  for (const char* name : {"food_beverages.xlsx", "basic.xlsx", "Beauty.XLSX", "notes.txt"}) dir.Write(name, "x");
  std::string d = dir.path() + "/";
  std::vector<std::string> got = ExpandWildcards({"marbek*", "templates", "--install", d + "*.xlsx", "-p", "20"});
  EXPECT_EQ(got, (std::vector<std::string>{"marbek*", "templates", "--install", d + "Beauty.XLSX", d + "basic.xlsx",
                                           d + "food_beverages.xlsx", "-p", "20"}))
      << "the program's own name is never expanded";
  try {
    ExpandWildcards({"marbek", "-i", d + "*.csv"});
    ADD_FAILURE() << "a pattern that matches nothing";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "no file matches " + d + "*.csv");
  }
  EXPECT_EQ(ExpandWildcards({"marbek", "/?", "-p", "20"}), (std::vector<std::string>{"marbek", "/?", "-p", "20"}));
}

#ifdef _WIN32
// A file open in Excel cannot be replaced; the message says what to do about it.
TEST(WriteFile, AFileOpenInAnotherProgramIsNamed) {
  testing::TempDir dir;
  std::string path = dir.Write("products.csv", "old");
  HANDLE held = CreateFileW(FsPath(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  try {
    WriteFile(path, "new");
    ADD_FAILURE() << "replaced a locked file";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), path + " is open in another program (Excel?): close it and run again");
  }
  CloseHandle(held);
  EXPECT_EQ(dir.Read("products.csv"), "old");
}
#endif

TEST(PathBeside, RelativePathsJoinTheFilesFolderAbsoluteOnesStand) {
  EXPECT_EQ(PathBeside("shop/config.yaml", "data/fees.yaml"), "shop/data/fees.yaml");
  EXPECT_EQ(PathBeside("config.yaml", "data/fees.yaml"), "data/fees.yaml");
  EXPECT_EQ(PathBeside("shop/config.yaml", "/etc/fees.yaml"), "/etc/fees.yaml");
#ifdef _WIN32
  // Regression: a fee file given as Z:\shop\data\fees.yaml was read as Z:\shop/Z:\shop\data\fees.yaml.
  EXPECT_EQ(PathBeside("Z:\\shop\\config.yaml", "Z:\\shop\\data\\fees.yaml"), "Z:\\shop\\data\\fees.yaml");
  EXPECT_EQ(PathBeside("Z:\\shop\\config.yaml", "c:/fees.yaml"), "c:/fees.yaml");
  EXPECT_EQ(PathBeside("Z:\\shop\\config.yaml", "\\\\server\\share\\fees.yaml"), "\\\\server\\share\\fees.yaml");
  EXPECT_EQ(PathBeside("Z:\\shop\\config.yaml", "\\fees.yaml"), "\\fees.yaml");
  EXPECT_EQ(PathBeside("Z:\\shop\\config.yaml", "data\\fees.yaml"), "Z:\\shop/data\\fees.yaml");
#else
  EXPECT_EQ(PathBeside("shop/config.yaml", "C:\\fees.yaml"), "shop/C:\\fees.yaml");  // an ordinary name here
#endif
}

}  // namespace
}  // namespace marbek::util

namespace marbek::util {
namespace {

// Ctrl-C must cut a step's pauses short: a product's settle time or the pause between
// products would otherwise hold the exit for seconds. Scopes nest (the steps `run` overlaps).
TEST(InterruptScope, PausesEndOnceInterrupted) {
  {
    InterruptScope scope;
    {
      InterruptScope overlapping;
    }
    EXPECT_TRUE(InterruptScopeActive());
    EXPECT_FALSE(Interrupted());
    SetInterrupted(true);
    SystemClock().Sleep(std::chrono::hours(1));  // returns at once
    EXPECT_TRUE(Interrupted());
  }
  EXPECT_FALSE(InterruptScopeActive());
  SetInterrupted(false);  // for the tests that follow in this process
}

}  // namespace
}  // namespace marbek::util
