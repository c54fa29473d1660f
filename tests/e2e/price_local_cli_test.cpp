// Linux only: runs the Linux binary against fixture sites; tests/windows/e2e.py runs marbek.exe.
// price-local end to end: the built binary against a rates service on 127.0.0.1.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <memory>

#include <nlohmann/json.hpp>

#include "support/cli_runner.h"
#include "support/http_server.h"
#include "util/sha256.h"

namespace marbek {
namespace {

using testing::CliResult;
using testing::HttpRequest;
using testing::HttpResponse;
using testing::HttpServer;
using testing::RunCli;
using testing::TempDir;

constexpr const char* kRates = R"({"result":"success","base_code":"JPY","rates":{"VND":170,"SGD":0.009,"JPY":1}})";

// SG with a capped campaign fee.
constexpr const char* kSingapore = R"(  SG:
    currency: SGD
    commission_rate: 0.1
    transaction_fee_rate: 0.02
    other_fee_rates:
      - {name: campaign, rate: 0.05, cap: 15}
    per_order_fee: 0.5
    rebate_amount: 1.2
    sls_shipping:
      - {max_g: 500, rate: 2.5}
      - {max_g: 1000, rate: 4.0}
      - {max_g: 2000, rate: 6.5}
)";

// SG, VN with a per-order fee, MY in a currency the service does not list.
const std::string kFees = std::string("countries:\n") + kSingapore + R"(  VN:
    currency: VND
    commission_rate: 0.1
    transaction_fee_rate: 0.05
    per_order_fee: 3000
    sls_shipping:
      - {max_g: 1000, rate: 20000}
  MY:
    currency: XXX
    commission_rate: 0.1
    transaction_fee_rate: 0
    sls_shipping: [{max_g: 30000, rate: 5}]
)";

constexpr const char* kProducts =
    "asin,amazon_price_jpy,weight_g,shopee_product_name\n"
    "B000TEST01,2000,300,Green tea\n"
    "B000TEST02,50000,1500,Rice cooker\n"
    "B000TEST03,600000,100,Watch\n";

// The heading of the price table, with its rule.
const std::string kTableHeading =
    "ASIN                  SG        TW        MY        TH        PH        VN        BR\n"
    "────────────────────────────────────────────────────────────────────────────────────\n";

// What the SG and VN figures above give at 20 % profit, 500 yen domestic shipping, rebate.
const std::string kTable = "\n" + kTableHeading +
                           "B000TEST01         40.50         -         -         -         -    690000         -\n"
                           "B000TEST02        700.80         -         -         -         -  13244000         -\n"
                           "B000TEST03       7974.30         -         -         -         -  157090000         -\n";

constexpr const char* kStoredPrices = R"([
  {
    "asin": "B000TEST01",
    "shopee_price_sgd": 40.5
  },
  {
    "asin": "B000TEST02",
    "shopee_price_sgd": 700.8
  },
  {
    "asin": "B000TEST03",
    "shopee_price_sgd": 7974.3
  }
]
)";

HttpServer::Handler Answer(HttpResponse response) {
  return [response](const HttpRequest&) { return response; };
}

// A working directory with the products, and the configuration and fee file in conf/ so that
// the default --fees (data/fees.yaml) is found beside the configuration, not in the cwd.
struct Workspace {
  TempDir dir;
  explicit Workspace(const std::string& api_url, const char* fees = kFees.c_str()) {
    dir.Write("products.csv", kProducts);
    dir.Write("conf/config.yaml", "exchange_rate_api_url: " + api_url +
                                      "\noutput_dir: ../out\ndomestic_shipping: 500\ntarget_profit_rate: 20\n"
                                      "shipping_type: rebate\n");
    if (fees != nullptr) dir.Write("conf/data/fees.yaml", fees);
  }
  CliResult Run(std::vector<std::string> args = {"price-local", "-i", "products.csv", "-c", "conf/config.yaml"}) const {
    return RunCli(args, {dir.path(), {{"TZ", "JST-9"}}});
  }
};

std::string AfterBanner(const std::string& out) {
  size_t at = out.find("Calculating");
  return at == std::string::npos ? out : out.substr(at);
}

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

