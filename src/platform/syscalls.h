// The system calls as the program and the interpreter make them: interruptions
// (EINTR) and short writes are dealt with here, never at the call sites. Each says
// whether a signal handler may call it ("async-signal-safe") or not.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace quoplem {

// realpath(3): `path` absolute, with no ".", ".." or link left; empty when it cannot be
// resolved. Allocates: not for a signal handler.
std::string xrealpath(const std::string& path);

// getcwd(3): the current folder's absolute path; empty when it cannot be told (the
// folder removed, or its path out of reach). Allocates: not for a signal handler.
std::string xgetcwd();

// openat(2) with O_CLOEXEC added, retried on EINTR. The descriptor, or -1 with errno.
// Async-signal-safe.
int xopenat(int dirfd, const char* path, int flags, mode_t mode = 0);

// close(2); a descriptor below 0 is passed over. EINTR is not retried: on Linux the
// descriptor is gone either way. 0, or the errno. Async-signal-safe.
int xclose(int fd);

// read(2), retried on EINTR: the bytes read (0 at the end), or -1 with errno.
// Async-signal-safe.
ssize_t xread(int fd, void* buffer, std::size_t size);

// Writes every byte, going on after interruptions and short writes; false with errno
// when the system refuses (EIO for a write that takes nothing). Async-signal-safe.
bool xwrite_all(int fd, const void* data, std::size_t size);

// The milliseconds left until `deadline`, 0 once it has passed: a timeout for the
// calls below. Async-signal-safe (clock_gettime(2)).
inline int milliseconds_until(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// poll(2) for up to `timeout_ms` milliseconds (-1: no limit), resumed after an
// interruption with the time that is left: the count of descriptors with events, 0
// when the time ran out, -1 with errno. Async-signal-safe.
int xpoll(pollfd* fds, nfds_t count, int timeout_ms);

// One byte from `fd`, a descriptor that does not block, waited for up to `timeout_ms`
// milliseconds (0: not at all, -1: no limit) when none is there yet. Async-signal-safe.
enum class ByteRead {
  kByte,         // *byte holds it
  kNone,         // none came in time
  kEnded,        // the end of the input (a hang-up) or an error: none will come
  kInterrupted,  // a signal came while waiting (only with `until_signal`)
};
ByteRead xread_byte(int fd, char* byte, int timeout_ms, bool until_signal = false);

// Sleeps while `*word` holds `expected` (futex(2)), for at most `timeout_ms` when that
// is not negative. May return early; callers look again. errno is left as it was.
// Async-signal-safe (one system call).
void futex_wait(std::atomic<std::uint32_t>* word, std::uint32_t expected, int timeout_ms = -1);

// Wakes up to `count` threads sleeping on `word`. errno is left as it was.
// Async-signal-safe (one system call).
void futex_wake(std::atomic<std::uint32_t>* word, int count);

// waitpid(2), waitid(2) and flock(2), retried on EINTR; what the call returns, with
// errno. xwaitpid is async-signal-safe; waitid and flock are on no list of calls a
// signal handler may make, so the other two are not for one.
pid_t xwaitpid(pid_t pid, int* status, int options);
int xwaitid(idtype_t type, id_t id, siginfo_t* info, int options);
int xflock(int fd, int operation);

// Holds the signals of `set` off for the calling thread while it lives; the thread's
// earlier mask comes back at the end. Async-signal-safe (pthread_sigmask(3)).
class SignalsBlocked {
 public:
  explicit SignalsBlocked(const sigset_t& set) { pthread_sigmask(SIG_BLOCK, &set, &before_); }
  ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t before_;
};

}  // namespace quoplem
