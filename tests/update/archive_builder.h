#pragma once
// Builds small tar.gz and zip archives in memory for the update tests.

#include <string>
#include <vector>

namespace marbek::testing {

struct ArchiveEntry {
  std::string name;
  std::string content;
  bool directory = false;
};

std::string MakeTarGz(const std::vector<ArchiveEntry>& entries);
std::string MakeZip(const std::vector<ArchiveEntry>& entries);

}  // namespace marbek::testing
