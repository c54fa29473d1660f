#pragma once
// Included into every test file of the Windows suite: setenv and unsetenv, which the tests
// use and Windows' C runtime names differently.

#include <stdlib.h>

inline int setenv(const char* name, const char* value, int overwrite) {
  if (!overwrite && getenv(name) != nullptr) return 0;
  return _putenv_s(name, value);
}

inline int unsetenv(const char* name) { return _putenv_s(name, ""); }
