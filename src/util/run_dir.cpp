#include "util/run_dir.h"

#include <sys/stat.h>

#include <cerrno>
#include <ctime>

#include "util/files.h"

namespace marbek::util {

namespace {

std::string Stamp(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm local{};
  localtime_r(&secs, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local);
  return stamp;
}

}  // namespace

std::string RunDirectory(const std::string& output_dir, std::chrono::system_clock::time_point t) {
  return JoinPath(output_dir, Stamp(t));
}

std::string ClaimRunDirectory(const std::string& output_dir, Clock& clock) {
  try {
    MakeDirs(output_dir);
  } catch (const std::exception&) {
    return RunDirectory(output_dir, clock.Now());
  }
  for (;;) {
    auto now = clock.Now();
    std::string dir = RunDirectory(output_dir, now);
    if (::mkdir(dir.c_str(), 0755) == 0 || errno != EEXIST) return dir;
    auto into_second = now.time_since_epoch() % std::chrono::seconds(1);
    clock.Sleep(std::chrono::ceil<std::chrono::milliseconds>(std::chrono::seconds(1) - into_second));
  }
}

}  // namespace marbek::util