TEST(PriceLocalCli, PricesTheMarketsOfTheFeeFileAndSavesSingapore) {
  HttpServer server(Answer(testing::Text(200, kRates, "application/json")));
  Workspace ws(server.url());
  CliResult r = ws.Run();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(
      r.err,
      "  warning: heavier than the last SLS tier of VN (1000 g), priced with that tier's fee: B000TEST02 (1500 g)\n");
  std::string run = testing::OnlySubdir(ws.dir.Path("out"));
  ASSERT_FALSE(run.empty());
  std::string run_dir = "out/" + run.substr(run.rfind('/') + 1);
  EXPECT_EQ(AfterBanner(r.out), std::string("Calculating prices for 3 products (local engine, 7 countries)...\n") +
                                    kTable + "\nDone! Calculated 3 products × 7 countries\n" +
                                    "Results saved to: " + run_dir + "/intermediate/prices.json\n" +
                                    "Every market's prices and rates: " + run_dir +
                                    "/intermediate/prices_local.json\n");
  nlohmann::json stored = nlohmann::json::parse(ws.dir.Read(run_dir + "/intermediate/prices.json"));
  // Each price says what it was made from, so that a later export can tell whether it still holds.
  nlohmann::json made = stored.at(0).at("made_from");
  EXPECT_FALSE(made.value("rates", "").empty()) << made;  // when the rates used were fetched
  made.erase("rates");
  EXPECT_EQ(made, nlohmann::json::parse(R"({"source":"local","cost_jpy":2000,"weight_g":300,"profit_rate":20,)"
                                        R"("domestic_shipping":500,"shipping_type":"rebate","fees":")" +
                                        util::Sha256Hex(kFees) + "\"}"));
  for (auto& price : stored) price.erase("made_from");
  EXPECT_EQ(stored, nlohmann::json::parse(kStoredPrices));

  std::string cache = ws.dir.Read(run_dir + "/exchange_rates.json");
  std::string fetched_at;
  ASSERT_TRUE(RE2::FullMatch(cache,
                             R"re(\{
  "base_code": "JPY",
  "rates": \{
    "JPY": 1,
    "SGD": 0\.009,
    "VND": 170
  \},
  "fetched_at": "(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(?:\.\d{1,9})?\+09:00)"
\})re",
                             &fetched_at))
      << cache;
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].target, "/v6/latest/JPY");

  // Every market of the fee file, with the rate used and when it was fetched.
  auto every = nlohmann::ordered_json::parse(ws.dir.Read(run_dir + "/intermediate/prices_local.json"));
  ASSERT_EQ(every.size(), 3u);
  EXPECT_EQ(every[0].dump(),
            R"({"asin":"B000TEST01","prices":[)"
            R"({"country":"SG","currency":"SGD","price":40.5,"price_jpy":4500,"rate":0.009,"rate_date":")" +
                fetched_at +
                R"("},)"
                R"({"country":"MY","currency":"XXX","price":0,"price_jpy":0,"rate":0,"rate_date":")" +
                fetched_at +
                R"("},)"
                R"({"country":"VN","currency":"VND","price":690000,"price_jpy":4059,"rate":170,"rate_date":")" +
                fetched_at + R"("}]})");
}

// The research CSV gives every product weight 0; the weight found on its product page makes
// the price. Parcels above the last tier are pointed out; a product without a cost or a weight
// gets no price rather than one made from a guess.
TEST(PriceLocalCli, PricesWithPageWeightsAndPointsOutWhatLeavesAPriceWrong) {
  HttpServer server(Answer(testing::Text(200, kRates, "application/json")));
  std::string fees = std::string("countries:\n") + kSingapore;
  Workspace ws(server.url(), fees.c_str());
  ws.dir.Write("products.csv",
               "asin,amazon_price_jpy,weight_g,shopee_product_name\n"
               "B000TEST01,2000,0,Green tea\n"
               "B000TEST02,50000,0,Rice cooker\n"
               "B000TEST03,0,0,Sample\n"
               "B000TEST04,1000,0,Tea cup\n");
  ws.dir.Write("out/20200101000000/intermediate/images.json",
               R"([{"asin":"B000TEST01","weight_g":300},{"asin":"B000TEST02","weight_g":2500}])");
  CliResult r = ws.Run();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(AfterBanner(r.out).substr(0, AfterBanner(r.out).find("\nDone!")),
            "Calculating prices for 3 products (local engine, 7 countries)...\n"
            "  weights: 2 from product pages, 0 from the CSV, 1 missing\n"
            "\n" +
                kTableHeading +
                "B000TEST01         40.50         -         -         -         -         -         -\n"
                "B000TEST02        700.80         -         -         -         -         -         -\n"
                "B000TEST04             -         -         -         -         -         -         -\n");
  EXPECT_EQ(
      r.err,
      "CSV validation warnings (1 issues):\n"
      "  - line 4: B000TEST03 has amazon_price_jpy 0, no cost to price from: left out\n"
      "  warning: heavier than the last SLS tier of SG (2000 g), priced with that tier's fee: B000TEST02 (2500 g)\n"
      "  warning: not priced, no weight in the CSV or on the product page (give weight_g, or run images to read "
      "it): B000TEST04\n");
}

