// Linux only: drives Debian's Chromium.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "browser/chromium_support.h"
#include "steps/site_loop.h"
#include "support/cli_runner.h"
#include "support/fake_clock.h"
#include "util/files.h"

namespace marbek::steps {
namespace {

// Regression: with one browser serving the three sites, a browser killed while it read one
// site's page cost the JAN lookup and the calculator, which do not retry, their products.
TEST(SiteLoopBrowser, AProductWhoseBrowserEndedIsVisitedOnceMoreInANewOne) {
  testing::TempDir dir;
  testing::BrowserTestEnv env(dir.path());
  testing::FakeClock clock;
  std::ostringstream console;
  Context ctx;
  ctx.cfg = config::DefaultConfig();
  ctx.run_dir = dir.Path("out/20261218090000");
  util::MakeDirs(ctx.run_dir);
  ctx.out = &console;
  ctx.err = &console;
  ctx.clock = &clock;

  std::map<std::string, int> attempts;
  SiteStep<model::JANResult> step;
  step.kind = store::kJAN;
  step.start_browser = [&] { return browser::NewBrowserPool(ctx.cfg); };
  step.announce = [](std::ostream& out, size_t i, size_t n, const std::string& asin) {
    out << "[" << i << "/" << n << "] " << asin << "\n";
  };
  // B01's browser is killed on its first visit only, B02's on every visit, and B03 fails on
  // its own with a live browser.
  step.visit = [&](browser::BrowserPool* pool, const model::Product& p, Transcript&) {
    int attempt = ++attempts[p.ASIN];
    browser::TabLease tab = pool->Tab();
    if (p.ASIN == "B03") throw Error("no answer");
    if (p.ASIN == "B02" || attempt == 1) EXPECT_EQ(testing::KillBrowsersUnder(dir.path()), 1);
    return model::JANResult{p.ASIN, tab->Evaluate("() => '4901234567894'").get<std::string>()};
  };
  step.visited = [](const model::JANResult& r, std::ostream& out) { out << "  code: " << r.JANCode << "\n"; };
  step.failed = [](const std::string& asin, const std::string& cause, std::ostream& out, std::ostream&) {
    out << "  ERROR: " << ProductFailure(asin, cause) << "\n";
    return std::optional<model::JANResult>();
  };
  step.summary = [](const std::vector<model::JANResult>& records, const LoopCounts& c) {
    return std::to_string(records.size()) + " kept, " + std::to_string(c.failed) + " failed\n";
  };

  RunSiteLoop(ctx, {model::Product{"B01"}, model::Product{"B02"}, model::Product{"B03"}}, step);
  EXPECT_EQ(console.str(),
            "[1/3] B01\n  the browser ended: trying again in a new one...\n  code: 4901234567894\n"
            "[2/3] B02\n  the browser ended: trying again in a new one...\n"
            "  ERROR: B02: browser exited unexpectedly (killed by signal 9)\n"
            "[3/3] B03\n  ERROR: B03: no answer\n"
            "1 kept, 2 failed\n");
  EXPECT_EQ(attempts, (std::map<std::string, int>{{"B01", 2}, {"B02", 2}, {"B03", 1}}));
}

}  // namespace
}  // namespace marbek::steps
