#include "steps/site_loop.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "support/cli_runner.h"
#include "support/fake_clock.h"
#include "util/files.h"
#include "util/text.h"

namespace marbek::steps {
namespace {

using std::chrono::milliseconds;
using testing::FakeClock;
using testing::TempDir;

// The products of every case and what their visit does: a code, "" for none found, "!" for
// a failure on every attempt, "!once" for a failure on the first attempt only.
const std::map<std::string, std::string> kSite = {
    {"B01", "4901234567894"}, {"B02", "!"}, {"B03", "!once"}, {"B04", ""}, {"B05", "4909876543210"},
};

std::vector<model::Product> Products(std::initializer_list<const char*> asins) {
  std::vector<model::Product> products;
  for (const char* a : asins) products.push_back(model::Product{a});
  return products;
}

// A site step like the JAN lookup's, visiting the stand-in site above. `on_visit` runs at the
// start of each visit (a test presses Ctrl-C there).
struct StandIn {
  std::map<std::string, int> attempts;
  std::function<void(const std::string&)> on_visit;
  bool after_on_worker = false;  // print the found code from `after` rather than `visited`
  std::set<std::thread::id> after_threads;  // where `after` ran

  SiteStep<model::JANResult> Step() {
    SiteStep<model::JANResult> step;
    step.kind = store::kJAN;
    step.failures = store::Kind<model::StepFailure>{"jan_failed"};
    step.reusable = [](const model::JANResult& r) { return !r.JANCode.empty(); };
    step.start_browser = [] { return std::unique_ptr<browser::BrowserPool>(); };
    step.announce = [](std::ostream& out, size_t i, size_t n, const std::string& asin) {
      out << "[" << i << "/" << n << "] " << asin << "\n";
    };
    step.visit = [this](browser::BrowserPool*, const model::Product& p, Transcript& lines) {
      if (on_visit) on_visit(p.ASIN);
      int attempt = ++attempts[p.ASIN];
      const std::string& does = kSite.at(p.ASIN);
      if (does == "!" || (does == "!once" && attempt == 1)) throw Error("no answer");
      lines.err() << "  visited " << p.ASIN << "\n";
      return model::JANResult{p.ASIN, does == "!once" ? "4900000000001" : does};
    };
    step.retries = 1;
    auto print = [](const model::JANResult& r, std::ostream& out) { out << "  code: " << r.JANCode << "\n"; };
    if (after_on_worker) {
      step.after = [this, print](model::JANResult* r, Transcript& lines) {
        after_threads.insert(std::this_thread::get_id());  // one product at a time: no lock needed
        print(*r, lines.out());
      };
    } else {
      step.visited = print;
    }
    step.failed = [](const std::string& asin, const std::string& cause, std::ostream&, std::ostream& err) {
      err << "  ERROR: " << ProductFailure(asin, cause) << "\n";
      return std::optional<model::JANResult>();
    };
    step.summary = [](const std::vector<model::JANResult>& records, const LoopCounts& c) {
      return "Done: " + std::to_string(records.size()) + " kept, " + std::to_string(c.succeeded) + " ok, " +
             std::to_string(c.failed) + " failed\n";
    };
    return step;
  }
};

class SiteLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    util::SetInterrupted(false);
    ctx_.cfg = config::DefaultConfig();
    ctx_.cfg.RequestIntervalMS = 250;
    ctx_.run_dir = dir_.Path("out/20261216090000");
    util::MakeDirs(ctx_.run_dir);
    ctx_.out = &console_;
    ctx_.err = &console_;
    ctx_.clock = &clock_;
  }
  void TearDown() override { util::SetInterrupted(false); }

  std::string Saved(const std::string& kind) { return dir_.Read("out/20261216090000/intermediate/" + kind + ".json"); }

  TempDir dir_;
  FakeClock clock_;
  std::ostringstream console_;  // standard output and error in the order written
  Context ctx_;
};

TEST_F(SiteLoopTest, VisitsRetriesPacesAndSavesInProductOrder) {
  StandIn site;
  auto records = RunSiteLoop(ctx_, Products({"B01", "B02", "B03", "B04"}), site.Step());
  EXPECT_EQ(console_.str(),
            "[1/4] B01\n  visited B01\n  code: 4901234567894\n"
            "[2/4] B02\n  retry 1/1...\n  ERROR: B02: no answer\n"
            "[3/4] B03\n  retry 1/1...\n  visited B03\n  code: 4900000000001\n"
            "[4/4] B04\n  visited B04\n  code: \n"
            "Done: 3 kept, 3 ok, 1 failed\n");
  // A pause after each visited product but the last, and before each retry.
  EXPECT_EQ(clock_.pauses(), std::vector<milliseconds>(4, milliseconds(250)));
  EXPECT_EQ(site.attempts, (std::map<std::string, int>{{"B01", 1}, {"B02", 2}, {"B03", 2}, {"B04", 1}}));
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(model::ListFromJson<model::JANResult>(store::ParseJSON(Saved("jan"))).size(), 3u);
  EXPECT_NE(Saved("jan_failed").find("\"B02\""), std::string::npos) << Saved("jan_failed");
  EXPECT_FALSE(util::Exists(store::JournalPath(ctx_.run_dir, "jan")));
}