// A product list saved by Excel lost every product whose price it wrote as "1,280", "¥1,280"
// or in full-width digits; they are priced as 1280 yen is.
TEST(PriceLocalCli, PricesWrittenAsExcelShowsThemAreThePlainNumbers) {
  HttpServer server(Answer(testing::Text(200, kRates, "application/json")));
  Workspace ws(server.url());
  ws.dir.Write("products.csv",
               "asin,amazon_price_jpy,weight_g,shopee_product_name\n"
               "B000TEST01,1280,300,Plain\n"
               "B000TEST02,\"1,280\",300,Separated\n"
               "B000TEST03,\"¥1,280\",300,Yen sign\n"
               "B000TEST04,１２８０,３００,Full width\n");
  CliResult r = ws.Run();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "  note: products.csv: numbers written as 1,280, ¥1,280 or in full-width digits read as plain numbers "
            "(3 rows)\n");
  std::string plain = "         30.20         -         -         -         -    501000         -\n";
  EXPECT_NE(r.out.find("B000TEST01" + plain + "B000TEST02" + plain + "B000TEST03" + plain + "B000TEST04" + plain),
            std::string::npos)
      << r.out;
}

// A page weight only counted when the CSV said 0, so convert's weights (or a wrong one typed
// in the CSV) priced an 1800 g product at a lighter tier. The page weight wins when there is
// one, else the CSV's, and the step says how many came from where.
TEST(PriceLocalCli, PageWeightsWinOverTheCSV) {
  HttpServer server(Answer(testing::Text(200, kRates, "application/json")));
  Workspace ws(server.url());
  ws.dir.Write("research.csv",
               "asin,title_jp,amazon_price_jpy,weight_g,shopee_product_name\n"
               "B000TEST01,炊飯器,\"¥50,000\",\"1,800\",Rice cooker\n"
               "B000TEST02,炊飯器,50000,100,Rice cooker with a wrong weight\n"
               "B000TEST03,炊飯器,50000,,Rice cooker without a weight\n");
  ASSERT_EQ(RunCli({"convert", "-i", "research.csv", "-o", "products.csv"}, {ws.dir.path()}).status, 0);
  CliResult before = ws.Run();
  ASSERT_EQ(before.status, 0) << before.err;
  EXPECT_NE(before.out.find("B000TEST01        700.80"), std::string::npos) << before.out;  // the 2000 g tier
  EXPECT_EQ(before.out.find("weights:"), std::string::npos) << before.out;  // no images step: nothing to say

  ws.dir.Write("out/20200101000000/intermediate/images.json",
               R"([{"asin":"B000TEST01","weight_g":0},{"asin":"B000TEST02","weight_g":1800}])");
  CliResult r = ws.Run();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(AfterBanner(r.out).substr(0, AfterBanner(r.out).find("\nDone!")),
            "Calculating prices for 3 products (local engine, 7 countries)...\n"
            "  weights: 1 from product pages, 1 from the CSV, 1 missing\n"
            "\n" +
                kTableHeading +
                "B000TEST01        700.80         -         -         -         -  13244000         -\n"
                "B000TEST02        700.80         -         -         -         -  13244000         -\n"
                "B000TEST03             -         -         -         -         -         -         -\n");
}

