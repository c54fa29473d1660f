// Linux only: what Windows reads as a separator or a drive is part of a name here.
// Paths as POSIX systems have them.

#include <gtest/gtest.h>

#include "util/files.h"

namespace marbek::util {
namespace {

TEST(PosixPaths, BackslashesAndDriveLettersArePartOfNames) {
  EXPECT_EQ(DirName("conf\\shop.yaml"), ".");
  EXPECT_EQ(PathBeside("shop/config.yaml", "C:\\fees.yaml"), "shop/C:\\fees.yaml");
  EXPECT_EQ(ShownPath("output/20261216090000/report.html"), "output/20261216090000/report.html");
  EXPECT_EQ(FileURL("/srv/shop/作業 1/report.html"), "file:///srv/shop/%E4%BD%9C%E6%A5%AD%201/report.html");
}

}  // namespace
}  // namespace marbek::util
