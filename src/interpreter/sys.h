// The walk's files (walker, parallel_walk, beneath, listing) still take the system
// calls through this header; everything else includes platform/sys.h, where they are.
#pragma once

#include <cstddef>

#include "platform/sys.h"

namespace quoplem::interpreter {

inline bool write_all(int fd, const char* data, std::size_t size) {
  return xwrite_all(fd, data, size);
}

}  // namespace quoplem::interpreter
