#pragma once
// Our DevTools protocol client. Chromium runs headless and speaks the protocol over
// --remote-debugging-pipe (NUL-terminated JSON on its descriptors 3 and 4), so the browser
// listens on no port that another local process could reach.
//
// The pages we read are not ours, so none of them may stop the tool or reach outside it: their
// dialogs are dismissed as they open, windows they open are closed as they appear, downloads
// are refused, every operation on a page has a time limit, and the browser starts without our
// secrets in its environment.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace marbek::config {
struct Config;
}

namespace marbek::browser {

using Json = nlohmann::json;

// One deadline shared by every operation made with it, counted from its creation. The
// default value never passes.
class Deadline {
 public:
  Deadline() = default;
  static Deadline In(std::chrono::milliseconds d) { return Deadline(std::chrono::steady_clock::now() + d); }
  bool Passed() const { return at_ && std::chrono::steady_clock::now() >= *at_; }
  const std::optional<std::chrono::steady_clock::time_point>& at() const { return at_; }

 private:
  explicit Deadline(std::chrono::steady_clock::time_point at) : at_(at) {}
  std::optional<std::chrono::steady_clock::time_point> at_;
};

// The text of the error that an operation past its deadline throws (kind kTimeout).
inline constexpr const char* kDeadlineExceeded = "deadline exceeded";

// How long an operation on a page may take when the caller gives it no deadline of its own: the
// page deadline of a product. Past it the page is given up (see Page).
inline constexpr std::chrono::seconds kPageAnswerLimit{15};

// The identity every tab presents: a desktop Chrome 114 on macOS preferring English.
inline constexpr const char* kUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/114.0.0.0 Safari/537.36";

struct LaunchOptions {
  std::string executable;
  bool no_sandbox = false;
  std::chrono::seconds page_limit = kPageAnswerLimit;
};

// The browser's command line after the executable.
std::vector<std::string> LaunchArguments(const LaunchOptions& options, const std::string& profile_dir);

// True when CHROMIUM_NO_SANDBOX is exactly "1".
bool NoSandboxRequested();

// Removes the profile folders that killed runs left in the temporary directory: those whose lock
// file no live process holds, and those without a lock file (an older version, or a start cut
// short) that are older than a day. Folders in use and anything not named like one of our
// profile folders are left alone.
void RemoveStaleProfiles();

class Connection;

// An answer the program gives a tab itself, in place of the network.
struct Served {
  int status = 404;
  std::string content_type = "text/plain";
  std::string body;
};
// Answers one request of a tab by its address. Called on the connection's reader thread: it
// must be quick and must not use the page.
using Server = std::function<Served(const std::string& url)>;

// One tab. Every operation throws marbek::Error; a vanished browser is an error, never a hang.
// An operation given a deadline fails with kDeadlineExceeded once it passes. One without takes
// at most the page's limit: past it the page's scripts are stopped, the tab is closed, and this
// and every later operation on the page fail with "page did not answer within N s" (kTimeout).
class Page {
 public:
  Page(std::shared_ptr<Connection> conn, std::string target_id, std::string session_id,
       std::chrono::seconds limit = kPageAnswerLimit);
  ~Page();  // closes the tab
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;

  // Stops any loading, navigates and returns once the new document has replaced the one the
  // tab showed (never reading a page left from before); a navigation error (unresolvable host,
  // refused connection) is thrown. A "leave this page?" the old page asks is accepted.
  void Navigate(const std::string& url, const Deadline& deadline = {});
  // Runs an arrow function without parameters in the current document, awaits a returned
  // promise and gives the result by value. Waits for the document's script context when a
  // navigation has just replaced it.
  Json Evaluate(const std::string& function, const Deadline& deadline = {});
  // Waits, polling, until an element matching the selector exists.
  void WaitForSelector(const std::string& selector, const Deadline& deadline = {});
  // Focuses the element and selects all of its text, so typing replaces it.
  void SelectAll(const std::string& selector, const Deadline& deadline = {});
  // Waits until the element is enabled and writable, inserts the text as typed input and
  // fires bubbling "input" and "change" events.
  void InsertText(const std::string& selector, const std::string& text, const Deadline& deadline = {});
  // Scrolls the element into view, moves the mouse over it, waits until it is enabled and
  // clicks once with the left button.
  void Click(const std::string& selector, const Deadline& deadline = {});
  // The element's rendered text (for input fields their value or placeholder).
  std::string Text(const std::string& selector, const Deadline& deadline = {});
  // The HTTP status of the document the last navigation loaded; 0 while not known.
  int Status() const;
  // True once the page has been given up for not answering.
  bool GivenUp() const { return !failure_.empty(); }
  // True while the tab is open and its page answers a script within a second: it may be
  // navigated for another product.
  bool Reusable();
  // From now on every request of the tab (its documents, images, scripts) is answered by
  // `server` and none reaches the network: for pages saved earlier and the built-in test page.
  void ServeFrom(Server server);
  // The document as it stands after its scripts ran.
  std::string Html(const Deadline& deadline = {});
  // A PNG of what the first screen shows.
  std::string Screenshot(const Deadline& deadline = {});
  // Closes the tab; errors are ignored.
  void Close();

