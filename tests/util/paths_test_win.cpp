// Paths and files as Windows has them (the Windows suite only).

#include <gtest/gtest.h>
#include <windows.h>

#include "support/cli_runner.h"
#include "util/error.h"
#include "util/files.h"
#include "util/platform.h"

namespace marbek::util {
namespace {

// A path typed or dropped on Windows: the configuration's folder was "." and nothing beside the
// configuration was found.
TEST(WindowsPaths, ABackslashSeparatesToo) {
  EXPECT_EQ(DirName("C:\\shop\\config.yaml"), "C:\\shop");
  EXPECT_EQ(DirName("C:\\config.yaml"), "C:\\");
  EXPECT_EQ(DirName("D:\\作業 フォルダ/conf\\config.yaml"), "D:\\作業 フォルダ/conf");
  EXPECT_EQ(ShownPath("output/20261216090000/report.html"), "output\\20261216090000\\report.html");
}

// Regression: a fee file given as Z:\shop\data\fees.yaml was read as Z:\shop/Z:\shop\data\fees.yaml.
TEST(WindowsPaths, DrivesSharesAndRootRelativePathsAreAbsolute) {
  EXPECT_EQ(PathBeside("Z:\\shop\\config.yaml", "Z:\\shop\\data\\fees.yaml"), "Z:\\shop\\data\\fees.yaml");
  EXPECT_EQ(PathBeside("Z:\\shop\\config.yaml", "c:/fees.yaml"), "c:/fees.yaml");
  EXPECT_EQ(PathBeside("Z:\\shop\\config.yaml", "\\\\server\\share\\fees.yaml"), "\\\\server\\share\\fees.yaml");
  EXPECT_EQ(PathBeside("Z:\\shop\\config.yaml", "\\fees.yaml"), "\\fees.yaml");
  EXPECT_EQ(PathBeside("Z:\\shop\\config.yaml", "data\\fees.yaml"), "Z:\\shop/data\\fees.yaml");
  EXPECT_EQ(FileURL("C:\\shop\\作業 1\\report.html"), "file:///C:/shop/%E4%BD%9C%E6%A5%AD%201/report.html");
}

// A file open in Excel cannot be replaced; the message says what to do about it.
TEST(WriteFile, AFileOpenInAnotherProgramIsNamed) {
  testing::TempDir dir;
  std::string path = dir.Write("products.csv", "old");
  HANDLE held = CreateFileW(FsPath(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  try {
    WriteFile(path, "new");
    ADD_FAILURE() << "replaced a locked file";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()),
              util::ShownPath(path) + " is open in another program (Excel?): close it and run again");
  }
  CloseHandle(held);
  EXPECT_EQ(dir.Read("products.csv"), "old");
}

}  // namespace
}  // namespace marbek::util
