#pragma once
// The completion scripts that `marbek completion [bash|powershell]` prints.

#include <string>
#include <vector>

namespace marbek::cli {

// For bash: commands, flags, and files after the flags that name one.
std::string BashCompletion(const std::vector<std::string>& commands);

// For PowerShell (Register-ArgumentCompleter): commands, flags, the template families after
// --family, the shells after `completion`, and files after the flags that name one.
std::string PowerShellCompletion(const std::vector<std::string>& commands);

}  // namespace marbek::cli
