// Thin wrappers over the system calls that the interpreter uses: EINTR and partial
// writes are handled here, never at the call sites.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace quoplem::interpreter {

/// Writes all `size` bytes. True on success; false with errno set.
bool xwrite_all(int fd, const char* data, std::size_t size);

/// openat(2), retried on EINTR. The descriptor, or -1 with errno set.
int xopenat(int dirfd, const char* path, int flags, mode_t mode = 0);

/// close(2) whose EINTR is not retried (on Linux the descriptor is gone either way).
void xclose(int fd);

}  // namespace quoplem::interpreter
