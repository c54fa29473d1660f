/*
 * Checks how the path of the frame image is chosen: a configured path that exists is returned
 * untouched, otherwise the embedded image is written below a cache folder and the path of that
 * copy returned. The tests that touch the disk work in a temporary folder and point the cache
 * there through environment variables, which ScopedEnv restores at the end of the test. Expected
 * bytes are taken from the embedded file itself, so replacing the image does not break the tests.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>

#include "assets/assets.h"
#include "assets/embedded.h"
#include "support/cli_runner.h"
#include "support/linux_only.h"
#include "util/error.h"
#include "util/files.h"
#include "support/error_text.h"

namespace marbek::assets {
namespace {

// Sets environment variables for one test and puts the old values back afterwards.
class ScopedEnv {
 public:
  void Set(const char* name, const char* value) {
    // Only the first Set of a name saves the old value, so a second one cannot overwrite it with
    // the test's own. An unset variable is kept as nullopt, apart from an empty one, and is unset
    // again afterwards.
    if (!saved_.count(name)) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    for (auto& [name, value] : saved_) value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

std::string BuiltInFrameBytes() { return std::string(*FindEmbedded("assets/frame.png")); }

unsigned Mode(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

TEST(ResolveFrameImagePath, WritesTheBuiltInFrameToTheCache) {
  MARBEK_LINUX_ONLY("the Linux cache folder; WindowsFolders covers %LOCALAPPDATA%");
  testing::TempDir dir;
  ScopedEnv env;
  env.Set("XDG_CACHE_HOME", dir.Path("cache").c_str());
  const std::string copy = dir.Path("cache/kolvane/asset/frame.png");
  // An empty setting and a path to nothing must both end at the cached copy, which is removed each
  // round so that the second has to write it anew.
  for (const std::string& configured : {std::string(), dir.Path("missing.png")}) {
    SCOPED_TRACE(configured);
    ::unlink(copy.c_str());
    EXPECT_EQ(ResolveFrameImagePath(configured), copy);
    EXPECT_EQ(util::ReadFile(copy), BuiltInFrameBytes());
  }
  // The umask can only be read by setting it, so it is put back at once. With 022 the file must
  // come out as 0644 and the folder as 0755; with 077, as 0600 and 0700.
  mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(Mode(copy), 0644 & ~mask);
  EXPECT_EQ(Mode(dir.Path("cache/kolvane")), 0755 & ~mask);

  // A damaged copy heals on the next call.
  util::WriteFile(copy, "garbage");
  ResolveFrameImagePath("");
  EXPECT_EQ(util::ReadFile(copy), BuiltInFrameBytes());
}

TEST(ResolveFrameImagePath, ExistingConfiguredPathIsUsedAsItIs) {
  testing::TempDir dir;
  ScopedEnv env;
  env.Set("XDG_CACHE_HOME", dir.Path("cache").c_str());
  std::string mine = dir.Write("my frame.png", "not even an image");
  std::string folder = dir.Path("cache");  // a directory passes the status query too
  util::MakeDirs(folder);
  EXPECT_EQ(ResolveFrameImagePath(mine), mine);
  EXPECT_EQ(ResolveFrameImagePath(folder), folder);
  EXPECT_FALSE(util::Exists(dir.Path("cache/kolvane")));
}

TEST(ResolveFrameImagePath, FallsBackToTheTemporaryDirectory) {
  MARBEK_LINUX_ONLY("the Linux cache folder; WindowsFolders covers %LOCALAPPDATA%");
  testing::TempDir dir;
  ScopedEnv env;
  env.Set("XDG_CACHE_HOME", nullptr);
  env.Set("HOME", nullptr);
  env.Set("TMPDIR", dir.path().c_str());
  EXPECT_EQ(ResolveFrameImagePath(""), dir.Path("kolvane/asset/frame.png"));
  EXPECT_EQ(util::ReadFile(dir.Path("kolvane/asset/frame.png")), BuiltInFrameBytes());
}

TEST(ResolveFrameImagePath, Failures) {
  MARBEK_LINUX_ONLY("the Linux cache folder; WindowsFolders covers %LOCALAPPDATA%");
  testing::TempDir dir;
  ScopedEnv env;
  std::string blocker = dir.Write("blocker", "a file where a folder should be");
  env.Set("XDG_CACHE_HOME", blocker.c_str());
  EXPECT_EQ(testing::ErrorText([] { ResolveFrameImagePath(""); }),
            "creating asset cache dir: mkdir " + blocker + ": not a directory");

  // A folder takes the file's own name here, so the parent folders are fine and only opening the
  // file fails.
  util::MakeDirs(dir.Path("c/kolvane/asset/frame.png"));
  env.Set("XDG_CACHE_HOME", dir.Path("c").c_str());
  std::string dest = dir.Path("c/kolvane/asset/frame.png");
  EXPECT_EQ(testing::ErrorText([] { ResolveFrameImagePath(""); }),
            "writing bundled file " + dest + ": open " + dest + ": is a directory");

  EXPECT_EQ(testing::ErrorText([&] { materializeBundledFile("defaults/asset/logo.png", dir.Path("x.png")); }),
            "reading bundled file defaults/asset/logo.png: open defaults/asset/logo.png: file does not exist");
  // The failed lookup must leave no empty destination file behind.
  EXPECT_FALSE(util::Exists(dir.Path("x.png")));
}

TEST(BuiltInTree, MapsTreePathsOntoEmbeddedFiles) {
  EXPECT_EQ(FindBundled("defaults/asset/frame.png").value_or(""), BuiltInFrameBytes());
  // Near misses: a folder, a missing or extra level, the embedded name itself, another letter case
  // and an empty path.
  for (const char* path : {"defaults/asset/", "defaults/frame.png", "assets/frame.png", "defaults/asset/x/frame.png",
                           "defaults/asset/FRAME.PNG", ""}) {
    EXPECT_FALSE(FindBundled(path).has_value()) << path;
  }
}

}  // namespace
}  // namespace marbek::assets