// comission_rate priced SG without its commission, "rat" in a tier without its shipping fee,
// and a market written Tw was not priced at all, without a word. A required key that is missing
// beside a likely misspelling of it stops the run; other unknown keys are named.
TEST(PriceLocalCli, MistypedFeeKeysAreNamedAndMarketCodesReadInUpperCase) {
  HttpServer server(Answer(
      testing::Text(200, R"({"result":"success","rates":{"SGD":0.009,"TWD":0.2,"JPY":1}})", "application/json")));
  const char* fees = R"(countries:
  SG:
    currency: SGD
    {commission}: 0.1
    transaction_fee_rate: 0
    sls_shipping:
      - {{max_g: 500, {rate}: 2.5}}
  Tw:
    currency: TWD
    commission_rate: 0.1
    transaction_fee_rate: 0
    sls_shipping: [{{max_g: 500, rate: 70}}]
)";
  const char* products = "asin,amazon_price_jpy,weight_g,shopee_product_name\nB000TEST01,2000,300,Green tea\n";
  struct Case {
    const char* commission;
    const char* rate;
    const char* error;
  } cases[] = {
      {"comission_rate", "rate",
       "line 4: countries.SG has no commission_rate: unknown key 'comission_rate' (did you mean commission_rate?)"},
      {"commission_rate", "rat",
       "line 7: countries.SG.sls_shipping entry 1 has no rate: unknown key 'rat' (did you mean rate?)"},
  };
  for (const Case& c : cases) {
    std::string mistyped =
        fmt::format(fmt::runtime(fees), fmt::arg("commission", c.commission), fmt::arg("rate", c.rate));
    Workspace ws(server.url(), mistyped.c_str());
    ws.dir.Write("products.csv", products);
    CliResult r = ws.Run();
    EXPECT_EQ(r.status, 1) << c.error;
    EXPECT_EQ(r.err, fmt::format("Error: loading fee config: parsing fee config: {}\n", c.error));
  }
  std::string named =
      fmt::format(fmt::runtime(fees), fmt::arg("commission", "commission_rate"), fmt::arg("rate", "rate"));
  Workspace ws(server.url(), named.c_str());
  ws.dir.Write("products.csv", products);
  CliResult r = ws.Run();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "  warning: fee file: market 'Tw' in countries read as TW\n");
  // Both markets priced: TW under its upper-case code.
  EXPECT_TRUE(RE2::PartialMatch(r.out, R"(\nB000TEST01 +\d+\.\d\d +\d+ )")) << r.out;
}

TEST(PriceLocalCli, ServiceFailureWithoutCacheIsTheCombinedError) {
  HttpResponse error_result =
      testing::Text(200, R"({"result":"error","error-type":"quota-reached","rates":{"SGD":0.009}})");
  auto closed = std::make_unique<HttpServer>(Answer(testing::Text(200, kRates)));
  std::string closed_url = closed->url();
  closed.reset();  // nothing listens on this port any more
  struct Case {
    HttpResponse response;
    std::string api_error;  // {url}: the request's address; a trailing '*' matches any rest
  } cases[] = {
      {error_result, "exchange rate API returned result: error"},
      {testing::Text(404, kRates), "exchange rate API returned status 404"},
      {testing::Text(429, "slow down"), "exchange rate API returned status 429"},
      {testing::Text(500, kRates), "exchange rate API returned status 500"},
      {testing::Html("<html>maintenance</html>"),
       "decoding exchange rate response: parse error at line 1, column 1: syntax error while parsing value - invalid "
       "literal; last read: '<'"},
      {HttpResponse{},
       "fetching exchange rates: GET " + closed_url + "/v6/latest/JPY: Failed to connect to 127.0.0.1 port*"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.api_error);
    HttpServer server(Answer(c.response));
    bool unreachable = c.api_error.find(closed_url) != std::string::npos;
    Workspace ws(unreachable ? closed_url : server.url());
    CliResult r = ws.Run();
    EXPECT_EQ(r.status, 1);
    std::string line = FirstLine(r.err);
    std::string stamp;
    ASSERT_TRUE(RE2::PartialMatch(line, R"(cache: reading cache: open out/(\d{14})/exchange_rates\.json)", &stamp))
        << line;
    std::string api = c.api_error;
    if (size_t at = api.find("{url}"); at != std::string::npos) api.replace(at, 5, server.url());
    std::string cache =
        ", cache: reading cache: open out/" + stamp + "/exchange_rates.json: no such file or directory)";
    if (api.back() == '*') {
      api.pop_back();
      EXPECT_EQ(line.rfind("Error: getting exchange rates: failed to get exchange rates (API: " + api, 0), 0u) << line;
      EXPECT_TRUE(line.size() > cache.size() && line.compare(line.size() - cache.size(), cache.size(), cache) == 0)
          << line;
    } else {
      EXPECT_EQ(line, "Error: getting exchange rates: failed to get exchange rates (API: " + api + cache);
    }
    EXPECT_EQ(r.out.find("ASIN"), std::string::npos);  // nothing priced, printed or saved
    EXPECT_FALSE(testing::OnlySubdir(ws.dir.Path("out")).size() > 0);
  }
}

