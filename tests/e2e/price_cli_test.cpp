// Linux only: runs the Linux binary against fixture sites; tests/windows/e2e.py runs marbek.exe.
// `marbek price` end to end against a calculator page on 127.0.0.1.

#include <gtest/gtest.h>

#include "e2e/browser_step_fixture.h"
#include "support/http_server.h"
#include "util/text.h"

namespace marbek::testing {
namespace {

// Both ways of waiting for the page give the same results.
class PriceCommandWaits : public ::testing::TestWithParam<const char*> {};
INSTANTIATE_TEST_SUITE_P(PageWait, PriceCommandWaits, ::testing::Values("fixed", "smart"));

TEST_P(PriceCommandWaits, TypesIntoTheCalculatorAndReadsThePrice) {
  StepRun run;
  // For a cost of 4444 the page removes its body once an option is clicked: the price is never shown.
  const std::string no_body =
      "<script>document.querySelectorAll('input[name=\"shippingOption\"]').forEach(o => o.addEventListener("
      "'click', () => { if (document.getElementById('cost').value === '4444') "
      "document.documentElement.removeChild(document.body); }));</script></body>";
  HttpServer site([&](const HttpRequest& r) -> HttpResponse {
    if (r.path == "/calc") {
      std::string page = util::ReadFile(util::JoinPath(MARBEK_SOURCE_DIR, "tests/fixtures/pages/calculator.html"));
      return Html(util::ReplaceAll(page, "</body>", no_body));
    }
    return Text(404, "missing");
  });
  // "Rebate" is not exactly "rebate": the no-rebate option is chosen.
  run.Config("price_calc_url: " + site.url() +
             "/calc\ndomestic_shipping: 500\nshipping_type: Rebate\npage_wait: " + GetParam() + "\n");
  run.dir.Write("products.csv",
                "asin,amazon_price_jpy,weight_g,shopee_product_name,category\n"
                "B0PRICE001,1500,0,Tea,Food\n"
                "B0PRICE002,200000,100,Gold tea,Food\n"
                "B0PRICE004,4444,100,Vanishing tea,Food\n"
                "B0PRICE003,3000,1000,Teapot,Home\n");
  // The tea's weight comes from its product page, as a research CSV gives none.
  run.dir.Write("out/20200101000000/intermediate/images.json", R"([{"asin":"B0PRICE001","weight_g":250}])");

  CliResult r = run.Run("price");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::string page_text_2 = "Shopee SG price\n     rebate  no rebate\nPrice unavailable for this cost";
  EXPECT_EQ(AfterBanner(r.out),
            "Calculating prices for 4 products...\n"
            "  [1/4] Calculating price for B0PRICE001...\n"
            "  [2/4] Calculating price for B0PRICE002...\n"
            "  warning: price calculation failed for B0PRICE002: extracting price: could not find Shopee price in "
            "output (page text: " +
                page_text_2 +
                ")\n"
                "  [3/4] Calculating price for B0PRICE004...\n"
                "  warning: price calculation failed for B0PRICE004: page did not answer within 15 s\n"
                "  [4/4] Calculating price for B0PRICE003...\n"
                "  weights: 1 from product pages, 3 from the CSV, 0 missing\n"
                "\nDone! Calculated: 2/4\n");
  EXPECT_EQ(r.err, "  warning: shipping_type 'Rebate' is neither rebate nor no_rebate: it counts as no rebate\n");
  // (1500 + 500) * 1.2 / 100 + 250 / 100 = 26.5; (3000 + 500) * 1.2 / 100 + 10 = 52
  // Each record, a failure too, says what it was priced from.
  EXPECT_EQ(run.Intermediate("prices"), nlohmann::ordered_json::parse(R"([
    {"asin": "B0PRICE001", "shopee_price_sgd": 26.5,
     "raw_output": "Shopee SG price\n     rebate  no rebate\nOption: no_rebate\nRecommended price: SGD 26.50",
     "made_from": {"source": "calculator", "cost_jpy": 1500, "weight_g": 250, "profit_rate": 20,
                   "domestic_shipping": 500, "shipping_type": "no_rebate"}},
    {"asin": "B0PRICE002", "shopee_price_sgd": 0,
     "made_from": {"source": "calculator", "cost_jpy": 200000, "weight_g": 100, "profit_rate": 20,
                   "domestic_shipping": 500, "shipping_type": "no_rebate"}},
    {"asin": "B0PRICE004", "shopee_price_sgd": 0,
     "made_from": {"source": "calculator", "cost_jpy": 4444, "weight_g": 100, "profit_rate": 20,
                   "domestic_shipping": 500, "shipping_type": "no_rebate"}},
    {"asin": "B0PRICE003", "shopee_price_sgd": 52,
     "raw_output": "Shopee SG price\n     rebate  no rebate\nOption: no_rebate\nRecommended price: SGD 52.00",
     "made_from": {"source": "calculator", "cost_jpy": 3000, "weight_g": 1000, "profit_rate": 20,
                   "domestic_shipping": 500, "shipping_type": "no_rebate"}}])"));
}

// Under page_wait smart the price is read once the page shows it, not at the first change.
TEST(PriceCommand, SmartWaitReadsAPriceShownLate) {
  StepRun run;
  // The price appears half a second after the click, "calculating..." until then.
  const std::string late =
      "document.body.addEventListener('change', () => { document.getElementById('result').textContent = "
      "'calculating...'; setTimeout(update, 500); });";
  HttpServer site([&](const HttpRequest& r) -> HttpResponse {
    if (r.path != "/calc") return Text(404, "missing");
    std::string page = util::ReadFile(util::JoinPath(MARBEK_SOURCE_DIR, "tests/fixtures/pages/calculator.html"));
    return Html(util::ReplaceAll(page, "document.body.addEventListener('change', update);", late));
  });
  run.Config("price_calc_url: " + site.url() + "/calc\npage_wait: smart\n");
  run.Products({"B0PRICE001"});
  CliResult r = run.Run("price");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(util::EndsWith(r.out, "  [1/1] Calculating price for B0PRICE001...\n\nDone! Calculated: 1/1\n")) << r.out;
  // 1000 x 1.2 / 100 + 100 g / 100
  EXPECT_EQ(run.Intermediate("prices")[0]["shopee_price_sgd"], 13);
}

// Regression: --resume carried over prices made at another profit rate, so one prices.json
// mixed two rates.
TEST(PriceCommand, ResumeRepricesWhatWasMadeFromOtherInputs) {
  StepRun run;
  HttpServer site([&](const HttpRequest& r) -> HttpResponse {
    if (r.path != "/calc") return Text(404, "missing");
    return Html(util::ReadFile(util::JoinPath(MARBEK_SOURCE_DIR, "tests/fixtures/pages/calculator.html")));
  });
  run.Config("price_calc_url: " + site.url() + "/calc\n");
  run.Products({"B0PRICE001", "B0PRICE002"});
  // An interrupted run: the first product priced at 40 %, the second at 20 %.
  const std::string made = R"("source":"calculator","domestic_shipping":0,"shipping_type":"rebate")";
  run.dir.Write("out/20200101000000/intermediate/prices.jsonl",
                R"({"asin":"B0PRICE001","shopee_price_sgd":13,"raw_output":"SGD 13.00","made_from":{)" + made +
                    R"(,"cost_jpy":1000,"weight_g":100,"profit_rate":40}})" + "\n" +
                    R"({"asin":"B0PRICE002","shopee_price_sgd":26,"raw_output":"SGD 26.00","made_from":{)" + made +
                    R"(,"cost_jpy":2000,"weight_g":200,"profit_rate":20}})" + "\n");
  CliResult r = run.Run("price", {}, {"-p", "40", "--resume"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(util::EndsWith(r.out,
                             "  [2/2] Calculating price for B0PRICE002...\n"
                             "  not reused: 1 products whose earlier price was made from another cost, weight, profit "
                             "rate or shipping (priced again)\n"
                             "\nDone! Calculated: 2/2\n"
                             "  reused from out/20200101000000: 1 products\n"))
      << r.out;
  nlohmann::ordered_json prices = run.Intermediate("prices");
  ASSERT_EQ(prices.size(), 2u);
  for (const auto& p : prices) EXPECT_EQ(p["made_from"]["profit_rate"], 40) << p;
}

TEST(PriceCommand, CalculatorAddressIsRequired) {
  StepRun run;
  run.Config("");
  run.Products({"B0PRICE001"});
  CliResult r = run.Run("price");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(util::StartsWith(
      r.err,
      "Error: price_calc_url is not set in the configuration: set it in config.yaml, or price from the fee file "
      "with `marbek price-local`\n"))
      << r.err;
}

}  // namespace
}  // namespace marbek::testing
