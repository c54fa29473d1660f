#pragma once
// The command line: the command table, its flags and help, and the exit statuses.

#include <string>

namespace marbek::cli {

void SetVersion(std::string version);
const std::string& Version();
// The Base64 Ed25519 key that update archives must be signed with; empty in a build without one.
void SetUpdatePublicKey(std::string key);

// Runs the command tree on the process arguments and returns the exit status.
int Execute(int argc, char** argv);

}  // namespace marbek::cli
