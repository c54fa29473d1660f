#pragma once
// s3rver (an S3-compatible server from npm) on 127.0.0.1, started for a test suite.

#include <sys/types.h>

#include <string>

#include "support/cli_runner.h"

namespace marbek::testing {

class S3rver {
 public:
  // Starts s3rver with an empty data directory and the given bucket. running() is false
  // when node or the package is missing (`cd tests && npm install`).
  explicit S3rver(const std::string& bucket);
  ~S3rver();
  S3rver(const S3rver&) = delete;
  S3rver& operator=(const S3rver&) = delete;

  bool running() const { return port_ != 0; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  TempDir data_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace marbek::testing