 private:
  template <typename Op>
  auto Bounded(const Deadline& deadline, Op op) -> decltype(op(deadline));
  void GiveUp();
  Json Call(const std::string& method, Json params, const Deadline& deadline);
  Json EvaluateWithin(const std::string& function, const Deadline& deadline);
  // The loader of the document the tab shows; empty when the browser does not say.
  std::string CurrentLoader(const Deadline& deadline);
  // Calls one of the DOM helpers with the selector and an extra argument.
  Json Dom(const char* helper, const std::string& selector, const Json& arg, const Deadline& deadline);
  Json PollDom(const char* helper, const std::string& selector, const Json& arg, const Deadline& deadline);

  std::shared_ptr<Connection> conn_;
  std::string target_id_;
  std::string session_id_;
  std::chrono::seconds limit_;
  std::string loader_id_;  // of the last navigation
  std::string failure_;    // set once the page is given up
  bool closed_ = false;
};

// How a new tab is opened: in the browser's own context or in one made by NewContext, and
// whether its pages may load anything from other sites. A tab never loads images, media or
// fonts: reading a page needs none of them.
struct TabOptions {
  std::string context;  // empty: the browser's own context
  bool own_site_only = false;
  // False: the tab loads everything, as a person's browser would (for opening our own report).
  bool only_reading = true;
};

class Browser {
 public:
  // Starts the browser with a fresh profile directory and connects to it. Downloads are
  // refused, and windows that pages open are closed as they appear.
  static std::unique_ptr<Browser> Launch(const LaunchOptions& options);
  ~Browser();  // Close()
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  // A new blank tab with the desktop emulation applied.
  std::unique_ptr<Page> NewPage(const TabOptions& options = {});
  // A browser context of its own: cookies and storage that no other context sees.
  std::string NewContext();
  // Closes the context with its tabs; errors are ignored.
  void DisposeContext(const std::string& context);
  // The browser's product and version ("HeadlessChrome/120.0.6099.224").
  std::string Version();
  // The addresses of the tabs open in the browser, ours and any others.
  std::vector<std::string> PageURLs();
  // False once the browser process has gone or the connection broke.
  bool Alive() const;
  // Asks the browser to close ("Browser.close"), ends it if it does not, and removes its
  // profile directory. Errors are ignored; safe to call twice.
  void Close();

 private:
  Browser(std::shared_ptr<Connection> conn, std::chrono::seconds page_limit)
      : conn_(std::move(conn)), page_limit_(page_limit) {}
  std::shared_ptr<Connection> conn_;
  std::chrono::seconds page_limit_;
};

// Where the browser comes from: CHROMIUM_PATH or `chromium_path`; else a build cached in the
// user cache directory that passes a headless check; else chromium, chromium-browser or
// google-chrome on the PATH; else the pinned snapshot, downloaded into the cache. Throws an
// error naming everything that was tried.
std::string FindChromium(const config::Config& cfg);

// The browser that one or more pools use, started when it is first asked for and again after it
// has died. `run` with parallel_sites gives one to its three site steps, each of which reads in
// a browser context of its own: one browser instead of three. Safe to use from several threads.
class SharedBrowser {
 public:
  explicit SharedBrowser(LaunchOptions options, std::unique_ptr<Browser> browser = nullptr);
  // `find` gives the launch options when the browser is first asked for.
  explicit SharedBrowser(std::function<LaunchOptions()> find);
  ~SharedBrowser();  // Close()
  SharedBrowser(const SharedBrowser&) = delete;
  SharedBrowser& operator=(const SharedBrowser&) = delete;