TEST_F(SiteLoopTest, WorkBesideTheNextVisitPrintsAsIfSequential) {
  std::string sequential;
  {
    StandIn site;
    RunSiteLoop(ctx_, Products({"B01", "B02", "B03", "B04", "B05"}), site.Step());
    sequential = console_.str();
  }
  console_.str("");
  StandIn site;
  site.after_on_worker = true;
  auto records = RunSiteLoop(ctx_, Products({"B01", "B02", "B03", "B04", "B05"}), site.Step());
  EXPECT_EQ(console_.str(), sequential);
  std::vector<std::string> order;
  for (const auto& r : records) order.push_back(r.ASIN);
  EXPECT_EQ(order, (std::vector<std::string>{"B01", "B03", "B04", "B05"}));
  // Every product's work on one long-lived thread, not a thread each: the framing buffers of a
  // long run then stay in one allocator arena instead of growing a new one now and then.
  EXPECT_EQ(site.after_threads.size(), 1u);
  EXPECT_EQ(site.after_threads.count(std::this_thread::get_id()), 0u);
}

TEST_F(SiteLoopTest, CtrlCSavesTheFinishedProductsAndAbandonsTheOneInProgress) {
  for (bool after_on_worker : {false, true}) {
    SetUp();
    console_.str("");
    StandIn site;
    site.after_on_worker = after_on_worker;
    site.on_visit = [](const std::string& asin) {
      if (asin == "B04") util::SetInterrupted(true);
    };
    try {
      RunSiteLoop(ctx_, Products({"B01", "B03", "B04", "B05"}), site.Step());
      ADD_FAILURE() << "no interrupt";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), Error::Kind::kInterrupted);
    }
    std::string path = util::ShownPath(store::SavedPath(ctx_.run_dir, "jan"));
    EXPECT_EQ(console_.str(),
              "[1/4] B01\n  visited B01\n  code: 4901234567894\n"
              "[2/4] B03\n  retry 1/1...\n  visited B03\n  code: 4900000000001\n"
              "[3/4] B04\n  visited B04\n"
              "\nInterrupted: 2 products saved to " +
                  path + "\n")
        << after_on_worker;
    auto saved = model::ListFromJson<model::JANResult>(store::ParseJSON(Saved("jan")));
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[1].ASIN, "B03");
    EXPECT_EQ(site.attempts.count("B05"), 0u);
    util::SetInterrupted(false);
  }
}

TEST_F(SiteLoopTest, ResumeCarriesOverOnlyWhatTheStepCountsAsDone) {
  std::string earlier = dir_.Path("out/20261215080000");
  store::Save(earlier, "jan",
              model::ListToJson(std::vector<model::JANResult>{{"B01", "4901111111111"}, {"B04", ""}, {"B02", "x"}}));
  ctx_.opts.resume = true;
  StandIn site;
  auto records = RunSiteLoop(ctx_, Products({"B01", "B04", "B05"}), site.Step());
  EXPECT_EQ(console_.str(),
            "[2/3] B04\n  visited B04\n  code: \n"
            "[3/3] B05\n  visited B05\n  code: 4909876543210\n"
            "Done: 3 kept, 3 ok, 0 failed\n"
            "  reused from " +
                util::ShownPath(earlier) + ": 1 products\n");
  EXPECT_EQ(site.attempts.count("B01"), 0u);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].JANCode, "4901111111111");
}

// Regression: a damaged line in the middle of the earlier run's journal made --resume visit
// every product again. Only the product of that line is visited, and the line is named.
TEST_F(SiteLoopTest, ResumeSkipsOnlyADamagedLineOfTheEarlierJournal) {
  std::string earlier = dir_.Path("out/20261215080000");
  dir_.Write("out/20261215080000/intermediate/jan.jsonl",
             "{\"asin\":\"B01\",\"jan_code\":\"4901111111111\"}\n"
             "{\"asin\":\"B04\",\"jan_co\n"
             "{\"asin\":\"B05\",\"jan_code\":\"4902222222222\"}\n");
  ctx_.opts.resume = true;
  StandIn site;
  auto records = RunSiteLoop(ctx_, Products({"B01", "B04", "B05"}), site.Step());
  std::string journal = util::ShownPath(earlier + "/intermediate/jan.jsonl");
  EXPECT_EQ(console_.str().rfind("  warning: skipped damaged line 2 of " + journal + ": ", 0), 0u) << console_.str();
  EXPECT_TRUE(util::EndsWith(console_.str(), "\n[2/3] B04\n  visited B04\n  code: \n"
                                              "Done: 3 kept, 3 ok, 0 failed\n"
                                              "  reused from " + util::ShownPath(earlier) + ": 2 products\n"))
      << console_.str();
  EXPECT_EQ(site.attempts, (std::map<std::string, int>{{"B04", 1}}));
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[2].JANCode, "4902222222222");
}

}  // namespace
}  // namespace marbek::steps
