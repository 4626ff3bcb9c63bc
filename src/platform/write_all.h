// Writing all of a buffer to a descriptor. Async-signal-safe: the terminal's
// restore on a signal writes with it too.
#pragma once

#include <cstddef>

namespace quoplem {

// Writes every byte, going on after interruptions and short writes; false with errno
// when the system refuses (EIO for a write that takes nothing).
bool write_all(int fd, const char* data, std::size_t size);

}  // namespace quoplem
