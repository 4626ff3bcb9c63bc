/*
 * Thin wrappers over Linux calls: opening retries when a signal interrupts it, and the futex pair
 * leaves errno as it was.
 */
#include "interpreter/sys.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace quoplem::interpreter {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
                  std::atomic<std::uint32_t>::is_always_lock_free,
              "a futex word is a plain 32-bit word");

int xopenat(int dirfd, const char* path, int flags, mode_t mode) {
  for (;;) {
    int fd = ::openat(dirfd, path, flags | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

// A negative descriptor is ignored; close is not repeated on EINTR, since Linux has already freed
// the number and another thread may hold it.
void xclose(int fd) {
  if (fd >= 0) ::close(fd);
}

// Returns on a wake, a timeout, a signal or a word that differs from `expected`, without telling
// which, so callers must recheck the word.
void futex_wait(std::atomic<std::uint32_t>* word, std::uint32_t expected, int timeout_ms) {
  // 1500 ms becomes 1 s and 500000000 ns; a negative timeout waits without limit.
  timespec timeout{timeout_ms / 1000, static_cast<long>(timeout_ms % 1000) * 1000000};
  int saved = errno;
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAIT_PRIVATE, expected,
          timeout_ms >= 0 ? &timeout : nullptr, nullptr, 0);
  errno = saved;
}

void futex_wake(std::atomic<std::uint32_t>* word, int count) {
  int saved = errno;
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAKE_PRIVATE, count, nullptr,
          nullptr, 0);
  errno = saved;
}

}  // namespace quoplem::interpreter
