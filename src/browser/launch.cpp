// Starting Chromium with a fresh profile and the protocol on two channels of its own.

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "browser/connection.h"
#include "browser/platform.h"
#include "browser/process.h"
#include "browser/profile.h"
#include "util/error.h"
#include "util/files.h"
#include "util/os.h"
#include "util/text.h"

namespace marbek::browser {

namespace {

// How long the browser itself (not a page) may take to answer: it starts, opens tabs, lists them.
constexpr auto kBrowserLimit = std::chrono::seconds(30);

// The folders a browser writes besides its profile (crash reports, caches, desktop settings,
// its certificate store under ~/.pki) are moved into the profile, so that nothing of a run
// stays in the user's home once the profile is removed.
std::vector<std::string> EnvironmentInside(const std::string& profile_dir) {
  static constexpr std::pair<const char*, const char*> kHomes[] = {
      {"HOME", "home"}, {"XDG_CONFIG_HOME", "config"}, {"XDG_CACHE_HOME", "cache"}, {"XDG_DATA_HOME", "data"}};
  std::vector<std::string> env;
  for (auto& entry : BrowserEnvironment()) {
    bool moved = std::any_of(std::begin(kHomes), std::end(kHomes),
                             [&](const auto& home) { return util::StartsWith(entry, std::string(home.first) + "="); });
    if (!moved) env.push_back(std::move(entry));
  }
  for (const auto& [name, folder] : kHomes)
    env.push_back(fmt::format("{}={}", name, util::JoinPath(profile_dir, folder)));
  return env;
}

}  // namespace

bool KeptFromBrowser(const std::string& name) { return util::StartsWith(name, "R2_"); }

bool NoSandboxRequested() { return util::os::EnvVar("CHROMIUM_NO_SANDBOX") == "1"; }

std::vector<std::string> LaunchArguments(const LaunchOptions& options, const std::string& profile_dir) {
  std::vector<std::string> args = {
      "--headless",
      "--user-data-dir=" + profile_dir,
      "--crash-dumps-dir=" + util::JoinPath(profile_dir, "crash-reports"),
      "--disk-cache-dir=" + util::JoinPath(profile_dir, "cache"),
      "--remote-debugging-pipe",
      "--no-first-run",
      "--no-startup-window",
      // Background work a browser that only reads pages never needs: translation, optimisation
      // hints and the on-device models they download, media routing, and the spare renderer it
      // keeps warm for a next tab.
      "--disable-features=site-per-process,TranslateUI,Translate,OptimizationHints,OptimizationHintsFetching,"
      "OptimizationGuideModelDownloading,OptimizationTargetPrediction,OnDeviceModelService,MediaRouter,"
      "DialMediaRouteProvider,InterestFeedContentSuggestions,CalculateNativeWinOcclusion,"
      "AutofillServerCommunication,CertificateTransparencyComponentUpdater,SpareRendererForSitePerProcess",
      "--disable-dev-shm-usage",
      "--disable-background-networking",
      "--disable-background-timer-throttling",
      "--disable-backgrounding-occluded-windows",
      "--disable-breakpad",
      "--disable-client-side-phishing-detection",
      "--disable-component-extensions-with-background-pages",
      "--disable-component-update",
      "--disable-default-apps",
      "--disable-domain-reliability",
      "--disable-extensions",
      "--disable-hang-monitor",
      "--disable-ipc-flooding-protection",
      "--disable-popup-blocking",
      "--disable-prompt-on-repost",
      "--disable-renderer-backgrounding",
      "--disable-sync",
      "--disable-site-isolation-trials",
      "--enable-automation",
      "--enable-features=NetworkService,NetworkServiceInProcess",
      "--force-color-profile=srgb",
      "--metrics-recording-only",
      "--mute-audio",
      "--no-default-browser-check",
      "--no-pings",
      "--use-mock-keychain",
      // Without it Chromium fills standard error with D-Bus complaints on most desktops.
      "--log-level=3",
  };
  if (options.no_sandbox) args.push_back("--no-sandbox");
  args.push_back("about:blank");
  return args;
}

std::unique_ptr<Browser> Browser::Launch(const LaunchOptions& options) {
  Profile profile = Profile::Create();
  const std::string profile_dir = profile.path();
  std::unique_ptr<Process> process;
  try {
    // The browser runs whatever pages send it: it gets no secret of ours.
    process = Process::Start(options.executable, LaunchArguments(options, profile_dir), EnvironmentInside(profile_dir));
  } catch (...) {
    profile.Remove();
    throw;
  }
  auto conn = std::make_shared<Connection>(std::move(process), std::move(profile));
  try {
    // The first answer proves the browser is up and speaking the protocol.
    Deadline start = Deadline::In(kBrowserLimit);
    // Each answer is waited for with Ctrl-C in mind: an interrupt ends the start within a second.
    conn->Call("Browser.getVersion", Json::object(), "", start, true);
    // Headless Chromium would save a page's downloads into the user's Downloads folder.
    conn->Call("Browser.setDownloadBehavior", {{"behavior", "deny"}}, "", start, true);
    // Reports every new tab, so that the ones pages open are closed as they appear.
    conn->Call("Target.setDiscoverTargets", {{"discover", true}}, "", start, true);
  } catch (const Error& e) {
    conn->Shutdown();
    if (e.kind() == Error::Kind::kInterrupted) throw;
    // Chromium exits at once when started as root with its sandbox on; say how to get past it.
    std::string hint = (RunningAsRoot() && !options.no_sandbox)
                           ? " (Chromium does not run as root with its sandbox: set CHROMIUM_NO_SANDBOX=1)"
                           : "";
    throw Error(fmt::format("connecting to {}: {}{}", options.executable, e.what(), hint));
  }
  return std::unique_ptr<Browser>(new Browser(std::move(conn), options.page_limit));
}

Browser::~Browser() { Close(); }

bool Browser::Alive() const { return conn_->Alive(); }

void Browser::Close() { conn_->Shutdown(); }

std::string Browser::NewContext() {
  Json made = conn_->Call("Target.createBrowserContext", Json::object(), "", Deadline::In(kBrowserLimit));
  return made.value("browserContextId", "");
}

void Browser::DisposeContext(const std::string& context) {
  if (context.empty() || !conn_->Alive()) return;
  try {
    conn_->Call("Target.disposeBrowserContext", {{"browserContextId", context}}, "", Deadline::In(kBrowserLimit));
  } catch (const std::exception&) {
    // A context that will not close goes with the browser.
  }
}

std::unique_ptr<Page> Browser::NewPage(const TabOptions& options) {
  Deadline d = Deadline::In(kBrowserLimit);
  Json create = {{"url", "about:blank"}};
  if (!options.context.empty()) create["browserContextId"] = options.context;
  Json target = conn_->Call("Target.createTarget", create, "", d);
  std::string target_id = target.value("targetId", "");
  Json attached = conn_->Call("Target.attachToTarget", {{"targetId", target_id}, {"flatten", true}}, "", d);
  std::string session = attached.value("sessionId", "");
  auto page = std::make_unique<Page>(conn_, target_id, session, page_limit_);
  conn_->Call("Emulation.setDeviceMetricsOverride",
              {{"width", 1280},
               {"height", 800},
               {"deviceScaleFactor", 1},
               {"mobile", false},
               {"screenOrientation", {{"type", "landscapePrimary"}, {"angle", 90}}}},
              session, d);
  conn_->Call("Emulation.setTouchEmulationEnabled", {{"enabled", false}}, session, d);
  conn_->Call("Emulation.setUserAgentOverride", {{"userAgent", kUserAgent}, {"acceptLanguage", "en"}}, session, d);
  // Before the first navigation: dialogs are only reported (and so dismissed) with the Page
  // domain on, and the document's HTTP status only with the Network domain on.
  conn_->Call("Page.enable", Json::object(), session, d);
  conn_->Call("Network.enable", Json::object(), session, d);
  if (!options.only_reading) return page;
  // Every request of the tab waits for the reader's answer (Connection::StartReading).
  conn_->StartReading(session, {target_id, "", options.own_site_only});
  conn_->Call("Fetch.enable", {{"patterns", Json::array({{{"urlPattern", "*"}, {"requestStage", "Request"}}})}},
              session, d);
  return page;
}

std::string Browser::Version() {
  Json v = conn_->Call("Browser.getVersion", Json::object(), "", Deadline::In(kBrowserLimit));
  return v.value("product", "");
}

std::vector<std::string> Browser::PageURLs() {
  Json targets = conn_->Call("Target.getTargets", Json::object(), "", Deadline::In(kBrowserLimit));
  std::vector<std::string> urls;
  for (const auto& t : targets.value("targetInfos", Json::array())) {
    if (t.value("type", "") == "page") urls.push_back(t.value("url", ""));
  }
  return urls;
}

}  // namespace marbek::browser
