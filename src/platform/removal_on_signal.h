// A file removed when a signal from outside ends the process: a set of handlers put
// over the ones in force (the terminal's) and taken away again before they go.
#pragma once

#include <string>

namespace quoplem {

// From arm() to disarm(), each signal from outside that would end the process
// (platform/ending_signals.h; one ignored then stays ignored) first removes `name` in
// the folder open as `folder` (a copy of that descriptor is kept, so the folder is the
// one opened, wherever it has moved; AT_FDCWD: the current folder) if that name still
// holds the plain file open as `opened` (same device and
// inode, never a link) and its owner may write it, as a delete that refuses a
// read-only file would. Then the signal goes to the handler in force at arm() (the
// terminal's, which puts the terminal back and ends the process by it), or, where
// there was none, ends the process by the signal. disarm() puts the earlier handlers
// back, so it must come before whoever installed them takes them away. One armed at a
// time per process, from the thread that takes the signals.
class RemovalOnSignal {
 public:
  RemovalOnSignal() = default;
  ~RemovalOnSignal() { disarm(); }
  RemovalOnSignal(const RemovalOnSignal&) = delete;
  RemovalOnSignal& operator=(const RemovalOnSignal&) = delete;

  // False, with nothing armed, when the folder or the open file cannot be looked at.
  bool arm(int folder, const std::string& name, int opened);
  void disarm();

 private:
  bool armed_ = false;
};

}  // namespace quoplem
