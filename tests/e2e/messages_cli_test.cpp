// Linux only: runs the Linux binary; tests/windows/e2e.py runs marbek.exe.
// What a seller reads when something is not as marbek expects: each message says what is wrong
// and what to do, from the command line.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/cli_runner.h"
#include "util/text.h"

namespace marbek::testing {
namespace {

// Runs the command line once for each row of a table, in a temporary directory of its own, and
// checks the exit status and the text in both output streams. A row holds the arguments, the files
// to lay out first and what must come back, so a new message is covered by adding a row and
// leaving the loop alone. Rows share nothing but the constants here and the environment the loop
// sets. Rows built on the header below must give four fields in its order; the convert rows write
// their own header, without weight_g.
constexpr const char* kHeader = "asin,amazon_price_jpy,weight_g,shopee_product_name\n";
// "食品: 100825" in Shift_JIS, as Notepad saves a Japanese config.yaml when asked to.
constexpr const char* kShiftJISConfig = "category_map:\n  Food: 100825\n  \x90\x48\x95\x69: 100825\n";

// One run and its expected result. The two texts are looked for anywhere in their stream, so a row
// does not prove that nothing else was printed.
struct Case {
  // Names the row in a failure; it plays no part in the run.
  const char* what;
  std::vector<std::string> args;
  // Path under the run's directory to content. A path may have a folder in it, as data/fees.yaml
  // does, and the content may be raw bytes, as in the workbook row.
  std::map<std::string, std::string> files;
  int status;
  std::string out;  // found in standard output
  std::string err;  // found in standard error
};

TEST(Messages, SayWhatIsWrongAndWhatToDo) {
  // The 82% in the target profit row follows from its commission of 0.17: 85 + 17 = 102% is more
  // than the whole price, while 82 + 17 = 99% is the highest whole percentage that leaves
  // something over.
  const Case cases[] = {
      {"an unquoted path with blanks wrote a file named after its first word",
       {"convert", "-i", "research.csv", "-o", "新商品", "リスト.csv"},
       {{"research.csv", "asin,amazon_price_jpy,shopee_product_name\nB000000001,980,Tea\n"}},
       1,
       "",
       "Error: unexpected argument \"リスト.csv\": put a path with blanks in quotes, such as -i \"リサーチ "
       "12月.csv\"\n"},
      {"--version", {"--version"}, {}, 0, "marbek dev\n", ""},
      {"a workbook given as the CSV",
       {"title", "-i", "book.csv"},
       {{"book.csv", std::string("PK\x03\x04", 4) + "rest of a zip"}},
       1,
       "",
       "Error: reading CSV: book.csv is an Excel workbook, not a CSV: open it in Excel and save it with Save As as "
       "\"CSV UTF-8 (Comma delimited) (*.csv)\"\n"},
      {"an empty file",
       {"title", "-i", "empty.csv"},
       {{"empty.csv", ""}},
       1,
       "",
       "Error: CSV must have a header row and at least one data row (empty.csv is empty)\n"},
      {"every missing column at once",
       {"title", "-i", "cols.csv"},
       {{"cols.csv", "asin,shopee_prodcut_name\nB000000001,Tea\n"}},
       1,
       "",
       "Error: missing required columns: amazon_price_jpy, weight_g, shopee_product_name (did you mean "
       "shopee_prodcut_name?)\n"},
      {"ASINs in lower case shared one image folder on Windows",
       {"title", "-i", "p.csv"},
       {{"p.csv", std::string(kHeader) + "b0abcdefgh,980,50,Tea\nB0ABCDEFGH,990,50,Tea again\n"}},
       0,
       "",
       "  note: p.csv: ASINs read in upper case, as Amazon writes them (1 row)\n"
       "CSV validation warnings"},
      {"a frame named with -f that does not exist was only a warning",
       {"images", "-i", "p.csv", "-f", "wrong_frame.png"},
       {{"p.csv", std::string(kHeader) + "B000000001,980,50,Tea\n"}},
       1,
       "",
       "Error: frame image wrong_frame.png not found: give an existing image with -f, or leave -f out to use the "
       "built-in frame\n"},
      {"R2 off without a word, its .env saved as .env.txt",
       {"images", "-i", "p.csv"},
       {{"p.csv", std::string(kHeader) + "B000000001,980,50,Tea\n"}, {".env.txt", "R2_BUCKET=shop\n"}},
       1,
       "Processing 1 products...\n",
       "  note: R2 is not set up: images stay on this PC and the workbooks get no image links (.env.txt found: rename "
       "it to .env, without .txt)\n"},
      {"a config.yaml saved as Shift_JIS stopped matching its Japanese keys",
       {"convert", "-i", "research.csv", "-o", "products.csv"},
       {{"config.yaml", kShiftJISConfig},
        {"research.csv", "asin,amazon_price_jpy,shopee_product_name,shopee_category\nB000000001,980,Tea,Food\n"}},
       0,
       "Converted: 1 products",
       "  warning: config.yaml is saved as Shift_JIS: read as such (save it as UTF-8 to be sure)\n"},
      {"-p 85 left Singapore without a price and ended Done!",
       {"price-local", "-i", "p.csv", "-p", "85"},
       {{"p.csv", std::string(kHeader) + "B000000001,980,50,Tea\n"},
        {"data/fees.yaml", "countries:\n  SG:\n    currency: SGD\n    commission_rate: 0.17\n"}},
       1,
       "",
       "Error: a target profit of 85% leaves no room for the fees of SG at most 82%: lower -p or target_profit_rate\n"},
      {"a mistyped fee key dropped the fee",
       {"price-local", "-i", "p.csv"},
       {{"p.csv", std::string(kHeader) + "B000000001,980,50,Tea\n"},
        {"data/fees.yaml", "countries:\n  SG:\n    currency: SGD\n    commision_rate: 0.17\n"}},
       1,
       "",
       "Error: loading fee config: parsing fee config: line 4: countries.SG has no commission_rate: unknown key "
       "'commision_rate' (did you mean commission_rate?)\n"},
      {"a market without its transaction fee was priced as if Shopee charged none",
       {"price-local", "-i", "p.csv"},
       {{"p.csv", std::string(kHeader) + "B000000001,980,50,Tea\n"},
        {"data/fees.yaml",
         "countries:\n  SG:\n    currency: SGD\n    commission_rate: 0.17\n"
         "    sls_shipping:\n      - {max_g: 500, rate: 2.5}\n"}},
       1,
       "",
       "Error: loading fee config: countries.SG has no transaction_fee_rate: a market that is priced needs currency, "
       "commission_rate, transaction_fee_rate and sls_shipping (write 0 for a fee it does not charge)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Made inside the loop, so that no row finds the configuration, CSV or output folder of the
    // row before.
    TempDir dir;
    // A row with its own config.yaml, such as the Shift_JIS one, keeps it; the others get an empty
    // one, so no row runs without the file.
    if (c.files.count("config.yaml") == 0) dir.Write("config.yaml", "");
    for (const auto& [name, text] : c.files) dir.Write(name, text);
    // The working directory lets rows name their files by relative path. The R2 variables are
    // unset because values from the developer's shell could hide the note that R2 is not set up,
    // and the browser path names nothing, so results do not hang on an installed Chromium.
    CliResult r =
        RunCli(c.args, {.cwd = dir.path(),
                        .env = {{"CHROMIUM_PATH", "/nonexistent/chromium"}},
                        .unset_env = {"R2_ACCESS_KEY_ID", "R2_SECRET_ACCESS_KEY", "R2_ACCOUNT_ID", "R2_BUCKET"}});
    // Checks that do not stop the test, so one failing row still lets the later rows run. Both
    // streams are printed, as the reason for a wrong status may be in either.
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_TRUE(util::Contains(r.out, c.out)) << r.out;
    // Where the expected text ends in a newline, the message must end there too: words added to
    // its end fail the row, while lines before or after it do not.
    EXPECT_TRUE(util::Contains(r.err, c.err)) << r.err;
  }
}

}  // namespace
}  // namespace marbek::testing
