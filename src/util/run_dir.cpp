/*
 * Claims, dates, lists and tidies run directories. A run is claimed by a mkdir that has to create
 * the directory, and a marker file with its start in seconds follows. Reading goes the other way:
 * the 14-digit name decides whether a folder is a run at all, and the marker, where readable,
 * overrides the time in that name. The vector `made`, filled outermost first while claiming, is
 * what RemoveUnused later walks backwards.
 */
#include "util/run_dir.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <functional>

#include "util/files.h"
#include "util/os.h"
#include "util/platform.h"
#include "util/text.h"

namespace marbek::util {

namespace {

// Every field has a fixed width, which is what lets RunStart cut the name at fixed positions.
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
  // A directory that appeared in the meantime gives an error here and stays out of `made`, so
  // RemoveUnused leaves it to whoever made it.
  if (MakeOneDir(dir, 0755) == 0) made->push_back(dir);
}

// A marker that cannot be written leaves the run dated by its name, as runs of earlier versions are.
void Mark(const std::string& dir, std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm utc = UtcTime(secs);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  try {
    WriteFile(JoinPath(dir, kRunMarker), std::to_string(static_cast<long long>(secs)) + " " + text + "\n");
  } catch (const std::exception&) {
  }
}

std::optional<std::time_t> MarkerTime(const std::string& dir) {
  try {
    std::string text = ReadFile(JoinPath(dir, kRunMarker), 4096);
    // From "1738316701 2025-01-31T09:45:01Z" only the part before the blank is read back.
    auto secs = ParseInt(text.substr(0, text.find(' ')));
    if (secs) return static_cast<std::time_t>(*secs);
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

}  // namespace

std::string RunDirectory(const std::string& output_dir, std::chrono::system_clock::time_point t) {
  return JoinPath(output_dir, Stamp(t));
}

std::string ClaimRunDirectory(const std::string& output_dir, Clock& clock, std::vector<std::string>* made) {
  MakeMissing(output_dir, made);
  for (;;) {
    // One reading serves the name, the marker and the wait; separate readings could straddle a
    // second and disagree.
    auto now = clock.Now();
    std::string dir = RunDirectory(output_dir, now);
    int err = MakeOneDir(dir, 0755);
    if (err == 0) {
      made->push_back(dir);
      Mark(dir, now);
      return dir;
    }
    if (err != EEXIST) return dir;
    // At 345 ms into the second the wait is 655 ms. It is rounded up, since waking a fraction
    // early would find the same taken name again.
    auto into_second = now.time_since_epoch() % std::chrono::seconds(1);
    clock.Sleep(std::chrono::ceil<std::chrono::milliseconds>(std::chrono::seconds(1) - into_second));
  }
}

void RemoveUnused(const std::vector<std::string>& made) {
  if (!made.empty()) {
    std::vector<std::string> names;
    os::Current().ListNames(made.back(), &names);
    // The marker goes only when it is the sole entry; a directory with results keeps its recorded
    // start.
    if (names.size() == 1 && names[0] == kRunMarker) RemoveFile(JoinPath(made.back(), kRunMarker));
  }
  for (auto it = made.rbegin(); it != made.rend(); ++it) {
    // A directory that stays keeps its parents from being empty, so the outer ones need no try.
    if (!RemoveEmptyDir(*it)) return;
  }
}

std::optional<std::time_t> RunStart(std::string_view name) {
  if (name.size() != 14 || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  auto number = [&](size_t at, size_t len) {
    int n = 0;
    for (size_t i = at; i < at + len; ++i) n = n * 10 + (name[i] - '0');
    return n;
  };
  std::tm tm{};
  tm.tm_year = number(0, 4) - 1900;
  tm.tm_mon = number(4, 2) - 1;
  tm.tm_mday = number(6, 2);
  tm.tm_hour = number(8, 2);
  tm.tm_min = number(10, 2);
  tm.tm_sec = number(12, 2);
  // Lets mktime work out whether summer time applied at that date; 0 would put summer starts an
  // hour off.
  tm.tm_isdst = -1;
  if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 ||
      tm.tm_sec > 60) {
    return std::nullopt;
  }
  std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  return t;
}

std::optional<std::time_t> RunDirStart(const std::string& dir) {
  // The name is tested first, so a marker alone does not turn a folder into a run.
  std::optional<std::time_t> by_name = RunStart(PathText(FsPath(dir).filename()));
  if (!by_name) return std::nullopt;
  std::optional<std::time_t> marked = MarkerTime(dir);
  // The marker is an absolute moment, while a local name is ambiguous in the hour repeated when
  // summer time ends.
  return marked ? marked : by_name;
}

std::vector<std::string> RunDirsNewestFirst(const std::string& output_dir, std::vector<std::string>* future) {
  std::vector<std::string> names;
  os::Current().ListNames(output_dir, &names);
  const std::time_t limit = std::time(nullptr) + 24 * 60 * 60;
  std::vector<std::pair<std::time_t, std::string>> runs;
  for (const auto& name : names) {
    std::string dir = JoinPath(output_dir, name);
    // RunStart looks at the text alone, so marker files are read only for names that fit.
    std::optional<std::time_t> start = RunStart(name) ? RunDirStart(dir) : std::nullopt;
    if (!start || !IsDir(dir)) continue;
    if (*start > limit) {
      if (future) future->push_back(std::move(dir));
      continue;
    }
    runs.emplace_back(*start, std::move(dir));
  }
  // The later start first; of two started in the same second, the later name.
  std::sort(runs.begin(), runs.end(), std::greater<>());
  std::vector<std::string> dirs;
  for (auto& run : runs) dirs.push_back(std::move(run.second));
  return dirs;
}

}  // namespace marbek::util
