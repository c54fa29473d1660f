// Waiting for a page: the fixed settle times, or polling until the page shows what we read.

#include <nlohmann/json.hpp>

#include "scrape/scrape.h"
#include "util/text.h"

namespace marbek::scrape {

namespace {
// A page waits half a step on average beyond what it needs; each poll runs a few scripts in the
// page. At 100 ms the waits were a sixth of a product page's time in the fast profile.
constexpr auto kPollStep = std::chrono::milliseconds(50);
}  // namespace

void Settle(browser::Page& page, const config::Config& cfg, util::Clock& clock, std::chrono::milliseconds limit,
            const std::function<bool(const browser::Deadline&)>& ready) {
  if (cfg.PageWaitMode == config::PageWait::kFixed) {
    clock.Sleep(limit);
    return;
  }
  util::PollUntil(clock, limit, kPollStep, [&](std::chrono::milliseconds left) {
    return page.GivenUp() || ready(browser::Deadline::In(left));
  });
}

bool PageSays(browser::Page& page, const std::string& ready, const browser::Deadline& deadline) {
  try {
    browser::Json v = page.Evaluate(ready, deadline);
    return v.is_boolean() && v.get<bool>();
  } catch (const std::exception&) {
    return false;  // not yet: a document still being replaced has no script context
  }
}

std::string FormReadyScript(const std::string& field) {
  return util::ReplaceAll(Script("form_ready.js"), "(FIELD)", "(" + nlohmann::json(field).dump() + ")");
}

}  // namespace marbek::scrape
