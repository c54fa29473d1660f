#include <gtest/gtest.h>

#include "support/cli_runner.h"
#include "util/clock.h"
#include "util/error.h"
#include "util/files.h"
#include "util/os.h"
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
      {"\xff ", "\xff"},          // a byte that is not UTF-8 is not a blank
      {" \xe3\x80", "\xe3\x80"},  // nor is a cut-off character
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

TEST(WithThousands, CommasEveryThreeDigits) {
  struct Case {
    uint64_t n;
    const char* want;
  } cases[] = {{0, "0"}, {999, "999"}, {1000, "1,000"}, {30000, "30,000"}, {1234567, "1,234,567"}};
  for (const auto& c : cases) EXPECT_EQ(WithThousands(c.n), c.want);
}

TEST(ByteSize, UnitsOfOneThousandAndTwentyFour) {
  struct Case {
    uint64_t n;
    const char* want;
  } cases[] = {{0, "0 bytes"},          {1023, "1023 bytes"},    {1024, "1.0 KiB"},
               {1536, "1.5 KiB"},       {1048575, "1.0 MiB"},    {5u << 20, "5.0 MiB"},
               {3ull << 30, "3.0 GiB"}, {5ull << 40, "5.0 TiB"}, {5ull << 50, "5120.0 TiB"}};
  for (const auto& c : cases) EXPECT_EQ(ByteSize(c.n), c.want) << c.n;
}

TEST(CountRunes, CharactersNotBytes) {
  EXPECT_EQ(CountRunes(""), 0u);
  EXPECT_EQ(CountRunes("abc"), 3u);
  EXPECT_EQ(CountRunes("抹茶🍵"), 3u);
  EXPECT_EQ(CountRunes("\xff\xfe"), 2u);  // each bad byte counts once
}

// Regression: invalid UTF-8 and NUL bytes of a CSV cell were echoed raw in warnings.
TEST(Printable, EscapesBadBytesAndControlsOnly) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"抹茶 30g\tline\nnext", "抹茶 30g\tline\nnext"},  // text, tabs and line breaks stay
      {std::string("a\0b", 3), "a\\x00b"},               // NUL
      {"\x1b[31mred", "\\x1B[31mred"},                   // a terminal escape
      {"caf\xe9 \x82\xa0", "caf\\xE9 \\x82\\xA0"},       // Latin-1 and Shift_JIS bytes
      {"\xe6\x8a", "\\xE6\\x8A"},                        // a character cut short
      {"\u0085\x7f", "\\xC2\\x85\\x7F"},                 // C1 control and DEL
  };
  for (const auto& c : cases) EXPECT_EQ(Printable(c.in), c.want) << c.in;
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
      {"1980", 1980},
      {"-5", -5},
      {"+7", 7},
      {"007", 7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"1,980", std::nullopt},
      {"1.5", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {" 1", std::nullopt},
      {"１２", std::nullopt},
      {"¥100", std::nullopt},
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
}

TEST(MatchesWildcard, StarAndQuestionMarkInEitherCase) {
  struct Case {
    const char* pattern;
    const char* name;
    bool want;
  } cases[] = {
      {"*.xlsx", "basic.xlsx", true},
      {"*.xlsx", "basic.XLSX", true},
      {"*.xlsx", "basic.xlsx.bak", false},
      {"b?sic.xlsx", "basic.xlsx", true},
      {"?.csv", "商.csv", true},
      {"?.csv", "ab.csv", false},
      {"*", "", true},
      {"a*b*c", "axxbyyc", true},
      {"a*b*c", "axxbyy", false},
      {"**.csv", "x.csv", true},
      {"テンプレート*.xlsx", "テンプレート 2026.xlsx", true},
  };
  for (const auto& c : cases) EXPECT_EQ(MatchesWildcard(c.pattern, c.name), c.want) << c.pattern << " " << c.name;
}

// "*.xls" took no .xlsx file, where Windows' own wildcard (matching short names) takes them.
TEST(ExpandWildcards, ThreeLetterExtensionTakesLongerOnesAsWindowsDoes) {
  testing::TempDir dir;
  for (const char* name : {"book.xlsx", "Old.XLSM", "book.xl", "notes.xlsxx.txt", "c.csv"}) dir.Write(name, "x");
  EXPECT_EQ(ExpandWildcards({"marbek", dir.Path("*.xls")}),
            (std::vector<std::string>{"marbek", dir.Path("Old.XLSM"), dir.Path("book.xlsx")}));
  EXPECT_EQ(ExpandWildcards({"marbek", dir.Path("*.xlsx")}),
            (std::vector<std::string>{"marbek", dir.Path("book.xlsx")}));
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

TEST(PathBeside, RelativePathsJoinTheFilesFolderAbsoluteOnesStand) {
  EXPECT_EQ(PathBeside("shop/config.yaml", "data/fees.yaml"), "shop/data/fees.yaml");
  EXPECT_EQ(PathBeside("config.yaml", "data/fees.yaml"), "data/fees.yaml");
  EXPECT_EQ(PathBeside("shop/config.yaml", "/etc/fees.yaml"), "/etc/fees.yaml");
}

}  // namespace
}  // namespace marbek::util

namespace marbek::util {
namespace {

// The settings read from the environment (CHROMIUM_PATH, R2_*, MARBEK_API_URL) keep any
// character, on Windows whatever its code page.
TEST(EnvVar, NonAsciiValuesSurvive) {
  SetEnvDefault("MARBEK_TEST_BROWSER", "C:/作業 フォルダ/chrome.exe");
  EXPECT_EQ(os::EnvVar("MARBEK_TEST_BROWSER"), "C:/作業 フォルダ/chrome.exe");
  EXPECT_EQ(os::EnvVar("MARBEK_TEST_NEVER_SET"), "");
}

// A double-click gives the program a console of its own, which closes with it; a shell or a pipe
// must never be kept waiting.
TEST(KeepWindowOpen, OnlyWhenAloneOnTheConsoleItReadsFrom) {
  struct Case {
    unsigned programs;
    bool input_is_console;
    bool keep;
  } cases[] = {
      {1, true, true},    // Explorer
      {2, true, false},   // Command Prompt or PowerShell
      {1, false, false},  // input from a file or a pipe
      {0, false, false},  // no console at all
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detail::KeepWindowOpen(c.programs, c.input_is_console), c.keep) << c.programs << c.input_is_console;
  }
}

// Ctrl-C must cut a step's pauses short: a product's settle time or the pause between
// products would otherwise hold the exit for seconds. Scopes nest (the steps `run` overlaps).
TEST(InterruptScope, PausesEndOnceInterrupted) {
  {
    InterruptScope scope;
    { InterruptScope overlapping; }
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
