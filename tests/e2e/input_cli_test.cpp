// Linux only: runs the Linux binary against fixture sites; tests/windows/e2e.py runs marbek.exe.
// Product and research CSVs as sellers' spreadsheet programs save them, read by the built binary.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include "support/cli_runner.h"
#include "util/text.h"
#include "xlsx/read_back.h"

namespace marbek::testing {
namespace {

const char kHeader[] = "asin,amazon_price_jpy,weight_g,shopee_product_name\n";
// "緑茶 ティーバッグ" in CP932, the Shift_JIS of Japanese Excel's plain "CSV".
const char kGreenTeaSJIS[] = "\x97\xce\x92\x83\x20\x83\x65\x83\x42\x81\x5b\x83\x6f\x83\x62\x83\x4f";

// Text as Excel's "Unicode text" saves it: UTF-16LE after its byte-order mark (characters of
// the Basic Multilingual Plane only).
std::string UnicodeText(const std::string& utf8) {
  std::string out = "\xFF\xFE";
  for (size_t i = 0, len = 0; i < utf8.size(); i += len) {
    char32_t c = util::DecodeRune(utf8, i, &len);
    out += static_cast<char>(c & 0xFF);
    out += static_cast<char>(c >> 8);
  }
  return out;
}

std::string TitlesOf(const TempDir& dir) {
  std::string run = OnlySubdir(dir.Path("output"));
  return run.empty() ? "" : dir.Read(run.substr(dir.path().size() + 1) + "/intermediate/titles.json");
}

TEST(InputFiles, ProductCsvAsExcelSavesIt) {
  struct Case {
    const char* what;
    std::string csv;
    int status;
    std::string err;    // standard error exactly, or the start of the error for a failure
    std::string title;  // found in titles.json on success
  } cases[] = {
      {"CSV UTF-8 with its byte-order mark", "\xEF\xBB\xBF" + std::string(kHeader) + "B000000001,980,50,緑茶 ティーバッグ\n",
       0, "", "緑茶 ティーバッグ"},
      {"plain CSV in Shift_JIS", kHeader + std::string("B000000001,980,50,") + kGreenTeaSJIS + "\n", 0,
       "reading p.csv as Shift_JIS\n", "緑茶 ティーバッグ"},
      {"';' between columns", "asin;amazon_price_jpy;weight_g;shopee_product_name\nB000000001;980;50;Tea, green\n", 1,
       "Error: reading CSV: the file uses ';' between columns; save it with ',' between columns\n", ""},
      {"neither UTF-8 nor Shift_JIS", kHeader + std::string("B000000001,980,50,Tea\nB000000002,980,50,\x80\n"), 1,
       "Error: reading CSV: line 3 (byte offset 91): neither UTF-8 nor Shift_JIS text\n", ""},
      {"tabs between columns", "asin\tamazon_price_jpy\tweight_g\tshopee_product_name\nB000000001\t980\t50\tTea\n", 1,
       "Error: reading CSV: the file uses tabs between columns; save it as CSV UTF-8 (comma-separated)\n", ""},
      {"Excel's Unicode text", UnicodeText("asin\tamazon_price_jpy\tweight_g\tshopee_product_name\r\n"
                                           "B000000001\t\"1,280\"\t50\t緑茶 ティーバッグ\r\n"),
       0,
       "reading p.csv as Unicode text (UTF-16, tabs between columns)\n"
       "  note: p.csv: numbers written as 1,280, ¥1,280 or in full-width digits read as plain numbers (1 row)\n",
       "緑茶 ティーバッグ"},
      {"a mistyped required column", "asin,amazon_price_jpy,weight_g,shopee_prodcut_name\nB000000001,980,50,Tea\n", 1,
       "  warning: p.csv: unknown column 'shopee_prodcut_name' (did you mean shopee_product_name?)\n"
       "Error: missing required column: shopee_product_name (did you mean shopee_prodcut_name?)\n",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.Write("config.yaml", "");
    dir.Write("p.csv", c.csv);
    CliResult r = RunCli({"title", "-i", "p.csv"}, {.cwd = dir.path()});
    EXPECT_EQ(r.status, c.status);
    if (c.status == 0) {
      EXPECT_EQ(r.err, c.err);
      EXPECT_NE(TitlesOf(dir).find(c.title), std::string::npos) << TitlesOf(dir);
    } else {
      EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
    }
  }
}

TEST(InputFiles, ConvertReadsExcelFilesAndNamesDuplicateASINs) {
  TempDir dir;
  dir.Write("config.yaml", "");  // a configured folder: no hint to run `marbek init`
  dir.Write("bom.csv", "\xEF\xBB\xBF" "ASIN,amazon_price_jpy,shopee_product_name,shopee_category\n"
                       "B000000001,980,Tea,美容\nB000000002,500,Soap,\nB000000001,990,Tea again,\n");
  dir.Write("sjis.csv", std::string("asin,amazon_price_jpy,shopee_product_name,shopee_category\n"
                                    "B000000001,980,Tea,\x94\xfc\x97\x65\n"));
  dir.Write("semicolon.csv", "asin;amazon_price_jpy;shopee_product_name\nB000000001;980;Tea\n");
  struct Case {
    const char* input;
    int status;
    std::string err;
    std::string csv;  // the product CSV written
  } cases[] = {
      {"bom.csv", 0, "  warning: duplicate ASIN B000000001 on lines 2, 4\n",
       "\xEF\xBB\xBF"
       "asin,amazon_price_jpy,weight_g,shopee_product_name,category\n"
       "B000000001,980,0,Tea,美容\nB000000002,500,0,Soap,\nB000000001,990,0,Tea again,\n"},
      {"sjis.csv", 0, "reading sjis.csv as Shift_JIS\n",
       "\xEF\xBB\xBF"
       "asin,amazon_price_jpy,weight_g,shopee_product_name,category\nB000000001,980,0,Tea,美容\n"},
      {"semicolon.csv", 1,
       "Error: reading input CSV: the file uses ';' between columns; save it with ',' between columns\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    CliResult r = RunCli({"convert", "-i", c.input, "-o", "products.csv"}, {.cwd = dir.path()});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
    if (c.status == 0) {
      EXPECT_EQ(r.err, c.err);
      EXPECT_EQ(dir.Read("products.csv"), c.csv);
    }
  }
}

// Excel's numbers ("1,280", "¥1,280", full-width digits) passed convert unchecked and every
// later step dropped the product; the research weight and Japanese title were thrown away.
TEST(InputFiles, ConvertKeepsWeightsAndJapaneseTitlesAndWritesPlainNumbers) {
  TempDir dir;
  dir.Write("config.yaml", "");  // a configured folder: no hint to run `marbek init`
  dir.Write("research.csv",
            "asin,title_jp,amazon_price_jpy,weight_g,shopee_product_name,shopee_categroy,monthly_sales\n"
            "B000000001,炊飯器,\"¥50,000\",\"1,800\",Rice cooker,Home,3\n"
            "B000000002,,１２８０,,Tea,,5\n"
            "B000000003,石鹸,980,0,Soap,,7\n"
            "B000000004,,\"12,80\",1.5 kg,Odd,,9\n"
            "B000000005,,980,#VALUE!,Odd weight,,1\n");
  CliResult r = RunCli({"convert", "-i", "research.csv", "-o", "products.csv"}, {.cwd = dir.path()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "  warning: research.csv: unknown column 'shopee_categroy' (did you mean shopee_category?)\n"
            "  note: research.csv: numbers written as 1,280, ¥1,280 or in full-width digits read as plain numbers "
            "(2 rows)\n"
            "  warning: research.csv: 1 weight that is no weight, left for the product page to give: line 6 "
            "'#VALUE!'\n");
  // A price that is no number stays as written, for the product CSV reader to name with its line.
  EXPECT_EQ(dir.Read("products.csv"),
            "\xEF\xBB\xBF"
            "asin,amazon_price_jpy,weight_g,shopee_product_name,category,title_jp\n"
            "B000000001,50000,1800,Rice cooker,,炊飯器\n"
            "B000000002,1280,0,Tea,,\n"
            "B000000003,980,0,Soap,,石鹸\n"
            "B000000004,\"12,80\",1500,Odd,,\n"
            "B000000005,980,0,Odd weight,,\n");

  dir.Write("typo.csv", "asin,amazon_price_jpy,shopee_prodcut_name\nB000000001,980,Tea\n");
  r = RunCli({"convert", "-i", "typo.csv", "-o", "products.csv"}, {.cwd = dir.path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.substr(0, r.err.find('\n', r.err.find("Error"))),
            "  warning: typo.csv: unknown column 'shopee_prodcut_name' (did you mean shopee_product_name?)\n"
            "Error: missing required column: shopee_product_name (did you mean shopee_prodcut_name?)");
}

// Weights convert could not read became 0 without a word ("1.2kg", "120.5", "#VALUE!"), and 0
// became a made-up 10 g in the workbook: they are read as page weights are, and the rest named.
TEST(InputFiles, ConvertReadsWeightsAsPagesWriteThemAndNamesTheRest) {
  TempDir dir;
  dir.Write("config.yaml", "");
  struct Case {
    const char* cell;
    const char* grams;  // as written to the product CSV; 0: none
  } cases[] = {
      {"1.2kg", "1200"},   {"120g", "120"}, {"120 グラム", "120"}, {"120.5", "121"}, {"\"1,5\"", "2"},
      {"１２０ｇ", "120"}, {"0.12", "0"},   {"#VALUE!", "0"},      {"", "0"},
  };
  std::string research = "asin,amazon_price_jpy,weight_g,shopee_product_name\n";
  std::string want =
      "\xEF\xBB\xBF"
      "asin,amazon_price_jpy,weight_g,shopee_product_name,category\n";
  for (size_t i = 0; i < std::size(cases); ++i) {
    research += fmt::format("B00000000{},980,{},Tea\n", i + 1, cases[i].cell);
    want += fmt::format("B00000000{},980,{},Tea,\n", i + 1, cases[i].grams);
  }
  dir.Write("research.csv", research);
  CliResult r = RunCli({"convert", "-i", "research.csv", "-o", "products.csv"}, {.cwd = dir.path()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dir.Read("products.csv"), want);
  EXPECT_EQ(r.err.substr(r.err.find("  warning")),
            "  warning: research.csv: 2 weights that are no weight, left for the product page to give: line 8 '0.12', "
            "line 9 '#VALUE!'\n");
}

// `convert -o` replaced a hand-edited product CSV without a backup, and a product CSV given as
// the research CSV lost every category.
TEST(InputFiles, ConvertKeepsTheFileItReplacesAndTheCategoriesOfAProductCsv) {
  TempDir dir;
  dir.Write("config.yaml", "category_map:\n  Beauty: 100\n  美容: 100\n");
  dir.Write("products.csv",
            "asin,amazon_price_jpy,weight_g,shopee_product_name,category\nB000000001,980,120,Tea,美容\n");
  CliResult r = RunCli({"convert", "-i", "products.csv", "-o", "products.csv"}, {.cwd = dir.path()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "  note: products.csv is a product CSV (it has a category column, no shopee_category): its categories kept "
            "as they are\n");
  EXPECT_EQ(dir.Read("products.csv"),
            "\xEF\xBB\xBF"
            "asin,amazon_price_jpy,weight_g,shopee_product_name,category\nB000000001,980,120,Tea,美容\n");
  std::vector<std::string> backups;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    std::string name = e.path().filename().string();
    if (util::EndsWith(name, ".bak")) backups.push_back(name);
  }
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_TRUE(util::StartsWith(backups[0], "products.csv.2")) << backups[0];
  EXPECT_EQ(dir.Read(backups[0]),
            "asin,amazon_price_jpy,weight_g,shopee_product_name,category\nB000000001,980,120,Tea,美容\n");
  EXPECT_NE(r.out.find("Previous file kept as " + backups[0] + "\n"), std::string::npos) << r.out;
}

// The product list showed the English name under 商品名（日本語） for every product whose page
// gave no name, though the research file had the Japanese title.
TEST(InputFiles, ProductListTakesTheResearchTitleWhenThePageGaveNoName) {
  TempDir dir;
  dir.Write("research.csv",
            "asin,title_jp,amazon_price_jpy,shopee_product_name\n"
            "B000000001,炊飯器 5合,9800,Rice cooker\n"
            "B000000002,緑茶,980,Green tea\n");
  ASSERT_EQ(RunCli({"convert", "-i", "research.csv", "-o", "products.csv"}, {.cwd = dir.path()}).status, 0);
  dir.Write("output/20200101000000/intermediate/images.json",
            R"([{"asin":"B000000001","product_name":""},{"asin":"B000000002","product_name":"伊右衛門 緑茶"}])");
  CliResult r = RunCli({"export", "-i", "products.csv"}, {.cwd = dir.path()});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::string run;
  for (const auto& e : std::filesystem::directory_iterator(dir.Path("output"))) {
    if (e.path().filename() != "20200101000000") run = e.path().string();
  }
  nlohmann::json book = ReadBack(run + "/product_list.xlsx");
  const auto& cells = SheetOf(book, "Sheet1")["cells"];
  EXPECT_EQ(cells["B4"], "炊飯器 5合") << cells.dump();  // the research title
  EXPECT_EQ(cells["B5"], "伊右衛門 緑茶") << cells.dump();  // the page's name wins
}

// The reader reserved one product per line of the file, so a valid file padded with millions of
// blank lines died for want of memory. The allocator is capped at 1 GiB to show it in any build.
// Regression: a file that never ends (or a wrong file of gigabytes) was read until the memory
// ran out; input files are read with a cap now.
TEST(InputFiles, EndlessFilesAreRefusedBeforeTheMemoryRunsOut) {
  TempDir dir;
  dir.Write("config.yaml", "output_dir: out\n");
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"export", "-i", "/dev/zero"}, "Error: opening CSV: /dev/zero is larger than 256 MB\n"},
      {{"convert", "-i", "/dev/zero"}, "Error: opening input CSV: /dev/zero is larger than 256 MB\n"},
      {{"templates", "--install", "/dev/zero"}, "/dev/zero is larger than 256 MB"},
  };
  for (const auto& c : cases) {
    CliResult r = RunCli(c.args, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 1) << c.args[0] << r.err;
    EXPECT_TRUE(util::Contains(r.err, c.message)) << c.args[0] << "\n" << r.err;
  }
}

TEST(InputFiles, MillionsOfBlankLinesCostNothing) {
  TempDir dir;
  dir.Write("config.yaml", "");  // a configured folder: no hint to run `marbek init`
  dir.Write("p.csv", kHeader + std::string("B000000001,980,50,Tea\n") + std::string(4'000'000, '\n'));
  CliResult r = RunCli({"title", "-i", "p.csv"},
                       {.cwd = dir.path(), .env = {{"ASAN_OPTIONS", "max_allocation_size_mb=1024"}}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

// Two invocations started in the same second shared one run directory, and the second
// overwrote the first one's results.
TEST(RunDirectory, InvocationsStartedTogetherGetOneEach) {
  TempDir dir;
  dir.Write("p.csv", kHeader + std::string("B000000001,980,50,Tea\n"));
  CliResult first, second;
  std::thread a([&] { first = RunCli({"title", "-i", "p.csv"}, {.cwd = dir.path()}); });
  std::thread b([&] { second = RunCli({"title", "-i", "p.csv"}, {.cwd = dir.path()}); });
  a.join();
  b.join();
  ASSERT_EQ(first.status, 0) << first.err;
  ASSERT_EQ(second.status, 0) << second.err;
  int runs = 0;
  for (const auto& run : std::filesystem::directory_iterator(dir.Path("output"))) {
    ++runs;
    EXPECT_TRUE(std::filesystem::exists(run.path() / "intermediate" / "titles.json")) << run.path();
  }
  EXPECT_EQ(runs, 2);
}

}  // namespace
}  // namespace marbek::testing
