/*
 * Asks the update service for its version and decides whether it is later than the running one.
 * Check fetches and decodes the answer, then IsNewer splits both versions at the dots and lets the
 * first differing component decide. The same comparison and base address also serve the
 * self-update.
 */
#include "update/check.h"

#include <chrono>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "net/http.h"
#include "update/answer.h"
#include "util/error.h"
#include "util/os.h"
#include "util/text.h"

namespace marbek::update {

namespace {

constexpr const char* kDefaultBaseURL = "https://update.marbek.app";
constexpr std::chrono::seconds kCheckTimeLimit{3};

std::string_view WithoutV(std::string_view v) { return util::StartsWith(v, "v") ? v.substr(1) : v; }

// The parts are views into `v`, so its text must outlive them. An empty version gives one empty
// part, not none.
std::vector<std::string_view> Components(std::string_view v) {
  std::vector<std::string_view> parts;
  while (true) {
    size_t dot = v.find('.');
    parts.push_back(v.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    v.remove_prefix(dot + 1);
  }
}

bool AllDigits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// Numbers of any length, without converting them: fewer significant digits is smaller.
int CompareComponent(std::string_view a, std::string_view b) {
  if (AllDigits(a) && AllDigits(b)) {
    // For a component of zeros alone the search gives npos, which min cuts to the size: "000" and
    // "0" both become empty and compare equal.
    a.remove_prefix(std::min(a.find_first_not_of('0'), a.size()));
    b.remove_prefix(std::min(b.find_first_not_of('0'), b.size()));
    // Without leading zeros the longer number is the larger, so 10 beats 9. At equal length byte
    // order is numeric order, which the comparison below relies on.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  }
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

std::string apiBaseURL() {
  std::string base = util::os::EnvVar("MARBEK_API_URL");
  if (base.empty()) base = kDefaultBaseURL;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

bool IsNewer(const std::string& reported, const std::string& own) {
  std::vector<std::string_view> a = Components(WithoutV(reported));
  std::vector<std::string_view> b = Components(WithoutV(own));
  for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    // A missing component counts as 0, so 1.2 equals 1.2.0 and 1.2.1 is newer than 1.2.
    int c = CompareComponent(i < a.size() ? a[i] : "0", i < b.size() ? b[i] : "0");
    if (c != 0) return c > 0;
  }
  return false;
}

Result Check(const std::string& version) {
  if (version.empty() || version == "dev") return {};
  net::Request req;
  req.url = apiBaseURL() + "/api/version";
  req.timeout = kCheckTimeLimit;
  req.https_only = true;
  req.max_body_bytes = 1 << 20;
  net::Response resp = net::Send(req);
  // Checked before decoding, so that an error page that is not JSON is reported by its status
  // rather than as a parse error.
  if (resp.status != 200) throw Error(fmt::format("version check returned status {}", resp.status));
  std::string latest = TextField(DecodeAnswer(resp.body), "version");
  bool newer = !latest.empty() && WithoutV(latest) != WithoutV(version) && IsNewer(latest, version);
  return {newer, latest};
}

}  // namespace marbek::update
