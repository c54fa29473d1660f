#pragma once
// The few operating-system services the browser client needs beyond the standard library,
// kept here so that each system's version sits in a file of its own (platform_posix.cpp).

#include <cstdint>
#include <string>
#include <vector>

namespace marbek::browser {

// An open, locked lock file; kNoLock for none.
using LockHandle = intptr_t;
inline constexpr LockHandle kNoLock = -1;

// Creates the file (it must not exist), locks it and writes our process id into it. The lock
// lasts until ReleaseLock or the end of this process, however it ends; the browser does not
// inherit it. Throws Error.
LockHandle CreateLockFile(const std::string& path);

// Locks an existing lock file when no process holds it; kNoLock when one does (or the file
// cannot be opened).
LockHandle LockIfFree(const std::string& path);

void ReleaseLock(LockHandle lock);

// The name of the folder below the temporary folder that holds our profiles: one per user
// ("marbek-chromium-<uid>") where the temporary folder may be shared (/tmp), "marbek-chromium"
// in the user's own temporary folder on Windows.
std::string ProfilesFolderName();

// Throws Error("<path>: it is a symbolic link", "...: it belongs to another user", "...: its mode
// is 0755, not 0700", "...: others may write into it") unless `path` is a real folder of this
// user that only this user may enter (`private_to_user`) or write into. On Windows the folders
// lie in the user's own profile: nothing to check.
void RequireOwnFolder(const std::string& path, bool private_to_user);

// Our environment as NAME=value entries, without the variables the browser must never see.
std::vector<std::string> BrowserEnvironment();

// True for variables that stay out of the browser's environment: the R2 credentials and
// settings loaded from the environment or `.env`.
bool KeptFromBrowser(const std::string& name);

}  // namespace marbek::browser
