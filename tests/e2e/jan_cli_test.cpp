// Linux only: runs the Linux binary against fixture sites; tests/windows/e2e.py runs marbek.exe.
// `marbek jan` end to end against a lookup site on 127.0.0.1.

#include <gtest/gtest.h>

#include <atomic>

#include "e2e/browser_step_fixture.h"
#include "support/http_server.h"
#include "util/text.h"

namespace marbek::testing {
namespace {

// The lookup site's search form, served at "/".
HttpResponse JanForm() {
  return Html(util::ReadFile(util::JoinPath(MARBEK_SOURCE_DIR, "tests/fixtures/pages/jan_form.html")));
}

// A result table with one product, whose JAN is 4901234567894.
constexpr const char* kTeaTable =
    "<table><tr><th>ASIN</th><th>name</th><th>JAN</th></tr>"
    "<tr><td>x</td><td>Tea</td><td>4901234567894</td></tr></table>";

// Result pages by ASIN. The page's very first row is always skipped, even when it holds data.
std::string ResultPage(const std::string& query) {
  std::string rows;
  if (util::Contains(query, "B0JAN00001")) {
    rows = "<table><tr><td>B0JAN00001</td><td>x</td><td>4900000000001</td></tr></table>"
           "<table><tr><th>ASIN</th><th>name</th><th>JAN</th></tr>"
           "<tr><td>B0JAN00001</td><td>short row</td></tr>"
           "<tr><td>B0JAN00001</td><td>Matcha</td><td>  4901234567894 </td></tr>"
           "<tr><td>B0JAN00001</td><td>later</td><td>4909999999999</td></tr></table>";
  } else {
    rows = "<table><tr><th>ASIN</th><th>name</th><th>JAN</th></tr>"
           "<tr><td>B0JAN00002</td><td>a</td><td>490-1234-567894</td></tr>"
           "<tr><td>B0JAN00002</td><td>b</td><td>1234567</td></tr>"
           "<tr><td>B0JAN00002</td><td>c</td><td>12345678901234</td></tr></table>";
  }
  return "<!doctype html><html><body>" + rows + "</body></html>";
}

// Both ways of waiting for the page give the same results.
class JANCommandWaits : public ::testing::TestWithParam<const char*> {};
INSTANTIATE_TEST_SUITE_P(PageWait, JANCommandWaits, ::testing::Values("fixed", "smart"));

TEST_P(JANCommandWaits, LooksUpEachProductAndSavesAll) {
  StepRun run;
  std::atomic<int> visits{0};
  HttpServer site([&](const HttpRequest& r) -> HttpResponse {
    if (r.path == "/") {
      if (++visits >= 3) {  // from the third visit on the site is down
        HttpResponse drop;
        drop.drop = true;
        return drop;
      }
      return JanForm();
    }
    if (r.path == "/result") return Html(ResultPage(r.query));
    return Text(404, "missing");
  });
  std::string host = site.url().substr(std::string("http://").size());
  run.Config("jan_lookup_url: " + site.url() + "/\npage_wait: " + GetParam() + "\n");
  run.Products({"B0JAN00001", "B0JAN00002", "B0JAN00003"});

  CliResult r = run.Run("jan");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(AfterBanner(r.out),
            "Looking up JAN codes for 3 products...\n"
            "[1/3] B0JAN00001 ... 4901234567894\n"
            "[2/3] B0JAN00002 ... not found\n"
            "[3/3] B0JAN00003 ... ERROR: B0JAN00003: navigating to " + host + ": net::ERR_EMPTY_RESPONSE\n"
            "\nDone! Found: 1, Not found: 1\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(run.Intermediate("jan"), nlohmann::ordered_json::parse(R"([
    {"asin": "B0JAN00001", "jan_code": "4901234567894"},
    {"asin": "B0JAN00002", "jan_code": ""},
    {"asin": "B0JAN00003", "jan_code": ""}])"));
  // The typed ASIN replaced the field's old text.
  int searches = 0;
  for (const auto& req : site.requests()) {
    if (req.path != "/result") continue;
    EXPECT_TRUE(req.query == "asin=B0JAN00001" || req.query == "asin=B0JAN00002") << req.query;
    ++searches;
  }
  EXPECT_EQ(searches, 2);
}

// Regression: a result page that alerted, or whose script never ended, held the step forever.
TEST(JANCommand, ResultPagesThatAlertOrNeverAnswer) {
  StepRun run;
  HttpServer site([&](const HttpRequest& r) -> HttpResponse {
    if (r.path == "/") {
      return JanForm();
    }
    if (r.path != "/result") return Text(404, "missing");
    const std::string table = kTeaTable;
    if (util::Contains(r.query, "B0ALERTS01")) return Html("<script>alert('1 result found')</script>" + table);
    if (util::Contains(r.query, "B0LOOPS001")) return Html(table + "<script>for (;;) {}</script>");
    return Html(table);
  });
  run.Config("jan_lookup_url: " + site.url() + "/\n");
  run.Products({"B0ALERTS01", "B0LOOPS001", "B0PLAIN001"});
  CliResult r = run.Run("jan");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(AfterBanner(r.out),
            "Looking up JAN codes for 3 products...\n"
            "[1/3] B0ALERTS01 ... 4901234567894\n"
            "[2/3] B0LOOPS001 ... ERROR: B0LOOPS001: page did not answer within 15 s\n"
            "[3/3] B0PLAIN001 ... 4901234567894\n"
            "\nDone! Found: 2, Not found: 0\n");
  EXPECT_EQ(run.Intermediate("jan"), nlohmann::ordered_json::parse(R"([
    {"asin": "B0ALERTS01", "jan_code": "4901234567894"},
    {"asin": "B0LOOPS001", "jan_code": ""},
    {"asin": "B0PLAIN001", "jan_code": "4901234567894"}])"));
}

// Under page_wait smart a result table that a script adds late is still read; a page that
// never shows one is read after the fixed time, as "not found".
TEST(JANLookupSmartWait, LateTableIsReadAndMissingTableWaitedOut) {
  StepRun run;
  HttpServer site([&](const HttpRequest& r) -> HttpResponse {
    if (r.path == "/") {
      return JanForm();
    }
    if (r.path != "/result") return Text(404, "missing");
    if (util::Contains(r.query, "B0NONE0001")) return Html("<p>No results</p>");
    return Html(std::string("<div id=\"out\"></div><script>setTimeout(() => { document.getElementById('out').innerHTML = '") +
                kTeaTable + "'; }, 500);</script>");
  });
  run.Config("jan_lookup_url: " + site.url() + "/\npage_wait: smart\n");
  run.Products({"B0LATE0001", "B0NONE0001"});
  CliResult r = run.Run("jan");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(AfterBanner(r.out),
            "Looking up JAN codes for 2 products...\n"
            "[1/2] B0LATE0001 ... 4901234567894\n"
            "[2/2] B0NONE0001 ... not found\n"
            "\nDone! Found: 1, Not found: 1\n");
}

TEST(JANCommand, SiteAddressIsRequired) {
  StepRun run;
  run.Config("");
  run.Products({"B0JAN00001"});
  CliResult r = run.Run("jan");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(util::StartsWith(r.err, "Error: jan_lookup_url is not set in the configuration\n")) << r.err;
}

}  // namespace
}  // namespace marbek::testing
