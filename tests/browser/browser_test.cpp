// Linux only: drives Debian's Chromium.
#include "browser/browser.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "browser/chromium_support.h"
#include "browser/platform.h"
#include "config/config.h"
#include "support/cli_runner.h"
#include "support/error_text.h"
#include "support/http_server.h"
#include "util/error.h"
#include "util/files.h"
#include "util/text.h"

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

// Every kind of dialog, while loading, later, and on leaving.
constexpr const char* kDialogPage = R"HTML(<!doctype html><html><body>
<button id="go">Go</button><div id="out">loading</div>
<script>
  alert('Welcome!');
  window.answer = confirm('Continue?');
  window.named = prompt('Your name?', 'someone');
  window.onbeforeunload = (e) => { e.preventDefault(); e.returnValue = 'Leave?'; return 'Leave?'; };
  setTimeout(() => { alert('Still here?'); document.getElementById('out').textContent = 'read me'; }, 200);
</script></body></html>)HTML";

// Five windows opened in as many ways, one of them without an opener.
constexpr const char* kPopupPage = R"HTML(<!doctype html><html><body>
<a id="link" href="/popup?link" target="_blank">more</a>
<form id="form" action="/popup" target="_blank"><input name="form" value="1"></form>
<script>
  window.open('/popup?1');
  window.open('/popup?2', 'named');
  window.open('/popup?3', '_blank', 'noopener');
  document.getElementById('link').click();
  document.getElementById('form').submit();
  window.opened = 5;
</script></body></html>)HTML";

HttpServer::Handler Routes() {
  return [](const HttpRequest& r) -> HttpResponse {
    if (r.path == "/form") return testing::Html(kFormPage);
    if (r.path == "/dialogs") return testing::Html(kDialogPage);
    if (r.path == "/popups") return testing::Html(kPopupPage);
    if (r.path == "/popup") return testing::Html("<title>popup</title><script>alert('popup!')</script>");
    if (r.path == "/busy") return testing::Html("<p id=\"x\">x</p><input id=\"in\">");
    if (r.path == "/nobody") {
      // XHTML is parsed as XML: no body is ever made up, so nothing we wait for can appear, however
      // early we ask (a script removing the body raced with our first question).
      return testing::Text(200, "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>n</title></head></html>",
                           "application/xhtml+xml");
    }
    if (r.path == "/lang") {
      auto it = r.headers.find("accept-language");
      return testing::Html("<title>" + (it == r.headers.end() ? std::string() : it->second) + "</title>");
    }
    if (r.path == "/cookie") {
      HttpResponse resp = testing::Html("<title>cookie</title>");
      if (!r.query.empty()) resp.headers.emplace_back("Set-Cookie", r.query + "; Path=/");
      return resp;
    }
    if (r.path == "/heavy") {
      // {{OTHER}} is this server under another host name: another site.
      std::string other = "http://localhost:" + r.headers.at("host").substr(r.headers.at("host").rfind(':') + 1);
      return testing::Html(util::ReplaceAll(R"(<!doctype html><html><head>
<style>@font-face { font-family: F; src: url("/font.woff2"); } body { font-family: F; background: url(/bg.png); }</style>
<script src="{{OTHER}}/other.js"></script><script src="/own.js"></script></head>
<body><p>text in the font</p><img id="photo" src="/photo.jpg" data-old-hires="/photo-large.jpg">
<video src="/clip.mp4" autoplay muted></video><iframe src="{{OTHER}}/frame"></iframe></body></html>)",
                                            "{{OTHER}}", other));
    }
    if (r.path == "/own.js") return testing::Text(200, "window.own = 'ran';", "text/javascript");
    if (r.path == "/other.js") return testing::Text(200, "window.other = 'ran';", "text/javascript");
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
  std::string Profiles() const { return util::JoinPath(tmp_.path(), ProfilesFolderName()); }
  // The browser's tabs, once they are `want` or after twenty seconds: a closing tab may take a
  // moment to leave the list.
  std::vector<std::string> OpenPagesOnceSettled(const std::vector<std::string>& want) {
    std::vector<std::string> open = browser_->PageURLs();
    for (int i = 0; i < 400 && open != want; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      open = browser_->PageURLs();
    }
    return open;
  }

  testing::TempDir tmp_;
  testing::BrowserTestEnv env_{tmp_.path()};
  HttpServer server_{Routes()};
  std::unique_ptr<Browser> browser_;
};

