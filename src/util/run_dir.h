#pragma once
// The run directory of an invocation: <output_dir>/<YYYYMMDDhhmmss> in local time.

#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/clock.h"

namespace marbek::util {

// The run directory's name for a start at `t`: <output_dir>/20250131094501.
std::string RunDirectory(const std::string& output_dir, std::chrono::system_clock::time_point t);

// Names the run directory after the clock's current second and claims it with a mkdir that
// fails when the name exists: an invocation started in the same second as an earlier one waits
// for the next second rather than write into (and over) the earlier one's results. `made`
// receives the directories made on the way (missing ancestors, then the run directory), for
// RemoveUnused; the claimed directory gets its marker. When the directory cannot be made for another reason, its name
// is returned unclaimed and the first step that writes reports the fault.
std::string ClaimRunDirectory(const std::string& output_dir, Clock& clock, std::vector<std::string>* made);

// Removes the directories of `made` that are still empty (but for the run marker), innermost
// first, so that an invocation that wrote nothing leaves nothing behind.
void RemoveUnused(const std::vector<std::string>& made);

// The start time (local time, as RunDirectory names it) of a run directory's name; nothing for
// a name that is not one of ours ("backup", "old copy", "20250131094501 copy"): such a folder
// is the seller's, never a run.
std::optional<std::time_t> RunStart(std::string_view name);

// The file a run directory is marked with as it is claimed: "<seconds since 1970> <UTC time>".
inline constexpr const char* kRunMarker = ".marbek-run";

// When a run directory's run started: its marker's time, else (a run of an earlier version)
// the time its name gives. Nothing for a folder named otherwise.
std::optional<std::time_t> RunDirStart(const std::string& dir);

// The run directories in `output_dir`, the newest first by RunDirStart: the folders named as
// RunDirectory names them. One that says it started more than a day from now is passed over and
// named in `future`: it would hide every later run. Nothing when the folder cannot be read.
std::vector<std::string> RunDirsNewestFirst(const std::string& output_dir, std::vector<std::string>* future = nullptr);

}  // namespace marbek::util
