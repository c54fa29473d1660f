// Linux only: needs the in-process HTTP(S) fixture server.
#include "price/exchange.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>

#include "support/cli_runner.h"
#include "support/http_server.h"
#include "util/error.h"

namespace marbek::price {
namespace {

using testing::HttpRequest;
using testing::HttpResponse;
using testing::HttpServer;
using testing::TempDir;

// The members are deliberately out of alphabetical order, and "provider" is one the fetch does not
// keep. "result" has to be "success": an answer without it is refused, as the first case of
// FetchFailures shows.
constexpr const char* kAnswer =
    R"({"result":"success","provider":"x","base_code":"JPY","rates":{"VND":170,"SGD":0.009,"JPY":1}})";

// The [=] capture copies the string behind the body reference, so the handler stays valid after
// the temporary made from kAnswer is gone.
HttpServer::Handler Answer(int status, const std::string& body) {
  return [=](const HttpRequest&) { return testing::Text(status, body, "application/json"); };
}

// Only the time varies between these caches, so FetchedAt tells which file a result was loaded
// from.
std::string CacheText(const std::string& fetched_at) {
  return R"({"base_code": "JPY", "rates": {"SGD": 0.01}, "fetched_at": ")" + fetched_at + "\"}";
}

// A rate is units of the currency per 1 JPY, so ToJPY is its reciprocal: VND at 170 gives 170 one
// way and 1/170 the other. An unknown code, a zero and a negative rate give 0 in both directions.
TEST(ExchangeRates, ConversionFactors) {
  ExchangeRates r;
  r.Rates = {{"SGD", 0.009}, {"VND", 170}, {"ZERO", 0}, {"NEG", -0.5}};
  struct Case {
    const char* code;
    double to, from;
  } cases[] = {
      {"SGD", 0.009, 1 / 0.009}, {"VND", 170, 1.0 / 170}, {"XXX", 0, 0},
      {"ZERO", 0, 0},  // no division by zero
      {"NEG", 0, 0},   // a negative rate converts nothing
  };
  for (const auto& c : cases) {
    EXPECT_EQ(r.JPYTo(c.code), c.to) << c.code;
    EXPECT_EQ(r.ToJPY(c.code), c.from) << c.code;
  }
}

TEST(ExchangeRates, CacheFileForm) {
  ExchangeRates r;
  r.BaseCode = "JPY";
  // Insertion order differs from the expected text on purpose: the encoder writes the codes
  // sorted, and each number in a short form, such as 7.5e-8.
  r.Rates = {{"VND", 170}, {"SGD", 0.009}, {"JPY", 1}, {"XAU", 7.5e-8}};
  r.FetchedAt = "2024-05-01T10:00:00.5+09:00";
  const std::string want = R"({
  "base_code": "JPY",
  "rates": {
    "JPY": 1,
    "SGD": 0.009,
    "VND": 170,
    "XAU": 7.5e-8
  },
  "fetched_at": "2024-05-01T10:00:00.5+09:00"
})";
  EXPECT_EQ(EncodeRates(r), want);

  TempDir dir;
  std::string run = dir.Path("out/20240501100000");
  // The test creates no directories itself, so saving has to make both out/ and the run directory.
  SaveCachedRates(run, r);
  EXPECT_EQ(dir.Read("out/20240501100000/exchange_rates.json"), want);
  struct stat st{};
  // This must be fatal: after a failed stat the zeroed st would pass the mode check below.
  ASSERT_EQ(stat((run + "/exchange_rates.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0022, 0u);  // never group- or world-writable
  ExchangeRates back = LoadCachedRates(run);
  EXPECT_EQ(back.BaseCode, "JPY");
  // The doubles are compared exactly, so the written text must carry enough digits to read back
  // the same value.
  EXPECT_EQ(back.Rates, r.Rates);
  EXPECT_EQ(back.FetchedAt, r.FetchedAt);
}

TEST(ExchangeRates, CacheReadingErrors) {
  TempDir dir;
  std::string path = dir.Path("exchange_rates.json");
  struct Case {
    const char* text;  // nullptr: no file
    std::string want;
  } cases[] = {
      {nullptr, "reading cache: open " + path + ": no such file or directory"},
      {"{\"rates\": ", "parsing cache: parse error at line 1, column 11: syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal"},
      {R"({"rates": {"SGD": "0.01"}})", "parsing cache: json: cannot read string value into field \"rates.SGD\" of type number"},
      {R"({"fetched_at": "yesterday"})", "parsing cache: fetched_at yesterday is not an RFC 3339 time"},
  };
  // The cases share one path, so the missing-file case has to run first; each later one overwrites
  // the file. In the truncated case the text is 10 characters long, hence an error at column 11.
  for (const auto& c : cases) {
    if (c.text != nullptr) dir.Write("exchange_rates.json", c.text);
    try {
      LoadCachedRates(dir.path());
      ADD_FAILURE() << "no error for " << (c.text ? c.text : "missing file");
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), c.want);
    }
  }
  // Members that are absent stay empty.
  dir.Write("exchange_rates.json", "{}");
  // An absent fetched_at is accepted here although IsRFC3339 rejects an empty string, so the time
  // is only checked when the member is there.
  ExchangeRates empty = LoadCachedRates(dir.path());
  EXPECT_TRUE(empty.BaseCode.empty() && empty.Rates.empty() && empty.FetchedAt.empty());
}

