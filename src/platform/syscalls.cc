/*
 * Thin wrappers that keep EINTR and partial transfers away from callers. Most loop until the call
 * gives a result or fails for another reason, leaving errno for the caller. Waits with a time
 * limit fix a deadline once on the steady clock and work out the remainder before each new wait,
 * so repeated signals cannot stretch them. The byte reader builds on the read and poll wrappers,
 * while the futex pair hides its outcome and restores errno.
 */
#include "platform/syscalls.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>

namespace quoplem {
namespace {

using Deadline = std::chrono::steady_clock::time_point;

// -1 for no deadline, else what is left of it.
int left_of(int timeout_ms, Deadline deadline) {
  return timeout_ms < 0 ? -1 : milliseconds_until(deadline);
}

Deadline deadline_in(int timeout_ms) {
  // A negative timeout yields the present moment merely as a filler: left_of() then returns -1
  // without looking at the deadline.
  return std::chrono::steady_clock::now() +
         std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
}

}  // namespace

std::string xrealpath(const std::string& path) {
  // Given a null buffer, realpath() allocates the result with malloc, so it is released with free,
  // even if building the string throws.
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  return real ? std::string(real.get()) : std::string();
}

std::string xgetcwd() {
  std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
  return cwd ? std::string(cwd.get()) : std::string();
}

int xopenat(int dirfd, const char* path, int flags, mode_t mode) {
  for (;;) {
    int fd = ::openat(dirfd, path, flags | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

int xclose(int fd) {
  if (fd < 0) return 0;
  return ::close(fd) == 0 ? 0 : errno;
}

ssize_t xread(int fd, void* buffer, std::size_t size) {
  for (;;) {
    ssize_t n = ::read(fd, buffer, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

bool xwrite_all(int fd, const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, bytes, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      // A write of 0 bytes sets no errno, and retrying it could loop forever.
      errno = EIO;
      return false;
    }
    // If 4 of 10 bytes went out, the next write starts at offset 4 with 6 left.
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

int xpoll(pollfd* fds, nfds_t count, int timeout_ms) {
  const Deadline deadline = deadline_in(timeout_ms);
  for (;;) {
    // With 100 ms allowed and a signal after 30, the next poll gets at most 70.
    int r = ::poll(fds, count, left_of(timeout_ms, deadline));
    if (r >= 0 || errno != EINTR) return r;
  }
}

ByteRead xread_byte(int fd, char* byte, int timeout_ms, bool until_signal) {
  const Deadline deadline = deadline_in(timeout_ms);
  for (;;) {
    ssize_t n = xread(fd, byte, 1);
    if (n == 1) return ByteRead::kByte;
    // The 0 case is tested first, as errno means nothing after a successful read.
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return ByteRead::kEnded;
    int left = left_of(timeout_ms, deadline);
    if (left == 0) return ByteRead::kNone;
    pollfd p{fd, POLLIN, 0};
    // A hang-up or an error shows as an event too: the read then tells which.
    int events = until_signal ? ::poll(&p, 1, left) : xpoll(&p, 1, left);
    // xpoll() retries EINTR itself, so this holds only for the bare poll().
    if (events < 0 && errno == EINTR) return ByteRead::kInterrupted;
    if (events <= 0) return ByteRead::kNone;
  }
}

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
                  std::atomic<std::uint32_t>::is_always_lock_free,
              "a futex word is a plain 32-bit word");

void futex_wait(std::atomic<std::uint32_t>* word, std::uint32_t expected, int timeout_ms) {
  // 1500 ms becomes 1 s and 500000000 ns. A negative timeout makes an invalid timespec, but the
  // call then gets a null pointer instead.
  timespec timeout{timeout_ms / 1000, static_cast<long>(timeout_ms % 1000) * 1000000};
  int saved = errno;
  // The kernel compares the word with `expected` and goes to sleep as one atomic step, so a change
  // followed by a wake is not missed in between.
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAIT_PRIVATE, expected,
          timeout_ms >= 0 ? &timeout : nullptr, nullptr, 0);
  errno = saved;
}

void futex_wake(std::atomic<std::uint32_t>* word, int count) {
  int saved = errno;
  // The private flag must match the one in futex_wait(), and it limits both to threads of one
  // process.
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAKE_PRIVATE, count, nullptr,
          nullptr, 0);
  errno = saved;
}

pid_t xwaitpid(pid_t pid, int* status, int options) {
  for (;;) {
    pid_t r = ::waitpid(pid, status, options);
    if (r >= 0 || errno != EINTR) return r;
  }
}

int xwaitid(idtype_t type, id_t id, siginfo_t* info, int options) {
  for (;;) {
    int r = ::waitid(type, id, info, options);
    if (r >= 0 || errno != EINTR) return r;
  }
}

int xflock(int fd, int operation) {
  for (;;) {
    int r = ::flock(fd, operation);
    // With LOCK_NB, a lock held elsewhere returns -1 with EWOULDBLOCK at once, without a retry.
    if (r == 0 || errno != EINTR) return r;
  }
}

}  // namespace quoplem
