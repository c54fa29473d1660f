#pragma once
// Fetching and unpacking a Chromium snapshot build into the user's cache.

#include <string>

namespace marbek::browser {

// Downloads the zip at `url` (https only), checks that its SHA-256 is `sha256` (64 hex
// digits) and unpacks it into `dir`, which is cleared first. Entries with absolute paths,
// ".." components or links that lead out of `dir` are refused. Throws Error; when the
// unpacking fails, `dir` is removed again.
void InstallSnapshot(const std::string& url, const std::string& sha256, const std::string& dir);

}  // namespace marbek::browser
