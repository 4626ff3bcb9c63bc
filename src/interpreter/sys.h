// Thin wrappers over the system calls that the interpreter uses: EINTR is handled
// here, never at the call sites (writes: platform/write_all.h).
#pragma once

#include <sys/types.h>

#include <cstddef>

#include "platform/write_all.h"

namespace quoplem::interpreter {

/// openat(2), retried on EINTR. The descriptor, or -1 with errno set.
int xopenat(int dirfd, const char* path, int flags, mode_t mode = 0);

/// close(2) whose EINTR is not retried (on Linux the descriptor is gone either way).
void xclose(int fd);

}  // namespace quoplem::interpreter