TEST(PriceLocalCli, FallsBackToTheNewestSiblingCacheAndSaysWhich) {
  HttpServer server(Answer(testing::Text(500, "down")));
  Workspace ws(server.url());
  ws.dir.Write("out/20000101000000/exchange_rates.json",
               R"({"base_code":"JPY","rates":{"SGD":0.5,"VND":1},"fetched_at":"2000-01-01T09:00:00+09:00"})");
  ws.dir.Write("out/20100101000000/exchange_rates.json",
               R"({"base_code":"JPY","rates":{"SGD":0.009,"VND":170},"fetched_at":"2010-01-01T09:00:00.25+09:00"})");
  ws.dir.Write("out/20200101000000/intermediate/jan.json", "[]");  // newest run, but priced nothing
  CliResult r = ws.Run();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(
      r.err,
      "  warning: exchange rate API returned status 500\n"
      "  warning: using cached exchange rates from out/20100101000000/exchange_rates.json "
      "(fetched at 2010-01-01T09:00:00.25+09:00)\n"
      "  warning: heavier than the last SLS tier of VN (1000 g), priced with that tier's fee: B000TEST02 (1500 g)\n");
  EXPECT_NE(AfterBanner(r.out).find(kTable), std::string::npos) << r.out;
}

TEST(PriceLocalCli, ProblemsFoundBeforeAnyRequest) {
  HttpServer server(Answer(testing::Text(200, kRates)));
  struct Case {
    const char* fees;  // nullptr: no fee file
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {kFees.c_str(), {"price-local", "-c", "conf/config.yaml"}, "Error: --input is required"},
      {nullptr,
       {"price-local", "-i", "products.csv", "-c", "conf/config.yaml"},
       "Error: loading fee config: reading fee config conf/data/fees.yaml: open conf/data/fees.yaml: no such file or "
       "directory"},
      {"- SG\n- MY\n",
       {"price-local", "-i", "products.csv", "-c", "conf/config.yaml"},
       "Error: loading fee config: parsing fee config: line 1: cannot read a list as a mapping with a countries key "
       "for "
       "the fee file"},
      {"countries:\n  SG:\n    commission_rate: 10%\n",
       {"price-local", "-i", "products.csv", "-c", "conf/config.yaml", "--fees", "data/fees.yaml"},
       "Error: loading fee config: parsing fee config: line 3: cannot read '10%' as a number for "
       "countries.SG.commission_rate"},
      {"",
       {"price-local", "-i", "products.csv", "-c", "conf/config.yaml"},
       "Error: loading fee config: fee config has no countries defined"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    Workspace ws(server.url(), c.fees);
    CliResult r = ws.Run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(FirstLine(r.err), c.want);
    EXPECT_FALSE(testing::OnlySubdir(ws.dir.Path("out")).size() > 0);
  }
  EXPECT_TRUE(server.requests().empty());
}

// The one slow test: a service that never answers is given up after 10 seconds.
TEST(PriceLocalCli, ServiceThatNeverAnswersIsGivenUpAfterTenSeconds) {
  HttpResponse hang;
  hang.hang = true;
  HttpServer server(Answer(hang));
  Workspace ws(server.url());
  CliResult r = ws.Run();
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(FirstLine(r.err).find("(API: fetching exchange rates: GET " + server.url() +
                                  "/v6/latest/JPY: timed out after 10000 ms, cache: reading cache: "),
            std::string::npos)
      << r.err;
}

}  // namespace
}  // namespace marbek
