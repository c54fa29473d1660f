// Linux only: runs the Linux binary against fixture sites; tests/windows/e2e.py runs marbek.exe.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/cli_runner.h"
#include "util/text.h"

namespace marbek::testing {
namespace {

// Runs the `title` command on a four-product CSV in a fresh temporary directory, then checks the
// exit status, the console text and, on success, the saved titles.json character for character.
// Both tests feed in the same rows from kProducts. Progress and TitlesJson build the expected
// console and JSON text from the titles each case passes in. They repeat the product names, so a
// change to a row must be made in both of them too.
const char kBanner[] = "Kolvane dev\n\n";

// Row 1 is quoted because its name holds a comma. Row 2 comes out unchanged even under the prefix
// "Kyoto", since its name already begins with those letters. Row 3 is nothing but a size, so
// cleaning leaves it empty.
const char kProducts[] =
    "asin,amazon_price_jpy,weight_g,shopee_product_name\n"
    "B0TEST0001,1200,150,\"Organic Matcha Green Tea Powder 100g (Pack of 2) - 30 Sticks, Value Pack |\"\n"
    "B0TEST0002,800,0,Kyotofu Dessert Mix & Bowl\n"
    "B0TEST0003,500,0,500ml\n"
    "B0TEST0004,980,0,緑茶 ティーバッグ 2g×50袋 お徳用\u3000(100個入)\n";

// Each title that differs from its name is shown under its progress line, before → after.
std::string Progress(const char* t1, const char* t3, const char* t4) {
  // There is no t2: product 2 keeps its name in the cases that print progress, so it gets no arrow
  // line. An empty t3 still gives a line, ending in the arrow and a space.
  return std::string("Generating titles for 4 products...\n") +
         "  [1/4] Generating title for B0TEST0001...\n"
         "      Organic Matcha Green Tea Powder 100g (Pack of 2) - 30 Sticks, Value Pack | \u2192 " +
         t1 + "\n" +
         "  [2/4] Generating title for B0TEST0002...\n"
         "  [3/4] Generating title for B0TEST0003...\n"
         "      500ml \u2192 " +
         t3 + "\n" +
         "  [4/4] Generating title for B0TEST0004...\n"
         "      緑茶 ティーバッグ 2g×50袋 お徳用\u3000(100個入) \u2192 " +
         t4 + "\n";
}

// The saved titles, each with what it was made from: the name, the prefix, the rules' version.
std::string TitlesJson(const char* prefix, const char* t1, const char* t2, const char* t3, const char* t4) {
  // The arguments go in unescaped, so a caller must pass text already in JSON form.
  std::string out = "[\n";
  const char* asins[] = {"B0TEST0001", "B0TEST0002", "B0TEST0003", "B0TEST0004"};
  const char* names[] = {"Organic Matcha Green Tea Powder 100g (Pack of 2) - 30 Sticks, Value Pack |",
                         "Kyotofu Dessert Mix \\u0026 Bowl", "500ml",
                         "緑茶 ティーバッグ 2g×50袋 お徳用\u3000(100個入)"};
  const char* titles[] = {t1, t2, t3, t4};
  for (int i = 0; i < 4; ++i) {
    out += std::string("  {\n    \"asin\": \"") + asins[i] + "\",\n    \"generated_title\": \"" + titles[i] +
           "\",\n    \"made_from\": {\n      \"source_name\": \"" + names[i] + "\",\n      \"prefix\": \"" + prefix +
           "\",\n      \"rules_version\": 1\n    }\n  }" + (i < 3 ? ",\n" : "\n");
  }
  return out + "]\n";
}

TEST(TitleCommand, CleansEveryProductAndSavesTheTitles) {
  struct {
    const char* config;  // config.yaml, or nullptr for none
    const char* output_dir;
    std::string want;
    std::string progress;
  } cases[] = {
      {"title_prefix: \"Kyoto\"\noutput_dir: out\n", "out",
       TitlesJson("Kyoto", "Kyoto Organic Matcha Green Tea Powder", "Kyotofu Dessert Mix \\u0026 Bowl", "Kyoto ",
                  "Kyoto 緑茶 ティーバッグ"),
       Progress("Kyoto Organic Matcha Green Tea Powder", "Kyoto ", "Kyoto 緑茶 ティーバッグ")},
      {nullptr, "output",
       TitlesJson("", "Organic Matcha Green Tea Powder", "Kyotofu Dessert Mix \\u0026 Bowl", "", "緑茶 ティーバッグ"),
       Progress("Organic Matcha Green Tea Powder", "", "緑茶 ティーバッグ")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config ? c.config : "no config.yaml");
    // A new directory for each case leaves one run directory for OnlySubdir to find.
    TempDir dir;
    dir.Write("products.csv", kProducts);
    if (c.config) dir.Write("config.yaml", c.config);

    CliResult r = RunCli({"title", "-i", "products.csv"}, {dir.path()});

    EXPECT_EQ(r.status, 0);
    // The progress text ends its own line, so the leading newline here is a blank line before the
    // summary.
    EXPECT_EQ(r.out, std::string(kBanner) + c.progress + "\nDone! Generated 4 titles\n");
    EXPECT_EQ(r.err, c.config ? "" : "  warning: no config.yaml here: run `marbek init` to create one\n");
    std::string run = OnlySubdir(dir.Path(c.output_dir));
    // Stops the whole test, later cases included, since without a run directory there is no file
    // to read.
    ASSERT_NE(run, "");
    std::ifstream f(run + "/intermediate/titles.json", std::ios::binary);
    std::stringstream saved;
    saved << f.rdbuf();
    EXPECT_EQ(saved.str(), c.want);
  }
}

TEST(TitleCommand, Failures) {
  // A missing flag is a question of usage, so the usage follows; a bad file or a failed
  // write is not, and its message stands alone.
  struct {
    std::vector<std::string> args;
    std::string want_out;
    // Only the start is compared; in the blocked case more detail follows the last colon.
    std::string want_err_start;
    bool usage;
  } cases[] = {
      {{"title"}, kBanner, "Error: --input is required\n", true},
      {{"title", "-i", "missing.csv"},
       kBanner,
       "Error: opening CSV: open missing.csv: no such file or directory\n",
       false},
      // The output directory is a file: the titles were made but cannot be stored.
      {{"title", "-i", "products.csv", "-c", "blocked.yaml"},
       std::string(kBanner) + Progress("Organic Matcha Green Tea Powder", "", "緑茶 ティーバッグ"),
       "Error: saving intermediate data: creating intermediate dir: ",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    TempDir dir;
    // An empty config.yaml keeps the missing-config warning off stderr, where it would upset the
    // comparison of the start and the line count.
    dir.Write("config.yaml", "");
    dir.Write("products.csv", kProducts);
    dir.Write("blocked.yaml", "output_dir: blocked\n");
    // A plain file under the name of the output directory, so no directory can be created beneath
    // it.
    dir.Write("blocked", "");

    CliResult r = RunCli(c.args, {dir.path()});

    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.want_out);
    EXPECT_EQ(r.err.substr(0, c.want_err_start.size()), c.want_err_start) << r.err;
    EXPECT_EQ(util::Contains(r.err, "Usage:"), c.usage) << r.err;
    // One newline means one line: the message with no usage or warning around it.
    if (!c.usage) EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    // No case may leave the default output directory behind, not even the one whose own directory
    // is blocked.
    EXPECT_FALSE(std::filesystem::exists(dir.Path("output")));
  }
}

}  // namespace
}  // namespace marbek::testing
