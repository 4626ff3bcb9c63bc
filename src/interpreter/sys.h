// Thin wrappers over the system calls that the interpreter uses: EINTR is handled
// here, never at the call sites (writes: platform/write_all.h).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/write_all.h"

namespace quoplem::interpreter {

/// openat(2), retried on EINTR. The descriptor, or -1 with errno set.
int xopenat(int dirfd, const char* path, int flags, mode_t mode = 0);

/// close(2) whose EINTR is not retried (on Linux the descriptor is gone either way).
void xclose(int fd);

/// Sleeps while `*word` holds `expected` (futex(2)), for at most `timeout_ms` when that
/// is not negative. May return early; callers look again.
void futex_wait(std::atomic<std::uint32_t>* word, std::uint32_t expected, int timeout_ms = -1);

/// Wakes up to `count` threads sleeping on `word`.
void futex_wake(std::atomic<std::uint32_t>* word, int count);

}  // namespace quoplem::interpreter
