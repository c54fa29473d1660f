/*
 * Tests the steps of a self-update apart from download and signature: comparing versions, pulling
 * the program out of an archive, and putting it in place of the old one. The archives are built in
 * memory, and the extractors get them as strings. The install tests work on real files in a
 * temporary directory and check afterwards that no temporary file is left behind. Failures are
 * compared by their message, so these tests also fix the error texts.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/cli_runner.h"
#include "support/linux_only.h"
#include "update/archive_builder.h"
#include "update/check.h"
#include "update/selfupdate.h"
#include "util/error.h"

namespace marbek::update {
namespace {

using testing::ArchiveEntry;

// Parts are compared as numbers, so 1.10.0 is newer than 1.9.0 although "10" sorts before "9" as
// text. A leading "v", leading zeros and missing trailing zeros make no difference: 1.2 equals
// 1.2.0. The value 100000000000000000000 exceeds 64 bits and must still compare correctly, and a
// differing suffix such as rc2 against rc1 counts as well.
TEST(UpdateVersions, NewerByDottedNumbers) {
  struct {
    const char* reported;
    const char* own;
    bool newer;
  } cases[] = {
      {"v1.2.0", "1.1.9", true},  {"1.2.0", "v1.2.0", false}, {"1.1.9", "1.2.0", false},
      {"1.10.0", "1.9.0", true},  {"1.9.0", "1.10.0", false}, {"2", "1.99.99", true},
      {"1.2.0.1", "1.2", true},   {"1.2", "1.2.0", false},    {"1.02.0", "1.2.0", false},
      {"100000000000000000000.0", "99999999999999999999.9", true},
      {"1.2.0-rc2", "1.2.0-rc1", true},
  };
  for (const auto& c : cases) EXPECT_EQ(IsNewer(c.reported, c.own), c.newer) << c.reported << " vs " << c.own;
}

TEST(UpdateArchives, FindsTheMemberByItsLastPathComponent) {
  const std::string member = "marbek-linux-amd64";
  // Matching is on the whole last component, so a ".sig" suffix rules a member out. A directory
  // with the right name doesn't count, nor does a file inside it, and of two matches the first in
  // the archive wins.
  struct Case {
    const char* name;
    std::vector<ArchiveEntry> entries;
    std::string want;  // content, or the error text
  } cases[] = {
      {"at the top", {{"README.md", "read me"}, {member, "binary"}}, "binary"},
      {"in a subdirectory", {{"bin/", "", true}, {"bin/" + member, "in bin"}}, "in bin"},
      {"first of two", {{"a/" + member, "first"}, {"b/" + member, "second"}}, "first"},
      {"only a directory of that name",
       {{member + "/", "", true}, {member + "/marbek", "inner"}},
       "アーカイブ内にバイナリが見つかりません: marbek-linux-amd64"},
      {"under another name",
       {{"marbek-windows-amd64.exe", "windows"}, {member + ".sig", "sig"}},
       "アーカイブ内にバイナリが見つかりません: marbek-linux-amd64"},
  };
  for (const auto& c : cases) {
    // Each case runs in both formats, and the two extractors must agree on content and error text.
    for (bool zip : {false, true}) {
      std::string data = zip ? testing::MakeZip(c.entries) : testing::MakeTarGz(c.entries);
      // Holds either the extracted content or the error text, so one comparison covers success and
      // failure.
      std::string got;
      try {
        got = zip ? extractBinaryFromZip(data, member) : extractBinaryFromTarGz(data, member);
      } catch (const Error& e) {
        got = e.what();
      }
      EXPECT_EQ(got, c.want) << c.name << (zip ? " (zip)" : " (tar.gz)");
    }
  }
}

TEST(UpdateArchives, DamagedArchivesFailWithTheReadersError) {
  std::string tgz = testing::MakeTarGz({{"marbek-linux-amd64", std::string(100000, 'x')}});
  // The zip's end record takes 22 bytes, so cutting 30 off the end removes it and 8 bytes of the
  // central directory before it. The member's own data stays intact, yet extraction is expected to
  // fail.
  std::string zip = testing::MakeZip({{"marbek-linux-amd64", "binary"}});
  struct {
    const char* name;
    bool zip;
    std::string data;
    const char* want;
  } cases[] = {
      {"not gzip", false, "plain text, not an archive", "Unrecognized archive format"},
      {"truncated gzip", false, tgz.substr(0, tgz.size() / 2), "truncated gzip input"},
      {"a zip under a tar.gz name", false, zip, "Unrecognized archive format"},
      {"not zip", true, "plain text, not an archive", "Unrecognized archive format"},
      {"zip without its directory", true, zip.substr(0, zip.size() - 30), "Unrecognized archive format"},
  };
  for (const auto& c : cases) {
    try {
      std::string got = c.zip ? extractBinaryFromZip(c.data, "marbek-linux-amd64")
                              : extractBinaryFromTarGz(c.data, "marbek-linux-amd64");
      // ADD_FAILURE records the failure and goes on, where FAIL would return and leave the
      // remaining cases untested.
      ADD_FAILURE() << c.name << ": extracted " << got.size() << " bytes";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), c.want) << c.name;
    }
  }
}

// Names of the files in `dir` that begin with "marbek-update-".
std::vector<std::string> TempFiles(const std::string& dir) {
  std::vector<std::string> names;
  // Looks at this directory only, not below it. The order of the names is unspecified, which is
  // harmless as the callers expect an empty list.
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    if (name.rfind("marbek-update-", 0) == 0) names.push_back(name);
  }
  return names;
}

TEST(UpdateInstall, ReplacesTheProgramWithAnExecutableFile) {
  MARBEK_LINUX_ONLY("POSIX permission bits, which reduce to Windows' defaults");
  testing::TempDir dir;
  std::string program = dir.Write("marbek", "old program");
  // Starts with a mode other than the expected one, so the 0755 below has to come from the
  // installation and not from the old file.
  chmod(program.c_str(), 0700);
  installBinary(program, "new program");
  EXPECT_EQ(dir.Read("marbek"), "new program");
  struct stat st {};
  ASSERT_EQ(stat(program.c_str(), &st), 0);
  // The mask drops the file type but keeps the setuid, setgid and sticky bits, so a stray one of
  // those would fail too.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(TempFiles(dir.path()), std::vector<std::string>{});
}

TEST(UpdateInstall, FailureLeavesTheProgramAndNoTemporaryFile) {
  MARBEK_LINUX_ONLY("the system's words for a directory in the way differ");
  testing::TempDir dir;
  // rename(2) cannot put a file over a directory that holds something.
  dir.Write("marbek/keep", "old program");
  try {
    installBinary(dir.Path("marbek"), "new program");
    // FAIL returns from the test instead of throwing, so the handler below doesn't see it.
    FAIL() << "the rename over a directory succeeded";
  } catch (const Error& e) {
    std::string text = e.what();
    // Only the beginning is compared, because the rest of the temporary file's name is random.
    EXPECT_EQ(text.rfind("バイナリの置き換えに失敗: rename " + dir.Path("marbek-update-"), 0), 0u) << text;
    // The expected ending, ": is a directory", is 16 characters long.
    EXPECT_EQ(text.substr(text.size() - 16), ": is a directory") << text;
  }
  EXPECT_EQ(dir.Read("marbek/keep"), "old program");
  EXPECT_EQ(TempFiles(dir.path()), std::vector<std::string>{});

  try {
    installBinary(dir.Path("missing/marbek"), "new program");
    FAIL() << "a temporary file was made in a missing directory";
  } catch (const Error& e) {
    // The file is never created, so the message still shows the name pattern with its X's
    // unreplaced and can be compared in full.
    EXPECT_EQ(std::string(e.what()), "一時ファイル作成に失敗: open " + dir.Path("missing/marbek-update-XXXXXX") +
                                         ": no such file or directory");
  }
}

}  // namespace
}  // namespace marbek::update
