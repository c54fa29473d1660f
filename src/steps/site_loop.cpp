/*
 * Holds the parts of the product loop that do not depend on a step's record type, so the
 * RunSiteLoop template can share them. The loop calls StartBrowser first, prints what --resume had
 * to leave out before the visits, and prints the reused count after the closing summary. After
 * Ctrl-C it ends in StopInterrupted instead, once the records are saved and the pool is closed.
 */
#include "steps/site_loop.h"

#include "util/files.h"
#include "util/platform.h"
#include "util/text.h"

namespace marbek::steps {

namespace detail {

std::unique_ptr<browser::BrowserPool> StartBrowser(
    const Context& ctx, const std::function<std::unique_ptr<browser::BrowserPool>()>& start) {
  try {
    return start ? start() : browser::NewBrowserPool(ctx.cfg);
  } catch (const Error& e) {
    // Ctrl-C can also surface as an ordinary start failure, so the interrupt flag is checked
    // beside the error's kind.
    if (e.kind() != Error::Kind::kInterrupted && !util::Interrupted()) throw Wrap("starting browser", e);
    *ctx.out << "\nInterrupted while the browser started: no product was read\n";
    throw Error("interrupted", Error::Kind::kInterrupted);
  } catch (const std::exception& e) {
    throw Wrap("starting browser", e);
  }
}

void PrintReused(const Context& ctx, const std::string& dir, int reused) {
  if (reused > 0) *ctx.out << fmt::format("  reused from {}: {} products\n", util::ShownPath(dir), reused);
}

void PrintUnreused(const Context& ctx, const std::vector<std::string>& skipped, const std::string& error) {
  for (const auto& line : skipped) *ctx.err << fmt::format("  warning: skipped damaged {}\n", line);
  if (!error.empty()) *ctx.err << fmt::format("  warning: could not reuse earlier results: {}\n", error);
}

}  // namespace detail

std::string ProductFailure(const std::string& asin, const std::string& cause) {
  return util::Contains(cause, asin) ? cause : asin + ": " + cause;
}

void StopInterrupted(const Context& ctx, size_t saved, const std::string& path) {
  *ctx.out << fmt::format("\nInterrupted: {} products saved to {}\n", saved, util::ShownPath(path));
  throw Error("interrupted", Error::Kind::kInterrupted);
}

}  // namespace marbek::steps
