// Linux only: a named pipe holds a step open while `clean` runs beside it.
// `marbek clean` end to end: which run directories go and which stay.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <set>

#include "support/cli_runner.h"
#include "util/files.h"
#include "util/platform.h"
#include "util/text.h"

namespace marbek::testing {
namespace {

// The run directory's name of a start `ago` before now, in local time as marbek names it.
std::string StampAgo(std::chrono::hours ago) {
  std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() - ago);
  std::tm local{};
  localtime_r(&t, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local);
  return stamp;
}

// Every file below `dir` with its content: what --dry-run must leave as it was.
std::map<std::string, std::string> Tree(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    std::string rel = e.path().lexically_relative(dir).string();
    files[rel] = e.is_regular_file() ? util::ReadFile(e.path().string()) : "/";
  }
  return files;
}

// output/ with five run directories (one of them written into by a running marbek: the test
// holds its lock) and the seller's own folders, which sort after every run's name.
class CleanCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    using std::chrono::hours;
    runs_ = {{"newest", StampAgo(hours(1))},
             {"recent", StampAgo(hours(2 * 24))},
             {"live", StampAgo(hours(20 * 24))},
             {"old", StampAgo(hours(30 * 24))},
             {"oldest", StampAgo(hours(400 * 24))}};
    for (const auto& [label, name] : runs_) dir_.Write("output/" + name + "/intermediate/images.json", Kilobytes(1.5));
    for (const char* foreign : {"backup", "old copy"}) {
      dir_.Write(std::string("output/") + foreign + "/intermediate/images.json", Kilobytes(1.5));
    }
    dir_.Write("config.yaml", "output_dir: ./output\n");
    live_.emplace(dir_.Path("output/" + runs_.at("live")), util::DirLock::Mode::kWriting);
    ASSERT_EQ(live_->error(), 0);
  }

  static std::string Kilobytes(double k) { return std::string(static_cast<size_t>(k * 1024), 'x'); }

  // `text` with each {label} replaced by that run directory's name.
  std::string Fill(std::string text) const {
    for (const auto& [label, name] : runs_) text = util::ReplaceAll(text, "{" + label + "}", name);
    return text;
  }

  std::set<std::string> Left() const {
    std::set<std::string> left;
    for (const auto& name : NamesIn(dir_.Path("output"))) {
      std::string label = name;
      for (const auto& [l, n] : runs_) label = n == name ? l : label;
      left.insert(label);
    }
    return left;
  }

  TempDir dir_;
  std::map<std::string, std::string> runs_;  // label -> name
  std::optional<util::DirLock> live_;
};

