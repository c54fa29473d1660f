/*
 * Exercises whole-file replacement against real temporary directories, through both WriteFile and
 * AtomicFile. Failures are provoked by a size limit, impossible paths, a stubbed replace step and
 * an object dropped uncommitted. Where an earlier file exists, the failure cases read it back
 * unchanged and list the directory, so a leftover temporary file would fail the test.
 */
#include "util/files.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "support/cli_runner.h"
#include "support/error_text.h"
#include "support/write_limit.h"
#include "util/error.h"
#include "util/os.h"

namespace marbek::util {
namespace {

TEST(WriteFile, ReplacesTheFileWholeAndLeavesNothingElse) {
  testing::TempDir dir;
  std::string path = dir.Write("out.json", "old");
  WriteFile(path, "new content");
  EXPECT_EQ(dir.Read("out.json"), "new content");
  WriteFile(dir.Path("fresh.csv"), "a,b\n");
  EXPECT_EQ(testing::NamesIn(dir.path()), (std::vector<std::string>{"fresh.csv", "out.json"}));
}

TEST(WriteFile, AFailedWriteNamesTheFinalPathAndCleansUp) {
  testing::TempDir dir;
  std::string path = dir.Write("titles.json", "earlier");
  std::string error;
  {
    // The content is twice the limit, 8192 bytes against 4096, so the failure comes while writing,
    // after the open has succeeded. The inner block confines the limit to this one write.
    testing::WriteLimit limit(4096);
    error = testing::ErrorText([&] { WriteFile(path, std::string(8192, 'x')); });
  }
  EXPECT_EQ(error, "write " + util::ShownPath(path) + ": file too large");
  EXPECT_EQ(dir.Read("titles.json"), "earlier");
  EXPECT_EQ(testing::NamesIn(dir.path()), std::vector<std::string>{"titles.json"});

  // These two fail at the open instead: a missing parent folder is not created, and a directory
  // cannot be the target.
  EXPECT_EQ(testing::ErrorText([&] { WriteFile(dir.Path("none/x.csv"), "x"); }),
            "open " + util::ShownPath(dir.Path("none/x.csv")) + ": no such file or directory");
  EXPECT_EQ(testing::ErrorText([&] { WriteFile(dir.path(), "x"); }),
            "open " + util::ShownPath(dir.path()) + ": is a directory");
}

// A file that another program keeps open (Excel does, on Windows) cannot be replaced.
class LockedFiles final : public os::System {
 public:
  int Replace(const std::string&, const std::string&) override { return EBUSY; }
};

TEST(WriteFile, AFileOpenElsewhereIsNamedAndKept) {
  testing::TempDir dir;
  std::string path = dir.Write("products.csv", "earlier");
  LockedFiles locked;
  // Declared after `locked`, so the scope ends before the object it points to is destroyed.
  os::ScopedSystem scope(&locked);
  EXPECT_EQ(testing::ErrorText([&] { WriteFile(path, "new"); }),
            util::ShownPath(path) + " is open in another program (Excel?): close it and run again");
  EXPECT_EQ(dir.Read("products.csv"), "earlier");
  EXPECT_EQ(testing::NamesIn(dir.path()), std::vector<std::string>{"products.csv"});
}

TEST(AtomicFile, DroppedBeforeCommitLeavesTheEarlierFile) {
  testing::TempDir dir;
  std::string path = dir.Write("rates.json", "earlier");
  {
    AtomicFile file(path);
    // The block ends without a commit, so the destructor has to discard what was written.
    file.Write("half of it");
  }
  EXPECT_EQ(dir.Read("rates.json"), "earlier");
  EXPECT_EQ(testing::NamesIn(dir.path()), std::vector<std::string>{"rates.json"});
}

}  // namespace
}  // namespace marbek::util
