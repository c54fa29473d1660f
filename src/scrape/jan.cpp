// JAN code lookup on the ASIN-to-JAN site.

#include <fmt/format.h>

#include "scrape/scrape.h"
#include "util/error.h"
#include "util/text.h"

namespace marbek::scrape {

namespace {

constexpr auto kNavigationLimit = std::chrono::seconds(15);
constexpr auto kFormLimit = std::chrono::seconds(10);
constexpr auto kSettleTime = std::chrono::seconds(2);
constexpr auto kResultTime = std::chrono::seconds(3);

// The host part of an address ("https://host:8443/x" → "host:8443").
std::string HostOf(const std::string& url) {
  size_t start = url.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  size_t end = url.find_first_of("/?#", start);
  return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The result rows' text, or empty while there is none or the page cannot say.
std::string ResultRows(browser::Page& page, const browser::Deadline& deadline) {
  try {
    browser::Json rows = page.Evaluate(Script("jan_rows.js"), deadline);
    return rows.is_string() ? rows.get<std::string>() : "";
  } catch (const std::exception&) {
    return "";
  }
}

}  // namespace

std::string LookupJANCode(browser::BrowserPool& pool, const std::string& asin, const config::Config& cfg,
                          util::Clock& clock) {
  const std::string& site_url = cfg.JANLookupURL;
  browser::TabLease page = pool.Tab();
  try {
    page->Navigate(site_url, browser::Deadline::In(kNavigationLimit));
  } catch (const std::exception& e) {
    throw Error(fmt::format("navigating to {}: {}", HostOf(site_url), e.what()));
  }
  std::string field_ready = FormReadyScript("#MainContent_TextBox1");
  Settle(*page, cfg, clock, kSettleTime, [&](const browser::Deadline& d) { return PageSays(*page, field_ready, d); });
  browser::Deadline form = browser::Deadline::In(kFormLimit);
  page->WaitForSelector("#MainContent_TextBox1", form);
  page->SelectAll("#MainContent_TextBox1", form);
  page->InsertText("#MainContent_TextBox1", asin, form);
  // Rows that were there before the click are not the answer.
  std::string before = cfg.PageWaitMode == config::PageWait::kSmart ? ResultRows(*page, browser::Deadline::In(kFormLimit)) : "";
  // The button sits on the same form as the field; a page without it must not hang the step.
  page->Click("#MainContent_Button1", browser::Deadline::In(kFormLimit));
  Settle(*page, cfg, clock, kResultTime, [&](const browser::Deadline& d) {
    std::string rows = ResultRows(*page, d);
    return !rows.empty() && rows != before;
  });
  browser::Json code;
  try {
    code = page->Evaluate(Script("jan_code.js"));
  } catch (const std::exception& e) {
    if (page->GivenUp()) throw;
    throw Wrap("extracting JAN", e);
  }
  return code.is_string() ? std::string(util::TrimSpace(code.get<std::string>())) : "";
}

}  // namespace marbek::scrape