TEST_F(CleanCommand, RemovesOnlyOldRunsNamedAsOurs) {
  struct Case {
    std::vector<std::string> args;
    std::string out;  // after the banner, with {label} for the run directories' names
    std::set<std::string> left;
  } cases[] = {
      {{},
       "Cleaning output: 5 run folders, keeping the newest 30\nNothing to remove\n",
       {"newest", "recent", "live", "old", "oldest", "backup", "old copy"}},
      {{"--keep", "2"},
       "Cleaning output: 5 run folders, keeping the newest 2\n"
       "  removed output/{oldest} (1.5 KiB)\n"
       "  removed output/{old} (1.5 KiB)\n"
       "  skipped output/{live}: in use by a running marbek\n"
       "\nRemoved 2 run folders, 3.0 KiB freed\n",
       {"newest", "recent", "live", "backup", "old copy"}},
      // The newest stays whatever --keep says; both flags must let a folder go.
      {{"--keep", "0", "--older-than", "25"},
       "Cleaning output: 5 run folders, keeping the newest 1 and those of the last 25 days\n"
       "  removed output/{oldest} (1.5 KiB)\n"
       "  removed output/{old} (1.5 KiB)\n"
       "\nRemoved 2 run folders, 3.0 KiB freed\n",
       {"newest", "recent", "live", "backup", "old copy"}},
      {{"--keep", "4", "--older-than", "1"},
       "Cleaning output: 5 run folders, keeping the newest 4 and those of the last 1 days\n"
       "  removed output/{oldest} (1.5 KiB)\n"
       "\nRemoved 1 run folders, 1.5 KiB freed\n",
       {"newest", "recent", "live", "old", "backup", "old copy"}},
      {{"--older-than", "1000", "--keep", "1"},
       "Cleaning output: 5 run folders, keeping the newest 1 and those of the last 1000 days\nNothing to remove\n",
       {"newest", "recent", "live", "old", "oldest", "backup", "old copy"}},
  };
  for (const auto& c : cases) {
    std::string flags;
    for (const auto& a : c.args) flags += a + " ";
    SCOPED_TRACE(flags);
    SetUp();
    std::vector<std::string> args = {"clean"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    CliResult r = RunCli(args, {.cwd = dir_.path()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Kolvane dev\n\n" + Fill(c.out));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Left(), c.left);
    live_.reset();
    std::filesystem::remove_all(dir_.Path("output"));
  }
}

TEST_F(CleanCommand, DryRunOnlyLists) {
  std::map<std::string, std::string> before = Tree(dir_.Path("output"));
  CliResult r = RunCli({"clean", "--keep", "1", "--dry-run"}, {.cwd = dir_.path()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, Fill("Kolvane dev\n\n"
                        "Cleaning output: 5 run folders, keeping the newest 1 (dry run: nothing is removed)\n"
                        "  would remove output/{oldest} (1.5 KiB)\n"
                        "  would remove output/{old} (1.5 KiB)\n"
                        "  skipped output/{live}: in use by a running marbek\n"
                        "  would remove output/{recent} (1.5 KiB)\n"
                        "\nWould remove 3 run folders, freeing 4.5 KiB\n"));
  EXPECT_EQ(Tree(dir_.Path("output")), before);
}

TEST_F(CleanCommand, FlagsAreCounts) {
  for (const char* value : {"x", "1.5", ""}) {
    CliResult r = RunCli({"clean", "--keep", value}, {.cwd = dir_.path()});
    EXPECT_EQ(r.status, 1) << value;
    EXPECT_TRUE(util::Contains(r.err, std::string("\"") + value + "\" is not a whole number")) << r.err;
  }
  EXPECT_EQ(NamesIn(dir_.Path("output")).size(), 7u);
}

// Every step holds its run directory while it works: `clean` beside it leaves the folder alone.
TEST_F(CleanCommand, AStepAtWorkKeepsItsRunDirectory) {
  live_.reset();
  // A run named a day ahead is the newest, so the step's own run directory is one `clean` may take.
  runs_["ahead"] = StampAgo(std::chrono::hours(-24));
  dir_.Write("output/" + runs_["ahead"] + "/intermediate/images.json", Kilobytes(1));
  const size_t before = NamesIn(dir_.Path("output")).size();
  ASSERT_EQ(::mkfifo(dir_.Path("research.csv").c_str(), 0600), 0);  // `convert` waits at its input
  std::string step_run;
  std::chrono::steady_clock::time_point claimed;
  CliResult cleaned;
  auto beside_the_step = [&](const std::string&) {
    std::vector<std::string> names = NamesIn(dir_.Path("output"));
    if (names.size() == before) return false;  // the step has not claimed its run directory yet
    for (const auto& name : names) {
      if (Left().count(name) > 0 && name != "backup" && name != "old copy") step_run = name;
    }
    // The claim comes a moment before the lock: wait for the lock (a step that never takes it
    // is found out after a while).
    if (claimed == std::chrono::steady_clock::time_point()) claimed = std::chrono::steady_clock::now();
    bool locked = util::DirLock(dir_.Path("output/" + step_run), util::DirLock::Mode::kRemoving).error() == EBUSY;
    if (!locked && std::chrono::steady_clock::now() - claimed < std::chrono::seconds(10)) return false;
    cleaned = RunCli({"clean", "--keep", "0"}, {.cwd = dir_.path()});
    return true;
  };
  RunCli({"convert", "-i", "research.csv"}, {.cwd = dir_.path(), .signal_when = beside_the_step, .signal = 9});
  ASSERT_FALSE(step_run.empty());
  EXPECT_EQ(cleaned.status, 0) << cleaned.err;
  EXPECT_TRUE(util::Contains(cleaned.out, "  skipped output/" + step_run + ": in use by a running marbek\n"))
      << cleaned.out;
  EXPECT_EQ(Left(), (std::set<std::string>{"ahead", step_run, "backup", "old copy"}));
}

}  // namespace
}  // namespace marbek::testing
