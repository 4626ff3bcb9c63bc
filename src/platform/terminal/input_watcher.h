// Tells the keyboard poll, without a system call, whether the terminal has input: a
// thread of its own waits in poll(2) on the terminal and raises a flag. It only
// watches; every byte stays in the terminal for its reader.
#pragma once

#include <atomic>
#include <thread>

#include "platform/keyboard.h"

namespace quoplem::terminal_detail {

class InputWatcher {
 public:
  InputWatcher() = default;
  ~InputWatcher();
  InputWatcher(const InputWatcher&) = delete;
  InputWatcher& operator=(const InputWatcher&) = delete;

  // Watches `fd` until stop(); input waiting already counts as seen, and so does all
  // input with `input_kept` (read before, and not yet taken). Without a thread (none
  // could be had) the poll must look at the terminal itself, as input_may_wait() says.
  void start(int fd, bool input_kept = false);
  // Returns once the thread has ended; the terminal is no longer polled by it.
  void stop();
  // True from a start() that got its thread until stop(), also once the thread has
  // ended itself (input_may_wait() then stays true).
  bool watching() const { return thread_.joinable(); }

  // False only while the thread watches and has seen nothing since the last rearm().
  bool input_may_wait() const { return state_.load(std::memory_order_acquire) != kWatching; }
  // Holds exactly while input_may_wait() is false.
  NothingTyped nothing_typed() const { return NothingTyped(&state_, kWatching); }
  // The input seen has been read: the thread watches for more.
  void rearm();

 private:
  enum : int { kWatching, kSeen, kStopped };
  void watch();

  int fd_ = -1;
  int wake_[2] = {-1, -1};  // written by stop() to end the thread's poll
  std::atomic<int> state_{kStopped};
  std::thread thread_;
};

}  // namespace quoplem::terminal_detail
