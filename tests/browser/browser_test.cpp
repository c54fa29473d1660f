#include "browser/browser.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "browser/chromium_support.h"
#include "config/config.h"
#include "support/cli_runner.h"
#include "support/http_server.h"
#include "util/error.h"
#include "util/files.h"
#include "support/error_text.h"

namespace marbek::browser {
namespace {

using testing::HttpRequest;
using testing::HttpResponse;
using testing::HttpServer;

constexpr const char* kFormPage = R"HTML(<!doctype html><html><body>
<input id="name" value="old text" placeholder="type here">
<input id="empty" placeholder="nothing yet">
<input id="locked" disabled value="locked">
<button id="go" disabled onclick="document.getElementById('out').textContent = 'clicked ' + (++window.clicks)">Go</button>
<div id="out">idle</div>
<div id="log"></div>
<script>
  window.clicks = 0;
  const log = document.getElementById('log');
  const name = document.getElementById('name');
  name.addEventListener('input', () => { log.textContent += 'i'; });
  name.addEventListener('change', () => { log.textContent += 'c'; });
  document.body.addEventListener('input', () => { log.textContent += 'b'; });
  setTimeout(() => { document.getElementById('go').disabled = false; }, 300);
  setTimeout(() => { const d = document.createElement('p'); d.id = 'late'; d.textContent = 'late one';
                     document.body.appendChild(d); }, 400);
</script></body></html>)HTML";

HttpServer::Handler Routes() {
  return [](const HttpRequest& r) -> HttpResponse {
    if (r.path == "/form") return testing::Html(kFormPage);
    if (r.path == "/lang") {
      auto it = r.headers.find("accept-language");
      return testing::Html("<title>" + (it == r.headers.end() ? std::string() : it->second) + "</title>");
    }
    if (r.path == "/hang") {
      HttpResponse resp;
      resp.hang = true;
      return resp;
    }
    return testing::Text(404, "missing");
  };
}

class BrowserTest : public ::testing::Test {
 protected:
  void SetUp() override { browser_ = Browser::Launch({FindChromium(config::DefaultConfig()), true}); }
  std::string Profiles() const { return util::JoinPath(tmp_.path(), "marbek-chromium"); }

  testing::TempDir tmp_;
  testing::BrowserTestEnv env_{tmp_.path()};
  HttpServer server_{Routes()};
  std::unique_ptr<Browser> browser_;
};

TEST(BrowserLaunch, NoSandboxOnlyForExactlyOne) {
  struct Case {
    const char* value;  // nullptr: unset
    bool want;
  } cases[] = {{"1", true}, {nullptr, false}, {"true", false}, {"0", false}, {" 1", false}, {"1 ", false}, {"yes", false}};
  for (const auto& c : cases) {
    if (c.value) {
      setenv("CHROMIUM_NO_SANDBOX", c.value, 1);
    } else {
      unsetenv("CHROMIUM_NO_SANDBOX");
    }
    EXPECT_EQ(NoSandboxRequested(), c.want) << (c.value ? c.value : "(unset)");
    auto args = LaunchArguments({"chromium", NoSandboxRequested()}, "/tmp/p");
    EXPECT_EQ(std::count(args.begin(), args.end(), "--no-sandbox"), c.want ? 1 : 0);
  }
  unsetenv("CHROMIUM_NO_SANDBOX");
}

TEST_F(BrowserTest, EvaluateGivesValuesAwaitsPromisesAndReportsThrows) {
  auto page = browser_->NewPage();
  page->Navigate(server_.url() + "/form");
  page->WaitForSelector("#out");  // the navigation answers before the new document is there
  EXPECT_EQ(page->Evaluate("() => document.getElementById('out').textContent"), "idle");
  EXPECT_EQ(page->Evaluate("() => new Promise(r => setTimeout(() => r(['a', 'b']), 50))"), Json({"a", "b"}));
  EXPECT_EQ(page->Evaluate("() => 1 > 0"), true);
  EXPECT_TRUE(page->Evaluate("() => undefined").is_null());
  EXPECT_EQ(testing::ErrorText([&] { page->Evaluate("() => { throw new Error('boom'); }"); }).rfind("Error: boom", 0), 0u);
  EXPECT_EQ(testing::ErrorText([&] { page->Evaluate("() => Promise.reject(new TypeError('late boom'))"); }).rfind("TypeError: late boom", 0), 0u);
}

TEST_F(BrowserTest, TabsPresentTheDesktopIdentity) {
  auto page = browser_->NewPage();
  page->Navigate(server_.url() + "/lang");
  page->WaitForSelector("title");
  Json seen = page->Evaluate(
      "() => [navigator.userAgent, document.title, String(innerWidth), String(innerHeight), String(devicePixelRatio),"
      " screen.orientation.type, String(screen.orientation.angle), String(navigator.maxTouchPoints),"
      " String(navigator.webdriver)]");
  EXPECT_EQ(seen, Json({kUserAgent, "en", "1280", "800", "1", "landscape-primary", "90", "0", "true"}));
}

TEST_F(BrowserTest, FormOperationsActAsAUser) {
  auto page = browser_->NewPage();
  page->Navigate(server_.url() + "/form");
  Deadline d = Deadline::In(std::chrono::seconds(10));
  page->SelectAll("#name", d);
  page->InsertText("#name", "B0ABCDEF12", d);
  EXPECT_EQ(page->Text("#name"), "B0ABCDEF12");  // typing replaced the selection
  // Typing raises input events of its own; then our bubbling input and change follow.
  std::string log = page->Text("#log");
  EXPECT_EQ(log.substr(log.size() - 3), "ibc");
  page->Click("#go", d);  // enabled only after 300 ms: the click waits for it
  EXPECT_EQ(page->Text("#out"), "clicked 1");
  EXPECT_EQ(page->Text("#empty"), "nothing yet");
  page->WaitForSelector("#late", d);
  EXPECT_EQ(page->Text("#late"), "late one");
}

TEST_F(BrowserTest, DeadlinesAndNavigationErrors) {
  auto page = browser_->NewPage();
  Deadline short_view = Deadline::In(std::chrono::milliseconds(800));
  Error::Kind kind = Error::Kind::kGeneric;
  try {
    page->Navigate(server_.url() + "/hang", short_view);
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "deadline exceeded");
    kind = e.kind();
  }
  EXPECT_EQ(kind, Error::Kind::kTimeout);
  // The view's deadline has passed: every later operation through it fails at once.
  EXPECT_EQ(testing::ErrorText([&] { page->Evaluate("() => 1", short_view); }), "deadline exceeded");

