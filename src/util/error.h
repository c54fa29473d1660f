#pragma once
// The one error type of the project: it carries the text the user reads.

#include <stdexcept>
#include <string>

#include <fmt/format.h>

namespace marbek {

class Error : public std::runtime_error {
 public:
  // kInterrupted: the user pressed Ctrl-C (or the process got SIGTERM); not a failure.
  // kUsage: the command line itself is wrong (a flag missing or misplaced); the command's usage
  // follows the message.
  enum class Kind { kGeneric, kTimeout, kNotFound, kInterrupted, kUsage };

  explicit Error(const std::string& message, Kind kind = Kind::kGeneric)
      : std::runtime_error(message), kind_(kind) {}

  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// "context: cause", keeping the cause's kind so callers can still branch on it.
inline Error Wrap(std::string_view context, const std::exception& cause) {
  const auto* e = dynamic_cast<const Error*>(&cause);
  return Error(fmt::format("{}: {}", context, cause.what()), e ? e->kind() : Error::Kind::kGeneric);
}

}  // namespace marbek
