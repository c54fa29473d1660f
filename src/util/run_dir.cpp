#include "util/run_dir.h"

#include <cerrno>
#include <ctime>

#include "util/files.h"
#include "util/platform.h"

namespace marbek::util {

namespace {

std::string Stamp(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm local = LocalTime(secs);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local);
  return stamp;
}

// Makes the missing directories of `dir`, outermost first, noting each one made. A directory
// that cannot be made is left to the claim to find out.
void MakeMissing(const std::string& dir, std::vector<std::string>* made) {
  if (dir.empty() || dir == "." || dir == "/" || IsDir(dir)) return;
  MakeMissing(DirName(dir), made);
  if (MakeOneDir(dir, 0755) == 0) made->push_back(dir);
}

}  // namespace

std::string RunDirectory(const std::string& output_dir, std::chrono::system_clock::time_point t) {
  return JoinPath(output_dir, Stamp(t));
}

std::string ClaimRunDirectory(const std::string& output_dir, Clock& clock, std::vector<std::string>* made) {
  MakeMissing(output_dir, made);
  for (;;) {
    auto now = clock.Now();
    std::string dir = RunDirectory(output_dir, now);
    int err = MakeOneDir(dir, 0755);
    if (err == 0) {
      made->push_back(dir);
      return dir;
    }
    if (err != EEXIST) return dir;
    auto into_second = now.time_since_epoch() % std::chrono::seconds(1);
    clock.Sleep(std::chrono::ceil<std::chrono::milliseconds>(std::chrono::seconds(1) - into_second));
  }
}

void RemoveUnused(const std::vector<std::string>& made) {
  for (auto it = made.rbegin(); it != made.rend(); ++it) {
    if (!RemoveEmptyDir(*it)) return;
  }
}

}  // namespace marbek::util
