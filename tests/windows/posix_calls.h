#pragma once
// Included into every test file of the Windows suite: the few POSIX calls the tests use that
// Windows' C runtime names or shapes differently (the mode of mkdir means nothing there).

#include <direct.h>
#include <stdlib.h>

inline int setenv(const char* name, const char* value, int overwrite) {
  if (!overwrite && getenv(name) != nullptr) return 0;
  return _putenv_s(name, value);
}

inline int unsetenv(const char* name) { return _putenv_s(name, ""); }

inline int mkdir(const char* path, unsigned) { return _mkdir(path); }