TEST(ExchangeRates, RFC3339Times) {
  using std::chrono::nanoseconds;
  std::chrono::system_clock::time_point t{std::chrono::seconds(1714525200)};  // 2024-05-01T01:00:00Z
  struct Case {
    nanoseconds extra;
    // Seconds east of UTC. The offset moves the clock reading and may change the date: 01:00Z at
    // -19800 s is 19:30 on the day before. Trailing zeros of the fraction are dropped, so
    // 500000000 ns prints as .5 and 0 ns prints no fraction.
    long offset;
    const char* want;
  } cases[] = {
      {nanoseconds(0), 0, "2024-05-01T01:00:00Z"},
      {nanoseconds(500000000), 9 * 3600, "2024-05-01T10:00:00.5+09:00"},
      {nanoseconds(123456789), -(5 * 3600 + 30 * 60), "2024-04-30T19:30:00.123456789-05:30"},
  };
  for (const auto& c : cases) {
    // The explicit cast is needed where the system clock ticks more coarsely than a nanosecond;
    // the nine-digit case relies on a clock that keeps them all.
    std::string text = FormatRFC3339(t + std::chrono::duration_cast<std::chrono::system_clock::duration>(c.extra), c.offset);
    EXPECT_EQ(text, c.want);
    EXPECT_TRUE(IsRFC3339(text)) << text;
  }
  // In order: empty, no time, a space instead of T, a day February lacks, hour 24, no zone, and a
  // zone without its colon.
  for (const char* bad : {"", "2024-05-01", "2024-05-01 10:00:00Z", "2024-02-30T10:00:00Z", "2024-05-01T24:00:00Z",
                          "2024-05-01T10:00:00", "2024-05-01T10:00:00+0900"}) {
    EXPECT_FALSE(IsRFC3339(bad)) << bad;
  }
  // 2024 is a leap year, so 29 February exists, and leading zeros in the fraction are allowed.
  EXPECT_TRUE(IsRFC3339("2024-02-29T23:59:59.000000001Z"));
}

TEST(ExchangeRates, FetchReadsTheThreeMembers) {
  HttpServer server(Answer(200, kAnswer));
  // The base address ends in a slash here and has none in FetchFailures; both must lead to
  // /v6/latest/JPY without a doubled slash.
  ExchangeRates r = FetchExchangeRates(server.url() + "/");
  EXPECT_EQ(r.BaseCode, "JPY");
  EXPECT_EQ(r.Rates, (std::map<std::string, double>{{"JPY", 1}, {"SGD", 0.009}, {"VND", 170}}));
  // The answer carries no time, so the fetch stamps its own. Its value cannot be predicted, only
  // its form.
  EXPECT_TRUE(IsRFC3339(r.FetchedAt)) << r.FetchedAt;
  // Fatal because the next line indexes the list; it also shows that a success takes a single
  // request.
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].target, "/v6/latest/JPY");
}

// The two oversized bodies are 1052672 bytes against a limit of 1048576. With status 500 the
// status is reported, with 200 the size, so the status takes precedence over the limit.
TEST(ExchangeRates, FetchFailures) {
  HttpResponse dropped;
  dropped.drop = true;
  struct Case {
    HttpResponse response;
    std::string want;  // {url}: the server's address
  } cases[] = {
      {testing::Text(200, R"({"base_code":"JPY","rates":{"SGD":0.009}})"), "exchange rate API returned result: "},
      {testing::Text(200, R"({"result":"success","rates":{"SGD":"0.009"}})"),
       "decoding exchange rate response: json: cannot read string value into field \"rates.SGD\" of type number"},
      {testing::Text(200, R"(["success"])"), "decoding exchange rate response: json: cannot read array into a record"},
      {testing::Text(503, ""), "exchange rate API returned status 503"},
      // Regression: a 500 whose body passed 1 MiB was reported as the size limit, not the status.
      {testing::Text(500, std::string((1u << 20) + 4096, 'e')), "exchange rate API returned status 500"},
      {testing::Text(200, std::string((1u << 20) + 4096, ' ')),
       "fetching exchange rates: GET {url}/v6/latest/JPY: response body exceeds 1048576 bytes"},
      {dropped, "fetching exchange rates: GET {url}/v6/latest/JPY: Empty reply from server"},
  };
  for (const auto& c : cases) {
    // Capturing c by reference works because the server is destroyed at the end of the same
    // iteration.
    HttpServer server([&](const HttpRequest&) { return c.response; });
    std::string want = c.want;
    // The address is known only once the server runs, so the placeholder, 5 characters long, is
    // filled in here; texts without it stay as they are.
    if (size_t at = want.find("{url}"); at != std::string::npos) want.replace(at, 5, server.url());
    try {
      FetchExchangeRates(server.url());
      ADD_FAILURE() << "no error for " << want;
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), want);
    }
  }
}

