// The size the terminal reports of itself.
#pragma once

namespace quoplem::terminal_detail {

// A pty made without a size says 0: then COLUMNS and LINES, else 80 by 25.
void read_size(int fd, int* width, int* height);

}  // namespace quoplem::terminal_detail
