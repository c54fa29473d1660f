#pragma once
// The version check against the update service.

#include <string>

namespace marbek::update {

struct Result {
  bool UpdateAvailable = false;
  std::string LatestVersion;  // as the service reported it; empty when nothing was asked
};

// MARBEK_API_URL without trailing slashes when set, else the vendor's service.
std::string apiBaseURL();

// Asks the service for the newest version; the version "dev" (or none) asks nothing.
// Only https addresses are contacted.
Result Check(const std::string& version);

// True when `reported` is a later version than `own`. One leading "v" is ignored on both;
// dotted components are compared as numbers (1.10.0 after 1.9.0), other components byte-wise.
bool IsNewer(const std::string& reported, const std::string& own);

}  // namespace marbek::update
