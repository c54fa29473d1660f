// Linux only: links, owners and modes of POSIX folders.
#include "browser/profile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "browser/browser.h"
#include "browser/platform.h"
#include "support/cli_runner.h"
#include "util/error.h"
#include "util/files.h"

namespace marbek::browser {
namespace {

// Regression: a profiles folder planted in a shared /tmp as a link made marbek delete another
// folder's 8-character subfolders, and one made first by another user held the seller's profiles.
TEST(ProfilesFolder, OnlyAPrivateFolderOfOurOwnIsUsed) {
  testing::TempDir tmp;
  ::setenv("TMPDIR", tmp.path().c_str(), 1);
  const std::string folder = tmp.Path(ProfilesFolderName());
  const std::string tail = " (remove it, or set TMPDIR to a folder of your own)";
  struct Case {
    const char* name;
    std::function<void()> plant;
    std::string error;
  } cases[] = {
      {"link",
       [&] {
         tmp.Write("theirs/abcd1234/marbek.lock", "1\n");  // looks like a profile left by a killed run
         std::filesystem::create_directory_symlink(tmp.Path("theirs"), folder);
       },
       "it is a symbolic link"},
      {"mode",
       [&] {
         ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
         ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
       },
       "its mode is 0755, not 0700"},
      {"owner",
       [&] {
         ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
         if (::geteuid() == 0) ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
       },
       ::geteuid() == 0 ? "it belongs to another user" : ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(folder);
    c.plant();
    RemoveStaleProfiles();
    EXPECT_TRUE(util::Exists(tmp.Path("theirs/abcd1234/marbek.lock")));
    try {
      Profile p = Profile::Create();
      EXPECT_EQ(c.error, "") << "a folder that is not ours was used";
      p.Remove();
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), "refusing the profiles folder " + folder + ": " + c.error + tail);
    }
  }
  std::filesystem::remove_all(folder);
  Profile fresh = Profile::Create();  // made private when it is missing
  struct stat st {};
  ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  fresh.Remove();
  ::unsetenv("TMPDIR");
}

}  // namespace
}  // namespace marbek::browser
