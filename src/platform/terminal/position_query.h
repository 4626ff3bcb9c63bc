// Where the terminal's cursor stands, as the terminal answers.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "platform/screen.h"

namespace quoplem::terminal_detail {

// Writes a position query to `out` and reads the answer from `in` (a descriptor that
// does not block), up to `wait`. A device-attributes query goes behind it: every
// terminal answers that one, so its answer ends the wait, and nothing after it is
// read (one byte at a time), so keys typed later stay in the terminal. Bytes that
// come before the answers are keys typed meanwhile, appended to `typed` in order; of
// several "ESC [ row ; column R" the last is the answer (a key such as Shift-F3 looks
// the same). Nothing when no position came.
std::optional<Position> query_position(int out, int in, std::string* typed,
                                       std::chrono::milliseconds wait = std::chrono::seconds(1));

}  // namespace quoplem::terminal_detail
