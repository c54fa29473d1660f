#pragma once
// The text of the marbek::Error that a call throws, so tests can compare exact messages.

#include <functional>
#include <string>

#include "util/error.h"

namespace marbek::testing {

// "no error" when the call returns normally.
inline std::string ErrorText(const std::function<void()>& call) {
  try {
    call();
  } catch (const Error& e) {
    return e.what();
  }
  return "no error";
}

}  // namespace marbek::testing
