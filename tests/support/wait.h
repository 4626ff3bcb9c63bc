// Waiting on a condition, never on a fixed time alone: tests run on busy machines.
#pragma once

#include <chrono>
#include <functional>

namespace quoplem::test_support {

using namespace std::chrono_literals;

// Long enough for a sanitizer build on a busy machine; only reached when something hangs.
inline constexpr std::chrono::steady_clock::duration kDeadline = 20s;

// Polls every `interval` until `done` holds or the deadline passes; returns the last
// result.
bool wait_until(const std::function<bool()>& done,
                std::chrono::steady_clock::duration deadline = kDeadline,
                std::chrono::steady_clock::duration interval = 20ms);

}  // namespace quoplem::test_support
