#pragma once
// A real write failure on every system: while a WriteLimit lives, no file written through the
// file helpers may grow beyond `bytes`, and a write past that fails with "file too large", as a
// file size limit makes it fail on Linux.

#include <cerrno>
#include <map>
#include <mutex>

#include "util/os.h"

namespace marbek::testing {

class WriteLimit final : public util::os::System {
 public:
  explicit WriteLimit(size_t bytes) : bytes_(bytes), scope_(this) {}

  int OpenFile(const std::string& path, util::os::Open how, unsigned mode, int* fd) override {
    int err = System::OpenFile(path, how, mode, fd);
    std::lock_guard<std::mutex> lock(mu_);
    if (err == 0) written_[*fd] = 0;
    return err;
  }

  int Write(int fd, std::string_view data) override {
    std::lock_guard<std::mutex> lock(mu_);
    size_t& written = written_[fd];
    size_t room = bytes_ > written ? bytes_ - written : 0;
    if (data.size() <= room) {
      written += data.size();
      return System::Write(fd, data);
    }
    written += room;
    if (int err = System::Write(fd, data.substr(0, room))) return err;
    return EFBIG;
  }

 private:
  const size_t bytes_;
  std::mutex mu_;
  std::map<int, size_t> written_;  // by open file
  util::os::ScopedSystem scope_;   // last: in place only while the rest lives
};

}  // namespace marbek::testing