TEST(ExchangeRates, FreshRatesAreCachedInTheRunDirectory) {
  HttpServer server(Answer(200, kAnswer));
  TempDir dir;
  std::ostringstream warn;
  ExchangeRates r = GetExchangeRates(dir.Path("out/20240501100000"), server.url(), warn);
  EXPECT_EQ(r.Rates.at("SGD"), 0.009);
  EXPECT_EQ(LoadCachedRates(dir.Path("out/20240501100000")).Rates, r.Rates);
  EXPECT_EQ(warn.str(), "");

  // A cache that cannot be written does not fail the fetch.
  std::string blocked = dir.Write("blocked", "a file where the run directory should be");
  // The path runs through a regular file, so the run directory cannot be made, yet the fetched
  // rates must still come back.
  EXPECT_EQ(GetExchangeRates(blocked + "/run", server.url(), warn).Rates, r.Rates);
}

TEST(ExchangeRates, FallbackSearchesTheRunDirectoryThenNewestSibling) {
  // The body is a valid success answer, so the status alone has to trigger the fallback.
  HttpServer server(Answer(500, kAnswer));
  const std::string api_error = "exchange rate API returned status 500";
  // The run directory is always 20240501000000. Its own cache wins even over a later sibling;
  // otherwise siblings are tried from the newest back, passing over those with no cache or an
  // unreadable one. If none loads, a sibling's parse error is reported in preference to the run's
  // own missing file.
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // below out/
    std::string want_dir;                                    // empty: the combined error
    std::string want_error;
  } cases[] = {
      {"own cache first",
       {{"20240501000000/exchange_rates.json", CacheText("2024-05-01T00:00:00Z")},
        {"20240601000000/exchange_rates.json", CacheText("2024-06-01T00:00:00Z")}},
       "20240501000000",
       ""},
      {"newest sibling that has one",
       {{"20240101000000/exchange_rates.json", CacheText("2024-01-01T00:00:00Z")},
        {"20240301000000/exchange_rates.json", CacheText("2024-03-01T00:00:00+09:00")},
        {"20240401000000/intermediate/prices.json", "[]"}},
       "20240301000000",
       ""},
      {"a broken newest cache gives way to an older one",
       {{"20240101000000/exchange_rates.json", CacheText("2024-01-01T00:00:00Z")},
        {"20240301000000/exchange_rates.json", "not json"}},
       "20240101000000",
       ""},
      {"no cache anywhere",
       {{"20240401000000/intermediate/prices.json", "[]"}},
       "",
       "failed to get exchange rates (API: " + api_error + ", cache: reading cache: open {out}/20240501000000/"
       "exchange_rates.json: no such file or directory)"},
      {"the newest sibling's fault is reported",
       {{"20240301000000/exchange_rates.json", "{\"fetched_at\": 5}"}},
       "",
       "failed to get exchange rates (API: " + api_error +
           ", cache: parsing cache: json: cannot read number value into field \"fetched_at\" of type string)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new directory for each case keeps one case's caches from serving as siblings in the next.
    TempDir dir;
    for (const auto& [rel, text] : c.files) dir.Write("out/" + rel, text);
    std::string out = dir.Path("out");
    std::ostringstream warn;
    try {
      ExchangeRates r = GetExchangeRates(out + "/20240501000000", server.url(), warn);
      ASSERT_FALSE(c.want_dir.empty()) << "no error";
      std::string path = out + "/" + c.want_dir + "/exchange_rates.json";
      // Times differ within a case, so equal FetchedAt values prove that the expected directory
      // was used.
      EXPECT_EQ(r.FetchedAt, LoadCachedRates(out + "/" + c.want_dir).FetchedAt);
      // The whole text is compared, which fixes the order: first why the API failed, then which
      // cache stood in and how old it is.
      EXPECT_EQ(warn.str(), "  warning: " + api_error + "\n  warning: using cached exchange rates from " + path +
                                " (fetched at " + r.FetchedAt + ")\n");
    } catch (const Error& e) {
      // An error in a case that expects a cache stops the test and shows the message, instead of
      // comparing it with an empty want_error.
      ASSERT_TRUE(c.want_dir.empty()) << e.what();
      std::string want = c.want_error;
      size_t at = want.find("{out}");
      if (at != std::string::npos) want.replace(at, 5, out);
      EXPECT_EQ(std::string(e.what()), want);
    }
  }
}

}  // namespace
}  // namespace marbek::price
