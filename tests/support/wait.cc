/*
 * Tests the condition before the clock, so even a zero deadline gets one check, and a late success
 * still counts as true.
 */
#include "support/wait.h"

#include <thread>

namespace quoplem::test_support {

bool wait_until(const std::function<bool()>& done, std::chrono::steady_clock::duration deadline,
                std::chrono::steady_clock::duration interval) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(interval);
  }
}

}  // namespace quoplem::test_support