TEST(BrowserLaunch, NoSandboxOnlyForExactlyOne) {
  struct Case {
    const char* value;  // nullptr: unset
    bool want;
  } cases[] = {{"1", true},   {nullptr, false}, {"true", false}, {"0", false},
               {" 1", false}, {"1 ", false},    {"yes", false}};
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
  EXPECT_EQ(testing::ErrorText([&] { page->Evaluate("() => { throw new Error('boom'); }"); }).rfind("Error: boom", 0),
            0u);
  EXPECT_EQ(testing::ErrorText([&] {
              page->Evaluate("() => Promise.reject(new TypeError('late boom'))");
            }).rfind("TypeError: late boom", 0),
            0u);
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
  pool->Tab()->Navigate(server_.url() + "/form");
  ASSERT_EQ(testing::KillBrowsersUnder(tmp_.path()), 1);
  {
    TabLease page = pool->Tab();
    page->Navigate(server_.url() + "/form");
    EXPECT_EQ(page->Text("#out"), "idle");
  }
  pool->Close();
  EXPECT_EQ(testing::CountEntries(Profiles()), 0);
}

// Regression: an alert, confirm or prompt stopped the page, and every operation on it, for good.
TEST_F(BrowserTest, DialogsAreDismissedAsTheyOpen) {
  auto page = browser_->NewPage();
  page->Navigate(server_.url() + "/dialogs");
  Deadline d = Deadline::In(std::chrono::seconds(10));
  page->WaitForSelector("#out", d);
  // Dismissed: the confirm answered "cancel" and the prompt nothing.
  EXPECT_EQ(page->Evaluate("() => [String(window.answer), String(window.named)]", d), Json({"false", "null"}));
  EXPECT_EQ(page->Evaluate("() => { alert('during our script'); return confirm('sure?'); }", d), false);
  for (int i = 0; i < 100 && page->Text("#out", d) != "read me"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(page->Text("#out", d), "read me");
  // "Leave this page?" is dismissed when the page itself leaves: the tab stays on the page, and
  // the page can still be read. When we navigate the tab to the next product, we leave.
  page->Click("#go", d);  // a page may only ask once the user has acted on it
  page->Evaluate("() => { location.href = '/form'; }", d);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(page->Text("#out", d), "read me");
  page->Navigate(server_.url() + "/form", d);
  EXPECT_EQ(page->Text("#out", d), "idle");
}

// Sets the page's main thread looping forever right after this evaluation, whose answer may never
// come: from then on no script of ours runs in the page.
void StartEndlessLoop(Page& page) {
  try {
    page.Evaluate("() => { queueMicrotask(() => { for (;;) {} }); }", Deadline::In(std::chrono::milliseconds(300)));
  } catch (const Error&) {
    // Expected when the loop began before the answer left the page.
  }
}

// Regression: a page's endless script (or a page without what we wait for) held the step forever.
TEST_F(BrowserTest, AnUnansweringPageIsGivenUp) {
  browser_ = Browser::Launch({FindChromium(config::DefaultConfig()), true, std::chrono::seconds(1)});
  struct Case {
    const char* path;
    std::function<void(Page&)> op;
  } cases[] = {
      {"/busy", [](Page& p) { p.Evaluate("() => 1"); }},
      {"/busy", [](Page& p) { p.Text("#x"); }},
      {"/busy", [](Page& p) { p.Click("#x"); }},
      {"/busy", [](Page& p) { p.InsertText("#in", "x"); }},
      {"/nobody", [](Page& p) { p.Text("body"); }},
      {"/nobody", [](Page& p) { p.WaitForSelector("#x"); }},
      {"/hang", [](Page&) {}},  // the navigation itself never answers
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto page = browser_->NewPage();
    std::string err = testing::ErrorText([&] {
      page->Navigate(server_.url() + c.path);
      if (c.path == std::string("/busy")) StartEndlessLoop(*page);
      c.op(*page);
    });
    EXPECT_EQ(err, "page did not answer within 1 s");
    EXPECT_TRUE(page->GivenUp());
    // Nothing more is asked of it: the next operation fails at once, and the tab is gone.
    EXPECT_EQ(testing::ErrorText([&] { page->Evaluate("() => 1", Deadline::In(std::chrono::seconds(10))); }),
              "page did not answer within 1 s");
    EXPECT_EQ(OpenPagesOnceSettled({}), std::vector<std::string>{});
  }
  auto page = browser_->NewPage();
  page->Navigate(server_.url() + "/form");
  EXPECT_EQ(page->Text("#out"), "idle");
}

// Under page_wait: smart one tab serves product after product; a product that failed, or a
// page that stopped answering, leaves it behind, and the next product gets a fresh one, as
// does the product after kProductsPerTab. Under
// the fixed waits every product has a tab of its own. A tab's session storage lives as long as
// the tab: it counts the visits.
TEST_F(BrowserTest, PoolSharesItsTabUnderSmartWaitsUntilAProductFails) {
  browser_->Close();
  for (auto mode : {config::PageWait::kFixed, config::PageWait::kSmart}) {
    const bool shared = mode == config::PageWait::kSmart;
    SCOPED_TRACE(shared ? "smart" : "fixed");
    config::Config cfg = config::DefaultConfig();
    cfg.PageWaitMode = mode;
    auto pool = NewBrowserPool(cfg);
    auto visit = [&](const std::string& path) {
      TabLease page = pool->Tab();
      page->Navigate(server_.url() + path);
      if (path == "/form") {
        EXPECT_EQ(page->Text("#out"), "idle");
      }
      if (path == "/dialogs") page->Click("#go");  // from now on it asks "leave this page?"
      return page->Evaluate("() => sessionStorage.visits = String(Number(sessionStorage.visits || 0) + 1)");
    };
    EXPECT_EQ(visit("/form"), "1");
    EXPECT_EQ(visit("/dialogs"), shared ? "2" : "1");
    EXPECT_EQ(visit("/form"), shared ? "3" : "1");
    EXPECT_EQ(testing::ErrorText([&] {
                TabLease page = pool->Tab();
                throw Error("the product failed");
              }),
              "the product failed");
    EXPECT_EQ(visit("/form"), "1");
    {
      TabLease page = pool->Tab();
      page->Navigate(server_.url() + "/busy");
      StartEndlessLoop(*page);
    }
    EXPECT_EQ(visit("/form"), "1");
    EXPECT_EQ(visit("/form"), shared ? "2" : "1");
    if (shared) {
      // A tab serves so many products, then a fresh one takes over.
      for (int i = 3; i <= BrowserPool::kProductsPerTab; ++i) EXPECT_EQ(visit("/form"), std::to_string(i));
      EXPECT_EQ(visit("/form"), "1");
    }
    pool->Close();
  }
  EXPECT_EQ(testing::CountEntries(Profiles()), 0);
}

// A tab never fetches a page's photos, fonts or media; one reading its own site only fetches
// nothing from another site either, while the page's own scripts still run.
TEST_F(BrowserTest, TabsLoadOnlyWhatReadingNeeds) {
  struct Case {
    bool own_site_only;
    std::string other;                // what the other site's script left
    std::set<std::string> requested;  // by the browser, beyond /heavy
  } cases[] = {{true, "", {"/own.js"}}, {false, "ran", {"/own.js", "/other.js", "/frame"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.own_site_only ? "own site only" : "any site");
    const size_t before = server_.requests().size();
    auto page = browser_->NewPage({"", c.own_site_only});
    page->Navigate(server_.url() + "/heavy");
    Json read = page->Evaluate(R"(() => new Promise((done) => {
      const tell = () => done([window.own || '', window.other || '', document.querySelector('#photo').getAttribute('data-old-hires')]);
      if (document.readyState === 'complete') tell(); else window.addEventListener('load', tell);
    }))");
    EXPECT_EQ(read, Json::array({"ran", c.other, "/photo-large.jpg"}));
    std::set<std::string> requested;
    std::vector<HttpRequest> all = server_.requests();
    for (size_t i = before; i < all.size(); ++i) {
      if (all[i].path != "/heavy" && all[i].path != "/favicon.ico") requested.insert(all[i].path);
    }
    EXPECT_EQ(requested, c.requested);
  }
}