  page->Navigate(server_.url() + "/form");
  EXPECT_EQ(testing::ErrorText([&] { page->InsertText("#locked", "x", Deadline::In(std::chrono::milliseconds(300))); }),
            "deadline exceeded");
  EXPECT_EQ(testing::ErrorText([&] { page->WaitForSelector("#never", Deadline::In(std::chrono::milliseconds(300))); }),
            "deadline exceeded");

  std::string dead_url;
  {
    HttpServer gone(Routes());
    dead_url = gone.url() + "/form";
  }  // its port now refuses connections
  EXPECT_EQ(testing::ErrorText([&] { page->Navigate(dead_url); }), "net::ERR_CONNECTION_REFUSED");
}

TEST_F(BrowserTest, AKilledBrowserIsAnErrorAndItsProfileIsRemoved) {
  auto page = browser_->NewPage();
  page->Navigate(server_.url() + "/form");
  EXPECT_EQ(testing::CountEntries(Profiles()), 1);
  ASSERT_EQ(testing::KillBrowsersUnder(tmp_.path()), 1);
  EXPECT_EQ(testing::ErrorText([&] { page->Evaluate("() => 1"); }), "browser exited unexpectedly (killed by signal 9)");
  EXPECT_FALSE(browser_->Alive());
  page.reset();  // closing a tab of a dead browser is quiet
  browser_->Close();
  EXPECT_EQ(testing::CountEntries(Profiles()), 0);
}

TEST_F(BrowserTest, PoolStartsAFreshBrowserAfterACrash) {
  browser_->Close();
  auto pool = NewBrowserPool(config::DefaultConfig());
  pool->NewPage()->Navigate(server_.url() + "/form");
  ASSERT_EQ(testing::KillBrowsersUnder(tmp_.path()), 1);
  auto page = pool->NewPage();
  page->Navigate(server_.url() + "/form");
  EXPECT_EQ(page->Text("#out"), "idle");
  page.reset();
  pool->Close();
  EXPECT_EQ(testing::CountEntries(Profiles()), 0);
}

TEST(BrowserDiscovery, ConfiguredPathWinsAndFailureNamesWhatWasTried) {
  testing::TempDir tmp;
  config::Config cfg = config::DefaultConfig();
  cfg.ChromiumPath = "/opt/browser/chrome";
  unsetenv("CHROMIUM_PATH");
  EXPECT_EQ(FindChromium(cfg), "/opt/browser/chrome");
  setenv("CHROMIUM_PATH", "/env/chrome", 1);
  EXPECT_EQ(FindChromium(cfg), "/env/chrome");
  unsetenv("CHROMIUM_PATH");

  cfg.ChromiumPath.clear();
  std::string old_path = std::getenv("PATH");
  setenv("PATH", tmp.path().c_str(), 1);
  setenv("XDG_CACHE_HOME", tmp.path().c_str(), 1);
  std::string err = testing::ErrorText([&] { FindChromium(cfg); });
  setenv("PATH", old_path.c_str(), 1);
  unsetenv("XDG_CACHE_HOME");
  EXPECT_EQ(err, "no usable Chromium found: CHROMIUM_PATH and chromium_path are not set; no cached build in " +
                     tmp.path() +
                     "/marbek/chromium-1181205; none of chromium, chromium-browser, google-chrome is on the PATH; "
                     "the snapshot https://storage.googleapis.com/chromium-browser-snapshots/Linux_x64/1181205/"
                     "chrome-linux.zip: no checksum is pinned for it (MARBEK_CHROMIUM_SNAPSHOT_SHA256 is unset), so "
                     "it was not downloaded");
}

}  // namespace
}  // namespace marbek::browser
