// Waits of the terminal: how much of one is left.
#pragma once

#include <chrono>

namespace quoplem::terminal_detail {

inline int milliseconds_until(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace quoplem::terminal_detail