// With parallel_sites the site steps share one browser, each pool in a context of its own: a
// cookie that one pool's pages set is never sent by another's.
TEST_F(BrowserTest, PoolsSharingABrowserKeepTheirCookiesApart) {
  browser_->Close();
  auto shared = NewSharedBrowser(config::DefaultConfig());
  std::vector<std::unique_ptr<BrowserPool>> pools;
  for (int i = 0; i < 3; ++i) pools.push_back(NewBrowserPool(config::DefaultConfig(), shared));
  for (int i = 0; i < 3; ++i) {
    TabLease page = pools[i]->Tab();
    page->Navigate(server_.url() + "/cookie?site=" + std::to_string(i));
  }
  for (int i = 0; i < 3; ++i) {
    TabLease page = pools[i]->Tab();
    page->Navigate(server_.url() + "/cookie");
    EXPECT_EQ(page->Evaluate("() => document.cookie"), "site=" + std::to_string(i));
  }
  EXPECT_EQ(testing::BrowsersUnder(tmp_.path()).size(), 1u);
  pools.clear();
  shared->Close();
  EXPECT_EQ(testing::CountEntries(Profiles()), 0);
}

// Regression: windows opened by a page stayed open after its product, running their scripts.
TEST_F(BrowserTest, WindowsPagesOpenAreClosedAsTheyAppear) {
  auto page = browser_->NewPage();
  page->Navigate(server_.url() + "/popups");
  Deadline d = Deadline::In(std::chrono::seconds(10));
  page->WaitForSelector("#form", d);
  EXPECT_EQ(page->Evaluate("() => window.opened", d), 5);
  EXPECT_EQ(OpenPagesOnceSettled({server_.url() + "/popups"}), std::vector<std::string>{server_.url() + "/popups"});
  EXPECT_EQ(page->Evaluate("() => document.title + 'still readable'", d), "still readable");
}

