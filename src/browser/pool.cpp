// Finding a Chromium to run, and the pool that owns a step's browser.

#include <cstdlib>
#include <exception>

#include <fmt/format.h>

#include "browser/browser.h"
#include "browser/places.h"
#include "browser/platform.h"
#include "browser/snapshot.h"
#include "config/config.h"
#include "util/error.h"
#include "util/files.h"
#include "util/os.h"
#include "util/platform.h"
#include "util/text.h"

namespace marbek::browser {

namespace {

// The snapshot build the tool falls back to; its address is a setting so a mirror can serve it.
constexpr const char* kSnapshotRevision = "1181205";
constexpr const char* kSnapshotURLVariable = "MARBEK_CHROMIUM_SNAPSHOT_URL";
constexpr const char* kSnapshotSHA256Variable = "MARBEK_CHROMIUM_SNAPSHOT_SHA256";

std::string Env(const char* name) { return util::os::EnvVar(name); }

std::string CacheDir() {
  std::string base = util::UserCacheDir();
  return base.empty() ? "" : util::JoinPath(base, "marbek", std::string("chromium-") + kSnapshotRevision);
}

std::string CachedBinary(const std::string& dir) { return util::JoinPath(dir, SnapshotExecutable()); }

// A cached build is a program we run: it is kept, and used, only where nobody else can write.
// Empty when the user cache folder, its "marbek" folder and the build's folder are all so.
std::string OthersMayChange(const std::string& cache) {
  std::string marbek = util::DirName(cache);
  for (const std::string& folder : {util::DirName(marbek), marbek, cache}) {
    try {
      if (util::Exists(folder)) RequireOwnFolder(folder, false);
    } catch (const Error& e) {
      return e.what();
    }
  }
  return "";
}

// Starts the browser once on a blank page; the text of the failure, or empty when it works.
std::string HeadlessCheck(const std::string& executable) {
  try {
    auto browser = Browser::Launch({executable, NoSandboxRequested()});
    browser->NewPage()->Close();
    browser->Close();
    return "";
  } catch (const std::exception& e) {
    return e.what();
  }
}

std::string SnapshotURL() {
  std::string url = Env(kSnapshotURLVariable);
  if (!url.empty()) return url;
  std::string executable = SnapshotExecutable();
  return fmt::format("https://storage.googleapis.com/chromium-browser-snapshots/{}/{}/{}.zip", SnapshotPlatform(),
                     kSnapshotRevision, executable.substr(0, executable.find('/')));
}

// A browser is code we would run: it is only fetched when a checksum is pinned for it, and
// only used once it has passed the same headless check as a cached build.
void DownloadSnapshot(const std::string& cache, const std::string& url) {
  std::string sha256 = Env(kSnapshotSHA256Variable);
  if (sha256.empty()) {
    throw Error(
        fmt::format("no checksum is pinned for it ({} is unset), so it was not downloaded", kSnapshotSHA256Variable));
  }
  if (cache.empty()) throw Error("there is no user cache directory to keep it in");
  util::MakeDirs(util::DirName(cache), 0700);
  if (std::string why = OthersMayChange(cache); !why.empty()) throw Error(why);
  InstallSnapshot(url, sha256, cache);
  std::string binary = CachedBinary(cache);
  std::string problem;
  if (!IsExecutableFile(binary)) {
    problem = fmt::format("the archive holds no executable {}", SnapshotExecutable());
  } else if (std::string why = HeadlessCheck(binary); !why.empty()) {
    problem = fmt::format("the downloaded build failed to start ({})", why);
  }
  if (problem.empty()) return;
  util::RemoveTree(cache);
  throw Error(problem);
}

}  // namespace

std::string FindChromium(const config::Config& cfg) {
  if (std::string p = Env("CHROMIUM_PATH"); !p.empty()) return p;
  if (!cfg.ChromiumPath.empty()) return cfg.ChromiumPath;
  std::vector<std::string> tried = {"CHROMIUM_PATH and chromium_path are not set"};
  std::string cache = CacheDir();
  std::string unsafe = cache.empty() ? "" : OthersMayChange(cache);
  if (!unsafe.empty() && IsExecutableFile(CachedBinary(cache))) {
    tried.push_back(fmt::format("the cached build {} is not used: {}", CachedBinary(cache), unsafe));
  } else if (!cache.empty() && IsExecutableFile(CachedBinary(cache))) {
    std::string why = HeadlessCheck(CachedBinary(cache));
    if (why.empty()) return CachedBinary(cache);
    tried.push_back(fmt::format("the cached build {} failed to start ({})", CachedBinary(cache), why));
    util::RemoveTree(cache);
  } else {
    tried.push_back(fmt::format("no cached build in {}", cache.empty() ? "the user cache directory" : cache));
  }
  if (std::string found = FindInstalledBrowser(&tried); !found.empty()) return found;
  std::string url = SnapshotURL();
  try {
    DownloadSnapshot(cache, url);
    return CachedBinary(cache);
  } catch (const std::exception& e) {
    tried.push_back(fmt::format("the snapshot {}: {}", url, e.what()));
  }
  // What to do first; what was tried after it, for whoever looks into it.
  std::string text = fmt::format("no browser found: {}. Tried: ", InstallBrowserHint());
  for (size_t i = 0; i < tried.size(); ++i) text += (i ? "; " : "") + tried[i];
  throw Error(text);
}

SharedBrowser::SharedBrowser(LaunchOptions options, std::unique_ptr<Browser> browser)
    : options_(std::move(options)), browser_(std::move(browser)) {}

SharedBrowser::SharedBrowser(std::function<LaunchOptions()> find) : find_(std::move(find)) {}

SharedBrowser::~SharedBrowser() { Close(); }

std::shared_ptr<Browser> SharedBrowser::Live() {
  std::lock_guard<std::mutex> lock(mu_);
  if (browser_ && browser_->Alive()) return browser_;
  if (browser_) browser_->Close();
  browser_.reset();
  if (!options_) options_ = find_();
  browser_ = Browser::Launch(*options_);
  return browser_;
}

void SharedBrowser::Close() {
  std::lock_guard<std::mutex> lock(mu_);
  if (browser_) browser_->Close();
}

BrowserPool::~BrowserPool() { Close(); }

std::unique_ptr<Page> BrowserPool::NewPage() {
  for (bool restarted = false;; restarted = true) {
    std::shared_ptr<Browser> live = source_->Live();
    if (live != browser_) {
      browser_ = live;
      tabs_.context = own_context_ ? live->NewContext() : "";
    }
    try {
      return browser_->NewPage(tabs_);
    } catch (const Error&) {
      // A browser that died a moment ago may not have been noticed yet; only then restart.
      if (restarted || browser_->Alive()) throw;
    }
  }
}

TabLease::TabLease(BrowserPool* pool, Page* page) : pool_(pool), page_(page), exceptions_(std::uncaught_exceptions()) {}

TabLease::~TabLease() { pool_->Returned(std::uncaught_exceptions() > exceptions_); }

void BrowserPool::Returned(bool failed) {
  if (share_tab_ && !failed && ++tab_uses_ < kProductsPerTab) return;
  tab_.reset();
  tab_uses_ = 0;
}

void BrowserPool::Open() {
  if (tab_) return;
  tab_ = NewPage();
  tab_uses_ = 0;
}

TabLease BrowserPool::Tab() {
  if (tab_ && !(browser_ && browser_->Alive() && tab_->Reusable())) tab_.reset();
  if (!tab_) {
    tab_ = NewPage();
    tab_uses_ = 0;
  }
  return TabLease(this, tab_.get());
}

void BrowserPool::Close() {
  tab_.reset();
  if (browser_ && own_context_) browser_->DisposeContext(tabs_.context);
  browser_.reset();
  if (owns_browser_) source_->Close();
}

std::unique_ptr<BrowserPool> NewBrowserPool(const config::Config& cfg, bool own_site_only) {
  RemoveStaleProfiles();
  LaunchOptions options{FindChromium(cfg), NoSandboxRequested()};
  auto browser = Browser::Launch(options);
  bool share_tab = cfg.PageWaitMode == config::PageWait::kSmart;
  return std::make_unique<BrowserPool>(std::move(options), std::move(browser), share_tab,
                                       TabOptions{"", own_site_only});
}

std::unique_ptr<BrowserPool> NewBrowserPool(const config::Config& cfg, std::shared_ptr<SharedBrowser> shared,
                                            bool own_site_only) {
  auto pool = std::make_unique<BrowserPool>(std::move(shared), cfg.PageWaitMode == config::PageWait::kSmart,
                                            TabOptions{"", own_site_only});
  pool->Open();
  return pool;
}

std::shared_ptr<SharedBrowser> NewSharedBrowser(const config::Config& cfg) {
  return std::make_shared<SharedBrowser>([cfg] {
    RemoveStaleProfiles();
    return LaunchOptions{FindChromium(cfg), NoSandboxRequested()};
  });
}

}  // namespace marbek::browser