  // The running browser: the one there is while it lives, else a freshly started one.
  std::shared_ptr<Browser> Live();
  void Close();

 private:
  std::mutex mu_;
  std::function<LaunchOptions()> find_;  // while the executable is still to be found
  std::optional<LaunchOptions> options_;
  std::shared_ptr<Browser> browser_;
};

class BrowserPool;

// The step's tab, lent to one product. It is closed when the lease ends, unless the pool
// shares its tab and the product went well: a failed product (the lease ends while an
// exception is under way) takes its tab along, so that whatever went wrong with its page (a
// script that never ends, a navigation it held up) never meets the next product.
class TabLease {
 public:
  TabLease(BrowserPool* pool, Page* page);
  ~TabLease();
  TabLease(const TabLease&) = delete;
  TabLease& operator=(const TabLease&) = delete;
  Page& operator*() const { return *page_; }
  Page* operator->() const { return page_; }

 private:
  BrowserPool* pool_;
  Page* page_;
  int exceptions_;  // under way when the lease began
};

// The one browser of a pipeline step. Products use it one after another, each in a tab of its
// own, closed when the product is done; with `share_tab` (page_wait: smart, the fast way of
// running) they share one tab instead: a new tab costs the browser a renderer process, which
// took longer than reading the page itself. A shared tab is left behind for a fresh one when
// its product failed or its page stopped answering, and after kProductsPerTab products (a tab
// that served thousands of pages grew slow). When the browser has died, the next product gets
// a freshly started one.
//
// A pool given a shared browser reads in a browser context of its own and leaves the browser
// running when it closes; its owner closes it.
class BrowserPool {
 public:
  BrowserPool(LaunchOptions options, std::unique_ptr<Browser> browser, bool share_tab = false, TabOptions tabs = {})
      : source_(std::make_shared<SharedBrowser>(std::move(options), std::move(browser))),
        owns_browser_(true),
        share_tab_(share_tab),
        tabs_(std::move(tabs)) {}
  BrowserPool(std::shared_ptr<SharedBrowser> shared, bool share_tab, TabOptions tabs)
      : source_(std::move(shared)), share_tab_(share_tab), tabs_(std::move(tabs)), own_context_(true) {}
  ~BrowserPool();  // Close()
  static constexpr int kProductsPerTab = 100;
  // Opens the tab for the first product (starting the browser and the pool's context when
  // needed), so that a browser that cannot start fails here rather than with a product.
  void Open();
  // The tab for the next product.
  TabLease Tab();
  // Whether the browser of the last tab has ended (killed, crashed): the next tab comes from a
  // fresh one.
  bool BrowserEnded() const { return browser_ && !browser_->Alive(); }
  void Close();

 private:
  friend class TabLease;
  std::unique_ptr<Page> NewPage();
  // Called as each lease ends: whether its product failed.
  void Returned(bool failed);

  std::shared_ptr<SharedBrowser> source_;
  bool owns_browser_ = false;
  bool share_tab_;
  TabOptions tabs_;
  bool own_context_ = false;          // a context of its own in each browser it uses
  std::shared_ptr<Browser> browser_;  // the browser its context and tab are in
  int tab_uses_ = 0;                  // products the shared tab has served
  std::unique_ptr<Page> tab_;         // declared after the browser: closed before it
};

// Clears the profile folders that killed runs left behind, then finds and starts the browser;
// `no_sandbox` as CHROMIUM_NO_SANDBOX says. Products share a tab under page_wait: smart.
// With `own_site_only` its pages load nothing from other sites.
std::unique_ptr<BrowserPool> NewBrowserPool(const config::Config& cfg, bool own_site_only = false);
// A pool reading in a context of its own in the shared browser (started when none runs yet).
std::unique_ptr<BrowserPool> NewBrowserPool(const config::Config& cfg, std::shared_ptr<SharedBrowser> shared,
                                            bool own_site_only = false);
// A shared browser of the configuration, found and started when a pool first needs it.
std::shared_ptr<SharedBrowser> NewSharedBrowser(const config::Config& cfg);

}  // namespace marbek::browser
