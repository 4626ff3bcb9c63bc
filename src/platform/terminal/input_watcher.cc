#include "platform/terminal/input_watcher.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <new>
#include <system_error>

#include "platform/syscalls.h"

namespace quoplem::terminal_detail {

InputWatcher::~InputWatcher() {
  stop();
  for (int& fd : wake_) {
    xclose(fd);
    fd = -1;
  }
}

void InputWatcher::start(int fd, bool input_kept) {
  if (thread_.joinable()) return;
  if (wake_[0] < 0 && ::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    wake_[0] = wake_[1] = -1;
    return;
  }
  fd_ = fd;
  // Input already waiting is seen at once, before the thread has run.
  pollfd now{fd, POLLIN, 0};
  state_.store(input_kept || ::poll(&now, 1, 0) > 0 ? kSeen : kWatching, std::memory_order_release);
  // Every signal blocked in the thread, so that the handlers that restore the
  // terminal always run on the program's own thread.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  try {
    thread_ = std::thread([this] { watch(); });
  } catch (const std::system_error&) {
    state_.store(kStopped, std::memory_order_release);
  } catch (const std::bad_alloc&) {
    state_.store(kStopped, std::memory_order_release);
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

void InputWatcher::stop() {
  if (!thread_.joinable()) return;
  state_.store(kStopped, std::memory_order_release);
  state_.notify_one();
  const char byte = 0;
  xwrite_all(wake_[1], &byte, 1);
  thread_.join();
  char buffer[16];
  while (::read(wake_[0], buffer, sizeof buffer) > 0) {
  }
}

void InputWatcher::rearm() {
  int seen = kSeen;
  if (state_.compare_exchange_strong(seen, kWatching, std::memory_order_acq_rel))
    state_.notify_one();
}

void InputWatcher::watch() {
  for (;;) {
    // Until the reader has read what was seen.
    state_.wait(kSeen, std::memory_order_acquire);
    if (state_.load(std::memory_order_acquire) == kStopped) break;
    pollfd p[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    int r = xpoll(p, 2, -1);
    if (r < 0 || p[1].revents != 0) break;
    if (p[0].revents == 0) continue;
    // Input, a hang-up or an error: the reader finds out which.
    int watching = kWatching;
    if (!state_.compare_exchange_strong(watching, kSeen, std::memory_order_acq_rel)) break;
  }
  // Ended by a failed poll(2) too: the reader then looks at the terminal every time.
  int watching = kWatching;
  state_.compare_exchange_strong(watching, kStopped, std::memory_order_acq_rel);
}

}  // namespace quoplem::terminal_detail
