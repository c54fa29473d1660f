/*
 * Covers the life of a run directory, whose name is its start time to the second: claiming a free
 * name, giving back unused folders, reading the time from a name, listing runs and locking them.
 * The claiming tests use a fake clock, so waits show up as recorded pauses, while the folders are
 * real ones in a temporary directory. The list filled by ClaimRunDirectory is what RemoveUnused
 * later takes to undo the claim.
 */
#include "util/run_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <ctime>
#include <optional>
#include <vector>

#include "support/cli_runner.h"
#include "support/fake_clock.h"
#include "util/platform.h"

namespace marbek::util {
namespace {

using testing::FakeClock;

// 31 January 2025, 09:45:01.250 local time.
std::chrono::system_clock::time_point Start() {
  // tm_year counts from 1900 and tm_mon from 0, so 125 and 0 mean January 2025. An tm_isdst of -1
  // lets mktime work out daylight saving. A time_t has whole seconds here, so the 250 ms are added
  // afterwards.
  std::tm t{};
  t.tm_year = 125, t.tm_mon = 0, t.tm_mday = 31, t.tm_hour = 9, t.tm_min = 45, t.tm_sec = 1, t.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&t)) + std::chrono::milliseconds(250);
}

bool IsDir(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TEST(ClaimRunDirectory, FreeNameIsTakenAtOnceAndGivenBackWhenUnused) {
  testing::TempDir tmp;
  FakeClock clock(Start());
  std::string out = tmp.Path("out/nested");
  std::vector<std::string> made;
  EXPECT_EQ(ClaimRunDirectory(out, clock, &made), out + "/20250131094501");
  EXPECT_TRUE(clock.pauses().empty());
  // Parents come before children, and both missing parents are recorded along with the run
  // directory itself.
  EXPECT_EQ(made, (std::vector<std::string>{tmp.Path("out"), out, out + "/20250131094501"}));
  EXPECT_TRUE(IsDir(out + "/20250131094501"));  // claimed: it exists now
  RemoveUnused(made);
  EXPECT_FALSE(IsDir(tmp.Path("out")));

  // The list is reused, so the entries of the first claim must go before the second one fills it.
  made.clear();
  std::string run = ClaimRunDirectory(out, clock, &made);
  tmp.Write("out/nested/20250131094501/intermediate/titles.json", "[]");
  RemoveUnused(made);
  EXPECT_TRUE(IsDir(run + "/intermediate"));  // written into: kept
}

TEST(ClaimRunDirectory, TakenNameWaitsForTheNextFreeSecond) {
  testing::TempDir tmp;
  tmp.Write("out/20250131094501/intermediate/titles.json", "[]");
  tmp.Write("out/20250131094502", "a file of that name counts as taken");
  FakeClock clock(Start());
  std::vector<std::string> made;
  // The clock starts at 01.250 s and 01 is taken, so the first pause is 750 ms, to 02.000. A file
  // holds 02, so a full 1000 ms follows, to 03.000.
  EXPECT_EQ(ClaimRunDirectory(tmp.Path("out"), clock, &made), tmp.Path("out/20250131094503"));
  // `out` already existed, so it is not listed and would not be removed.
  EXPECT_EQ(made, std::vector<std::string>{tmp.Path("out/20250131094503")});
  EXPECT_EQ(clock.pauses(), (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(750),
                                                                   std::chrono::milliseconds(1000)}));
}

TEST(ClaimRunDirectory, OtherFaultsAreLeftToTheStepThatWrites) {
  testing::TempDir tmp;
  tmp.Write("file", "not a directory");
  FakeClock clock(Start());
  std::vector<std::string> made;
  // A parent that is a plain file is no name clash, so waiting would not help: the name comes back
  // at once, with nothing created or recorded.
  EXPECT_EQ(ClaimRunDirectory(tmp.Path("file"), clock, &made), tmp.Path("file/20250131094501"));
  EXPECT_EQ(ClaimRunDirectory(tmp.Path("file/sub"), clock, &made), tmp.Path("file/sub/20250131094501"));
  EXPECT_TRUE(clock.pauses().empty());
  EXPECT_TRUE(made.empty());
}

// Only names that RunDirectory makes are runs: a seller's copy of a run folder is not one.
TEST(RunStart, OnlyTheNamesOfRunDirectories) {
  std::tm t{};
  t.tm_year = 125, t.tm_mon = 0, t.tm_mday = 31, t.tm_hour = 9, t.tm_min = 45, t.tm_sec = 1, t.tm_isdst = -1;
  EXPECT_EQ(RunStart("20250131094501"), std::mktime(&t));
  // Among these are 13 and 15 digits instead of 14, month 13, hour 24 and a trailing letter.
  const char* foreign[] = {"backup", "old copy", "20250131094501 copy", "2025013109450", "202501310945010",
                           "20251331094501", "20250131244501", "2025013109450x", ""};
  for (const char* name : foreign) EXPECT_EQ(RunStart(name), std::nullopt) << name;
}

// Regression: "backup" and "old copy" sort after every start time, so they were taken for the
// newest run.
TEST(RunDirsNewestFirst, FoldersNamedAsRunsOnly) {
  testing::TempDir tmp;
  for (const char* dir : {"20250101000000", "20250102000000", "backup", "old copy", "20250103000000 copy"}) {
    tmp.Write(std::string("out/") + dir + "/intermediate/titles.json", "[]");
  }
  // Its name would sort as the newest run, so only the check for a folder keeps it out.
  tmp.Write("out/20250104000000", "a file, not a folder");
  EXPECT_EQ(RunDirsNewestFirst(tmp.Path("out")),
            (std::vector<std::string>{tmp.Path("out/20250102000000"), tmp.Path("out/20250101000000")}));
  EXPECT_TRUE(RunDirsNewestFirst(tmp.Path("missing")).empty());
}

// Writers share a run directory; the remover gets it only when no writer holds it.
TEST(DirLock, RemoverWaitsForNoWriter) {
  testing::TempDir tmp;
  std::string run = tmp.Path("20250131094501");
  ASSERT_EQ(MakeOneDir(run, 0755), 0);
  {
    DirLock writer(run, DirLock::Mode::kWriting);
    ASSERT_EQ(writer.error(), 0);
    DirLock another(run, DirLock::Mode::kWriting);
    EXPECT_EQ(another.error(), 0);
    // Both writers still hold their locks here, and the remover is refused with EBUSY. Once the
    // block has released them, the same request succeeds.
    EXPECT_EQ(DirLock(run, DirLock::Mode::kRemoving).error(), EBUSY);
  }
  EXPECT_EQ(DirLock(run, DirLock::Mode::kRemoving).error(), 0);
  EXPECT_EQ(DirLock(tmp.Path("missing"), DirLock::Mode::kRemoving).error(), ENOENT);
}

}  // namespace
}  // namespace marbek::util
