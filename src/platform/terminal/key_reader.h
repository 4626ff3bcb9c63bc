// The terminal as the PC keyboard: keystrokes read one at a time, so that every key
// not taken stays in the terminal's input queue, as in a PC's keyboard buffer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/syscalls.h"
#include "platform/terminal/input_watcher.h"

namespace quoplem::terminal_detail {

class KeyReader {
 public:
  // `fd` does not block; -1: no keyboard, nothing is ever read.
  void attach(int fd) { fd_ = fd; }

  // While the program's settings are in force a thread watches the terminal, so that
  // a poll with nothing typed makes no system call; it never reads.
  void start();
  void stop();

  // Bytes that someone else read from the terminal before their answer (a position
  // query): keys, taken before those still in the terminal. Given while the watch is
  // off (before start()), which then counts them as input seen.
  void keep(std::string_view bytes) { kept_.append(bytes); }
  // Nothing waits in the terminal's input queue (looked at, not read).
  bool queue_empty() const;

  // At most one keystroke, never waiting but up to about 50 ms for the rest of a
  // sequence already begun; reads only that keystroke's bytes. See Keyboard.
  std::string poll();
  // Holds only while a thread watches, nothing was seen in the terminal since the last
  // keystroke taken, and nothing is kept: poll() then gives "" without a system call.
  NothingTyped nothing_typed() const { return watcher_.nothing_typed(); }
  // Every key typed so far, in the terminal and kept, is thrown away.
  void discard();
  // Waits for one keystroke, any at all, and takes only it. False when a signal came
  // first (none taken): the caller does what the signal left it and waits again.
  bool wait_key();

 private:
  std::optional<std::string> take_one();
  // One byte more into kept_, waited for up to `timeout_ms` (0: not at all, -1: no
  // limit); kNone when none came, kEnded when none will.
  ByteRead read_byte(int timeout_ms, bool until_signal = false);
  void after_take();

  int fd_ = -1;
  bool gone_ = false;  // the terminal hung up: no key will come
  // Bytes read and not yet taken as a keystroke: a keystroke's beginning, and what
  // keep() was given.
  std::string kept_;
  InputWatcher watcher_;
};

}  // namespace quoplem::terminal_detail
