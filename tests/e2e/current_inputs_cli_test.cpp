// Linux only: runs the Linux binary; tests/windows/e2e.py runs marbek.exe.
// End-to-end: every value export writes comes from the product's current inputs, or a line
// names the product whose value is left out.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include <fmt/format.h>

#include "store/json.h"
#include "support/cli_runner.h"
#include "support/http_server.h"
#include "util/files.h"
#include "util/text.h"
#include "xlsx/read_back.h"

namespace marbek::testing {
namespace {

using nlohmann::json;

constexpr const char* kRates = R"({"result":"success","base_code":"JPY","rates":{"SGD":0.009,"JPY":1}})";

constexpr const char* kFees = R"(countries:
  SG:
    currency: SGD
    commission_rate: 0.1
    transaction_fee_rate: 0.02
    per_order_fee: 0.5
    rebate_amount: 1.2
    sls_shipping:
      - {max_g: 500, rate: 2.5}
      - {max_g: 1000, rate: 4.0}
)";

// What the calculator was given for a product of 1,980 yen and 100 g under this configuration.
constexpr const char* kCalculatorMade =
    R"("made_from":{"source":"calculator","cost_jpy":1980,"weight_g":100,"profit_rate":20,)"
    R"("domestic_shipping":500,"shipping_type":"rebate"})";

struct Step {
  std::vector<std::string> args;
  std::string csv;  // the products file before this command; empty: as it was
};

struct Case {
  const char* name;
  std::map<std::string, std::string> files;  // written before the first command
  std::vector<Step> steps;                   // the last one is `export`
  std::vector<std::string> lines;            // whole lines the last command prints
  std::map<std::string, std::string> cells;  // cells of the workbook's first product row ("" : empty)
  size_t rows = 1;                           // product rows in the workbook
};

std::string Csv(const std::string& rows) { return "asin,amazon_price_jpy,weight_g,shopee_product_name\n" + rows; }

const Case kCases[] = {
    {"CostChangedSinceTheCalculatorPriced",  // regression: the old cost's price was written with the new cost
     {{"output/20200101000000/intermediate/prices.json",
       fmt::format(R"([{{"asin":"B0MATCHA01","shopee_price_sgd":32.8,"raw_output":"S$32.80",{}}}])", kCalculatorMade)}},
     {{{"export", "-i", "products.csv"}, Csv("B0MATCHA01,5980,100,Matcha\n")}},
     {"  warning: no price for 1 products whose calculator price was made from another cost, weight, profit rate or "
      "shipping: B0MATCHA01 (`marbek price -i products.csv` prices them again)"},
     {{"price", ""}}},
    {"CostChangedSinceTheLocalEnginePriced",  // regression: the old cost's local price was written
     {},
     {{{"price-local", "-i", "products.csv"}, Csv("B0MATCHA01,1000,300,Matcha\n")},
      {{"export", "-i", "products.csv"}, Csv("B0MATCHA01,2000,300,Matcha\n")}},
     {"  prices made again with the local engine for 1 products whose cost, weight, profit rate, shipping or fee "
      "file changed",
      "  Singapore prices: 0 from the web calculator, 1 from the local engine"},
     {{"price", "37.50"}}},
    {"NameChangedSinceTheTitleRun",  // regression: the title of the old name was written
     {},
     {{{"title", "-i", "products.csv"}, Csv("B0EXAMPLE5,1980,100,Old Name\n")},
      {{"export", "-i", "products.csv"}, Csv("B0EXAMPLE5,1980,100,Corrected Name\n")}},
     {"  titles made again for 1 products whose name or title rules changed"},
     {{"title", "Corrected Name"}}},
    {"PageFailedAfterAGoodRun",  // regression: the earlier run's description and stock were written
     {{"output/20200101000000/intermediate/images.json",
       R"([{"asin":"B0EXAMPLE4","product_name":"","description":"Old description","main_image_path":"",)"
       R"("weight_g":900,"in_stock":true,"is_amazon_shipped":true}])"},
      {"output/20200102000000/intermediate/images_failed.json",
       R"([{"asin":"B0EXAMPLE4","error":"navigating to page: HTTP 404"}])"}},
     {{{"export", "-i", "products.csv"}, Csv("B0EXAMPLE4,1980,100,Tea\n")}},
     {"  warning: page not read for 1 products: B0EXAMPLE4 (listed without page data; `marbek images -i "
      "products.csv` reads them again)"},
     {{"description", "Tea"}, {"weight", "0.10"}}},
    {"CalculatorPriceThenLocalEngine",  // regression: a later price-local run replaced the calculator's price
     {{"output/20200101000000/intermediate/prices.json",
       fmt::format(R"([{{"asin":"B0MATCHA01","shopee_price_sgd":26.26,"raw_output":"S$26.26",{}}}])",
                   kCalculatorMade)}},
     {{{"price-local", "-i", "products.csv"}, Csv("B0MATCHA01,1980,100,Matcha\n")},
      {{"export", "-i", "products.csv"}, ""}},
     {"  Singapore prices: 1 from the web calculator, 0 from the local engine"},
     {{"price", "26.26"}}},
    {"DuplicateASIN",  // regression: the last row's price was written on both rows
     {},
     {{{"price-local", "-i", "products.csv"}, Csv("B0DUP00001,1000,100,Tea\nB0DUP00001,2000,300,Tea\n")},
      {{"export", "-i", "products.csv"}, ""}},
     {"  - duplicate ASIN B0DUP00001 on lines 2, 3: only line 2 is used"},
     {{"price", "24.30"}, {"weight", "0.10"}}},  // the first row's 1,000 yen and 100 g
    {"TornLastJournalLine",  // regression: the torn line's product was silently taken from an older run
     {{"output/20200101000000/intermediate/prices.json", R"([{"asin":"B0MATCHA01","shopee_price_sgd":9.9}])"},
      {"output/20200102000000/intermediate/prices.jsonl",
       "{\"asin\":\"B0OTHER001\",\"shopee_price_sgd\":5.5}\n"
       "{\"asin\":\"B0MATCHA01\",\"shopee_pri"}},
     {{{"export", "-i", "products.csv"}, Csv("B0MATCHA01,1980,100,Matcha\nB0OTHER001,500,100,Other\n")}},
     {"  warning: skipped damaged line 2 of output/20200102000000/intermediate/prices.jsonl: cut off (the step "
      "stopped while writing it)",
      "  warning: price data of 1 products taken from runs older than the damaged "
      "output/20200102000000/intermediate/prices.jsonl",
      "  note: 2 price results do not say what they were made from (saved by an earlier version): used as they are"},
     {{"price", "9.90"}},
     2},
    {"OneBadRecordInAFinalFile",  // regression: one bad record sent every product of the file to an older run
     {{"output/20200101000000/intermediate/prices.json", R"([{"asin":"B0MATCHA01","shopee_price_sgd":9.9}])"},
      {"output/20200102000000/intermediate/prices.json",
       R"([{"asin":"B0OTHER001","shopee_price_sgd":"5.5"},{"asin":"B0MATCHA01","shopee_price_sgd":12.5}])"}},
     {{{"export", "-i", "products.csv"}, Csv("B0MATCHA01,1980,100,Matcha\nB0OTHER001,500,100,Other\n")}},
     {"  warning: skipped damaged record 1 of output/20200102000000/intermediate/prices.json: json: cannot read "
      "string value into field \"shopee_price_sgd\" of type number"},
     {{"price", "12.50"}},
     2},
    {"NewestByStartMarker",  // regression: folder names in local time and future names chose the titles
     {{"output/20200101230000/.marbek-run", "1577923200 2020-01-02T00:00:00Z\n"},
      {"output/20200101230000/intermediate/titles.json", R"([{"asin":"B0MATCHA01","generated_title":"Later"}])"},
      {"output/20200102000000/.marbek-run", "1577836800 2020-01-01T00:00:00Z\n"},
      {"output/20200102000000/intermediate/titles.json", R"([{"asin":"B0MATCHA01","generated_title":"Earlier"}])"},
      {"output/20991231235959/intermediate/titles.json", R"([{"asin":"B0MATCHA01","generated_title":"Future"}])"}},
     {{{"export", "-i", "products.csv"}, Csv("B0MATCHA01,1980,100,Matcha\n")}},
     {"  warning: results of output/20991231235959 not used: its name or marker says it starts more than a day "
      "from now"},
     {{"title", "Later"}}},
};

// The workbook's columns by what they hold.
const std::map<std::string, std::string> kKeys = {{"title", "ps_product_name"},
                                                  {"description", "ps_product_description"},
                                                  {"price", "ps_price"},
                                                  {"weight", "ps_weight"}};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class CurrentInputs : public ::testing::TestWithParam<Case> {};

TEST_P(CurrentInputs, ExportUsesOnlyResultsOfTheCurrentInputs) {
  const Case& c = GetParam();
  HttpServer rates([](const HttpRequest&) { return Text(200, kRates, "application/json"); });
  TempDir dir;
  dir.Write("config.yaml", "exchange_rate_api_url: " + rates.url() +
                               "\ndomestic_shipping: 500\ntarget_profit_rate: 20\nshipping_type: rebate\n");
  dir.Write("data/fees.yaml", kFees);
  for (const auto& [path, content] : c.files) dir.Write(path, content);
  CliResult r;
  for (const Step& step : c.steps) {
    if (!step.csv.empty()) dir.Write("products.csv", step.csv);
    r = RunCli(step.args, {.cwd = dir.path()});
    ASSERT_EQ(r.status, 0) << step.args[0] << "\n" << r.out << r.err;
  }
  std::vector<std::string> printed = Lines(r.out + r.err);
  for (const auto& line : c.lines) {
    EXPECT_NE(std::find(printed.begin(), printed.end(), line), printed.end()) << line << "\nin:\n" << r.out;
  }
  std::string book;
  for (const auto& line : printed) {
    if (util::StartsWith(line, "  Mass upload Excel saved: ")) book = line.substr(27, line.find(" (") - 27);
  }
  ASSERT_FALSE(book.empty()) << r.out;
  json workbook = ReadBack(dir.Path(book));
  const json& cells = SheetOf(workbook, "Template")["cells"];
  std::map<std::string, json> row = RowByKey(cells, 7);
  EXPECT_EQ(RowByKey(cells, 7 + static_cast<int>(c.rows)).count("ps_sku_short"), 0u)
      << "more product rows than " << c.rows;
  for (const auto& [what, value] : c.cells) {
    auto cell = row.find(kKeys.at(what));
    std::string got = cell == row.end() || cell->second.is_null() ? "" : cell->second.get<std::string>();
    if (what == "title" || what == "description") {
      EXPECT_TRUE(util::StartsWith(got, value)) << what << ": " << got;
    } else {
      EXPECT_EQ(got, value) << what;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, CurrentInputs, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& each) { return std::string(each.param.name); });

// Regression: `report --check` of an export without prices passed, reading the prices of a later
// price-local run instead of those the workbook holds.
TEST(ReportCheck, ChecksTheResultsTheExportedRunHad) {
  HttpServer rates([](const HttpRequest&) { return Text(200, kRates, "application/json"); });
  TempDir dir;
  dir.Write("config.yaml", "exchange_rate_api_url: " + rates.url() + "\n");
  dir.Write("data/fees.yaml", std::string(kFees) + "    price_min: 1\n");
  dir.Write("products.csv", Csv("B0MATCHA01,1980,100,Matcha\n"));
  CliResult exported = RunCli({"export", "-i", "products.csv"}, {.cwd = dir.path()});
  ASSERT_EQ(exported.status, 0) << exported.out << exported.err;
  std::string run = exported.out.substr(exported.out.find("  Excel list saved: ") + 20);
  run = run.substr(0, run.find("/product_list.xlsx"));
  ASSERT_EQ(RunCli({"price-local", "-i", "products.csv"}, {.cwd = dir.path()}).status, 0);
  CliResult r = RunCli({"report", "--check", "--run", run}, {.cwd = dir.path()});
  EXPECT_EQ(r.status, 4) << r.out << r.err;
  EXPECT_NE(r.out.find("price below minimum: 1"), std::string::npos) << r.out;
}

// Regression: `clean --keep 3` after three title runs removed the only run with the pages and
// prices, a seller's own 14-digit folder, and the real newest run in favour of a future name.
TEST(RunFolders, CleanKeepsWhatExportUsesAndWhatIsNotOurs) {
  TempDir dir;
  dir.Write("config.yaml", "");
  dir.Write("output/20200101000000/intermediate/images.json", "[]");
  dir.Write("output/20200101000000/intermediate/prices.json", "[]");
  for (const char* run : {"20200102000000", "20200103000000", "20200104000000", "20200105000000"}) {
    dir.Write(std::string("output/") + run + "/intermediate/titles.json", "[]");
  }
  dir.Write("output/20190101000000/notes.txt", "my own notes");
  dir.Write("output/20991231235959/intermediate/titles.json", "[]");
  CliResult r = RunCli({"clean", "--keep", "3"}, {.cwd = dir.path()});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.substr(r.out.find("Cleaning")),
            "Cleaning output: 6 run folders, keeping the newest 3\n"
            "  warning: kept output/20991231235959: its name or marker says it starts more than a day from now\n"
            "  kept output/20200101000000: the newest images results, prices\n"
            "  kept output/20190101000000: holds notes.txt, which marbek did not write\n"
            "  removed output/20200102000000 (2 bytes)\n"
            "\nRemoved 1 run folders, 2 bytes freed\n");
  EXPECT_EQ(NamesIn(dir.Path("output")),
            (std::vector<std::string>{"20190101000000", "20200101000000", "20200103000000", "20200104000000",
                                      "20200105000000", "20991231235959"}));
}

// Regression: `-c shop/config.yaml` read the fees beside it but wrote and searched the runs in the
// current folder.
TEST(RunFolders, ConfigurationFolderIsTheBaseOfItsPaths) {
  TempDir dir;
  dir.Write("shop/config.yaml", "output_dir: runs\n");
  dir.Write("products.csv", Csv("B0MATCHA01,1980,100,Matcha\n"));
  ASSERT_EQ(RunCli({"title", "-i", "products.csv", "-c", "shop/config.yaml"}, {.cwd = dir.path()}).status, 0);
  CliResult r = RunCli({"export", "-i", "products.csv", "-c", "shop/config.yaml"}, {.cwd = dir.path()});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("no title results found"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  Excel list saved: shop/runs/"), std::string::npos) << r.out;
  EXPECT_FALSE(std::filesystem::exists(dir.Path("runs")));
}

// Every market's prices in report.html of the run's report, by market: [amount, source].
std::map<std::string, std::pair<double, std::string>> ReportPrices(const std::string& html) {
  size_t begin = html.find("id=\"rows\">") + 10, end = html.find("</script>", begin);
  json rows = json::parse(html.substr(begin, end - begin));
  std::map<std::string, std::pair<double, std::string>> prices;
  for (const auto& m : rows.at(0).at(8)) prices[m[0]] = {m[3].get<double>(), m[2].get<std::string>()};
  return prices;
}

// Regression: report.html showed the other markets' prices of a price-local run made for the old
// cost beside the Singapore price made again for the new one.
TEST(ReportPrices, EveryMarketFromTheCurrentInputs) {
  HttpServer rates([](const HttpRequest&) {
    return Text(200, R"({"result":"success","base_code":"JPY","rates":{"SGD":0.009,"MYR":0.03,"JPY":1}})",
                "application/json");
  });
  TempDir dir;
  dir.Write("config.yaml", "exchange_rate_api_url: " + rates.url() + "\n");
  std::string my = kFees;
  my = my.substr(my.find("\n  SG:") + 6);
  dir.Write("data/fees.yaml", std::string(kFees) + "  MY:" + util::ReplaceAll(my, "SGD", "MYR"));
  dir.Write("products.csv", Csv("B0MATCHA01,1000,300,Matcha\n"));
  ASSERT_EQ(RunCli({"price-local", "-i", "products.csv"}, {.cwd = dir.path()}).status, 0);
  dir.Write("products.csv", Csv("B0MATCHA01,2000,300,Matcha\n"));
  CliResult exported = RunCli({"export", "-i", "products.csv"}, {.cwd = dir.path()});
  ASSERT_EQ(exported.status, 0) << exported.out << exported.err;
  std::vector<std::string> runs = NamesIn(dir.Path("output"));
  auto shown = ReportPrices(util::ReadFile(dir.Path("output/" + runs.back() + "/report.html")));
  // The same products priced afresh at the new cost.
  ASSERT_EQ(RunCli({"price-local", "-i", "products.csv"}, {.cwd = dir.path()}).status, 0);
  json fresh = json::parse(
      util::ReadFile(dir.Path("output/" + NamesIn(dir.Path("output")).back() + "/intermediate/prices_local.json")));
  std::map<std::string, std::pair<double, std::string>> want;
  for (const auto& m : fresh.at(0).at("prices")) want[m["country"]] = {m["price"].get<double>(), "local engine"};
  ASSERT_EQ(want.size(), 2u);
  EXPECT_EQ(shown, want);
}

}  // namespace
}  // namespace marbek::testing
