// The parts of platform.h written once over the system calls of util/os.h.

#include <cerrno>
#include <iostream>
#include <string>

#include "util/error.h"
#include "util/files.h"
#include "util/os.h"
#include "util/platform.h"

namespace marbek::util {

// On Windows the folder inherits the user's own access rules: there are no mode bits to narrow.
bool MakeNewPrivateDir(const std::string& path) {
  int err = os::Current().MakeDir(path, 0700);
  if (err == 0) return true;
  if (err == EEXIST) return false;
  throw Error(SystemErrorText("mkdir", path, err));
}

int MakeOneDir(const std::string& path, unsigned mode) { return os::Current().MakeDir(path, mode); }

bool RemoveEmptyDir(const std::string& path) { return os::Current().RemoveDir(path) == 0; }

void WaitForEnter() {
  std::cout << "\nPress Enter to close this window." << std::flush;
  std::string line;
  std::getline(std::cin, line);
}

bool detail::KeepWindowOpen(unsigned programs_on_console, bool input_is_console) {
  return programs_on_console == 1 && input_is_console;
}

}  // namespace marbek::util
