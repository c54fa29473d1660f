// The interrupt flag of platform.h, over the system's handler (util/os.h).

#include <atomic>
#include <mutex>

#include "util/os.h"
#include "util/platform.h"

namespace marbek::util {

namespace {

std::atomic<bool> g_interrupted{false};
std::mutex g_scope_mu;
std::atomic<int> g_scopes{0};  // changed under g_scope_mu

void OnInterrupt() {
  if (g_interrupted.exchange(true)) os::ExitNow(130);  // the second Ctrl-C does not wait
}

}  // namespace

InterruptScope::InterruptScope() {
  std::lock_guard<std::mutex> lock(g_scope_mu);
  if (g_scopes++ == 0) os::InstallInterruptHandler(OnInterrupt);
}

InterruptScope::~InterruptScope() {
  std::lock_guard<std::mutex> lock(g_scope_mu);
  if (--g_scopes == 0) os::RemoveInterruptHandler();
}

bool InterruptScopeActive() { return g_scopes.load() > 0; }

bool Interrupted() { return g_interrupted.load(); }

void SetInterrupted(bool interrupted) { g_interrupted = interrupted; }

}  // namespace marbek::util