TEST_F(BrowserTest, StaleProfilesAreRemovedAndLiveOnesKept) {
  namespace fs = std::filesystem;
  const std::string live = testing::OnlySubdir(Profiles());
  ASSERT_FALSE(live.empty());
  auto folder = [&](const std::string& name) { return util::JoinPath(Profiles(), name); };
  tmp_.Write(ProfilesFolderName() + "/dead0001/marbek.lock", "4194304\n");  // its run was killed
  tmp_.Write(ProfilesFolderName() + "/dead0001/Default/Preferences", "{}");
  tmp_.Write(ProfilesFolderName() + "/old00001/Default/Preferences", "{}");  // no lock file, two days old
  fs::last_write_time(folder("old00001"), fs::file_time_type::clock::now() - std::chrono::hours(48));
  tmp_.Write(ProfilesFolderName() + "/new00001/Default/Preferences", "{}");  // no lock file yet, fresh
  // Not named like our profile folders: never touched.
  tmp_.Write(ProfilesFolderName() + "/ABCDEFGH/marbek.lock", "1\n");
  tmp_.Write(ProfilesFolderName() + "/keep-me-please/marbek.lock", "1\n");
  tmp_.Write(ProfilesFolderName() + "/notes.txt", "mine");
  tmp_.Write("elsewhere/marbek.lock", "1\n");
  fs::create_directory_symlink(tmp_.Path("elsewhere"), folder("link0001"));

  RemoveStaleProfiles();
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(Profiles())) left.insert(e.path().filename().string());
  std::set<std::string> want = {
      fs::path(live).filename().string(), "new00001", "ABCDEFGH", "keep-me-please", "notes.txt", "link0001"};
  EXPECT_EQ(left, want);
  EXPECT_TRUE(util::Exists(tmp_.Path("elsewhere/marbek.lock")));
  auto page = browser_->NewPage();  // the live browser did not notice
  page->Navigate(server_.url() + "/form");
  EXPECT_EQ(page->Text("#out"), "idle");
}

// Regression: the R2 credentials loaded from .env were readable in the browser's environment.
TEST(BrowserLaunch, TheBrowserGetsNoSecrets) {
  testing::TempDir tmp;
  testing::BrowserTestEnv env(tmp.path());
  setenv("R2_SECRET_ACCESS_KEY", "very-secret-value", 1);
  setenv("R2_ENDPOINT", "http://127.0.0.1:9", 1);
  setenv("MARBEK_TEST_MARKER", "passed on", 1);
  auto browser = Browser::Launch({FindChromium(config::DefaultConfig()), true});
  unsetenv("R2_SECRET_ACCESS_KEY");
  unsetenv("R2_ENDPOINT");
  unsetenv("MARBEK_TEST_MARKER");
  std::vector<int> pids = testing::BrowsersUnder(tmp.path());
  ASSERT_EQ(pids.size(), 1u);
  std::vector<std::string> seen = testing::EnvironmentOf(pids[0]);
  EXPECT_NE(std::find(seen.begin(), seen.end(), "MARBEK_TEST_MARKER=passed on"), seen.end());
  for (const auto& entry : seen) {
    EXPECT_FALSE(util::StartsWith(entry, "R2_")) << entry;
    EXPECT_FALSE(util::Contains(entry, "very-secret-value")) << entry;
  }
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
  EXPECT_EQ(err,
            "no browser found: install Chromium (apt-get install chromium) or Google Chrome, or set chromium_path in "
            "config.yaml to the browser. Tried: CHROMIUM_PATH and chromium_path are not set; no cached build in " +
                tmp.path() +
                "/marbek/chromium-1181205; none of chromium, chromium-browser, google-chrome is on the PATH; "
                "the snapshot https://storage.googleapis.com/chromium-browser-snapshots/Linux_x64/1181205/"
                "chrome-linux.zip: no checksum is pinned for it (MARBEK_CHROMIUM_SNAPSHOT_SHA256 is unset), so "
                "it was not downloaded");
}

}  // namespace
}  // namespace marbek::browser
