// What the terminal says of itself: its size, and where its cursor stands.
#pragma once

#include <chrono>

namespace quoplem::terminal_detail {

int milliseconds_until(std::chrono::steady_clock::time_point deadline);

// The size the terminal reports; 0 (a pty made without one) falls back to COLUMNS
// and LINES, then to 80 by 25.
void read_size(int fd, int* width, int* height);

}  // namespace quoplem::terminal_detail
