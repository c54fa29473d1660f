// Starting Chromium with a fresh profile and the protocol on two channels of its own.

#include <cstdlib>
#include <random>

#include <fmt/format.h>

#include "browser/connection.h"
#include "browser/process.h"
#include "util/error.h"
#include "util/files.h"
#include "util/platform.h"

namespace marbek::browser {

namespace {

constexpr const char* kProfileFolder = "marbek-chromium";

// A new directory with a random 8-character name below the fixed folder in the temporary
// directory.
std::string MakeProfileDir() {
  std::string parent = util::JoinPath(util::TempDir(), kProfileFolder);
  util::MakeDirs(parent, 0700);
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name;
    for (int i = 0; i < 8; ++i) name += kChars[rd() % (sizeof kChars - 1)];
    std::string dir = util::JoinPath(parent, name);
    if (util::MakeNewPrivateDir(dir)) return dir;
  }
  throw Error("creating browser profile directory: no free name");
}

}  // namespace

bool NoSandboxRequested() {
  const char* v = std::getenv("CHROMIUM_NO_SANDBOX");
  return v != nullptr && std::string(v) == "1";
}

std::vector<std::string> LaunchArguments(const LaunchOptions& options, const std::string& profile_dir) {
  std::vector<std::string> args = {
      "--headless",
      "--user-data-dir=" + profile_dir,
      "--remote-debugging-pipe",
      "--no-first-run",
      "--no-startup-window",
      "--disable-features=site-per-process,TranslateUI",
      "--disable-dev-shm-usage",
      "--disable-background-networking",
      "--disable-background-timer-throttling",
      "--disable-backgrounding-occluded-windows",
      "--disable-breakpad",
      "--disable-client-side-phishing-detection",
      "--disable-component-extensions-with-background-pages",
      "--disable-default-apps",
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
      "--use-mock-keychain",
      // Without it Chromium fills standard error with D-Bus complaints on most desktops.
      "--log-level=3",
  };
  if (options.no_sandbox) args.push_back("--no-sandbox");
  args.push_back("about:blank");
  return args;
}

std::unique_ptr<Browser> Browser::Launch(const LaunchOptions& options) {
  std::string profile = MakeProfileDir();
  std::unique_ptr<Process> process;
  try {
    process = Process::Start(options.executable, LaunchArguments(options, profile));
  } catch (...) {
    util::RemoveTree(profile);
    throw;
  }
  auto conn = std::make_shared<Connection>(std::move(process), profile);
  // The first answer proves the browser is up and speaking the protocol.
  try {
    conn->Call("Browser.getVersion", Json::object(), "", Deadline::In(std::chrono::seconds(30)));
  } catch (const Error& e) {
    conn->Shutdown();
    // Chromium exits at once when started as root with its sandbox on; say how to get past it.
    std::string hint = (RunningAsRoot() && !options.no_sandbox)
                           ? " (Chromium does not run as root with its sandbox: set CHROMIUM_NO_SANDBOX=1)"
                           : "";
    throw Error(fmt::format("connecting to {}: {}{}", options.executable, e.what(), hint));
  }
  return std::unique_ptr<Browser>(new Browser(std::move(conn)));
}

Browser::~Browser() { Close(); }

bool Browser::Alive() const { return conn_->Alive(); }

void Browser::Close() { conn_->Shutdown(); }

std::unique_ptr<Page> Browser::NewPage() {
  Json target = conn_->Call("Target.createTarget", {{"url", "about:blank"}}, "", {});
  std::string target_id = target.value("targetId", "");
  Json attached = conn_->Call("Target.attachToTarget", {{"targetId", target_id}, {"flatten", true}}, "", {});
  std::string session = attached.value("sessionId", "");
  auto page = std::make_unique<Page>(conn_, target_id, session);
  conn_->Call("Emulation.setDeviceMetricsOverride",
              {{"width", 1280},
               {"height", 800},
               {"deviceScaleFactor", 1},
               {"mobile", false},
               {"screenOrientation", {{"type", "landscapePrimary"}, {"angle", 90}}}},
              session, {});
  conn_->Call("Emulation.setTouchEmulationEnabled", {{"enabled", false}}, session, {});
  conn_->Call("Emulation.setUserAgentOverride", {{"userAgent", kUserAgent}, {"acceptLanguage", "en"}}, session, {});
  return page;
}

}  // namespace marbek::browser
