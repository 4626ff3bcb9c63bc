/*
 * Builds the walk's test hooks from the environment, leaving before_open empty when no delay is
 * set.
 */
#include "interpreter/walk_hooks.h"

#if defined(QUOPLEM_WALK_HOOKS)

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace quoplem::interpreter {

WalkHooks hooks_from_environment() {
  WalkHooks hooks;
  if (const char* delay = std::getenv("QUOPLEM_WALK_DELAY_MS"); delay != nullptr) {
    // Text that is no number gives 0, and "-5" is raised to 0, as the unsigned cast would make it
    // a huge wait.
    hooks.before_open = [ms = std::max(std::atoi(delay), 0)](std::size_t, std::string_view) {
      usleep(static_cast<useconds_t>(ms) * 1000);
    };
  }
  return hooks;
}

}  // namespace quoplem::interpreter

#endif
