#pragma once
// `marbek doctor`: the checks of a setup, one line each, and the bundle a seller sends us.

#include <string>
#include <vector>

#include "steps/context.h"

namespace marbek::steps {

enum class Level { kOk, kWarn, kFail, kSkip };

struct Check {
  std::string name;  // "browser", "template beauty"
  Level level;
  std::string detail;  // what was found
  std::string fix;     // what to do about a warning or a failure; empty otherwise
};

// "[FAIL] browser: <detail> => <fix>"
std::string FormatCheck(const Check& c);

// Every check, in order: version, configuration, fee file, browser, the built-in test page,
// Amazon, the JAN site, the calculator, the rate service, R2, templates, disk, clock.
std::vector<Check> RunChecks(Context& ctx);

// --bundle FILE.zip: the newest run's evidence and failure records, the configuration file
// without anything that looks like a secret, and the version. Throws Error.
void WriteBundle(Context& ctx);

// The configuration text with the value of every key that names a key, secret, token or
// password replaced by "(removed)".
std::string WithoutSecrets(const std::string& yaml);

}  // namespace marbek::steps
