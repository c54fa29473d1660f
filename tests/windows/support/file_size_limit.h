#pragma once
// The Windows suite's stand-in for support/file_size_limit.h: Windows has no per-process
// file size limit, so the tests that need a real write failure are left out there
// (tests/windows/run.sh names them) and this one only lets their files compile.

#include <cstdint>

namespace marbek::testing {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(uint64_t) {}
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
};

}  // namespace marbek::testing
