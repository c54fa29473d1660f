/*
 * Hands out the System in use; replacements nest, each restoring its predecessor, so they must end
 * in reverse order.
 */
#include "util/os.h"

namespace marbek::util::os {

namespace {

System* g_system = nullptr;  // null: the real one

}  // namespace

System& Current() {
  static System real;
  return g_system != nullptr ? *g_system : real;
}

ScopedSystem::ScopedSystem(System* replacement) : previous_(g_system) { g_system = replacement; }

ScopedSystem::~ScopedSystem() { g_system = previous_; }

}  // namespace marbek::util::os
