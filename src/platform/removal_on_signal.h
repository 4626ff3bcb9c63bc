// A file removed when a signal from outside ends the process: a hook in the signals
// module (platform/signals.h) and the little it reads.
#pragma once

#include <limits.h>
#include <signal.h>
#include <sys/types.h>

#include <string>

#include "platform/file_identity.h"
#include "platform/signals.h"

namespace quoplem {

// From arm() to disarm(), each signal from outside that would end the process first
// removes `name` in the folder open as `folder` (a copy of that descriptor is kept, so
// the folder is the one opened, wherever it has moved; AT_FDCWD: the current folder) if
// that name still holds the plain file open as `opened` (same device and inode, never a
// link) and its owner may write it, as a delete that refuses a read-only file would.
// The end then goes on as the hooks armed before it and the signal ask. One armed at a
// time per process.
//
// arm_for_new() is for a file that a child is about to make under `name`: from then on
// the hook removes whatever plain file, writable by its owner, stands under `name`
// other than the one that stood there at arm_for_new(). That one is held open (by
// its place only) until disarm(), so that no new file can take its inode number.
class RemovalOnSignal {
 public:
  RemovalOnSignal() = default;
  ~RemovalOnSignal() { disarm(); }
  RemovalOnSignal(const RemovalOnSignal&) = delete;
  RemovalOnSignal& operator=(const RemovalOnSignal&) = delete;

  // False, with nothing armed, when the folder or the open file cannot be looked at.
  bool arm(int folder, const std::string& name, int opened);
  bool arm_for_new(int folder, const std::string& name);
  void disarm();
  // Does now what a signal would have done, then disarms.
  void remove_now();

  // What the hook reads: set before it is armed.
  struct Target {
    int folder = -1;  // a descriptor of the folder
    char name[NAME_MAX + 1] = {};
    FileIdentity identity;
    // The file is the one of that identity; else any file but that one (or any at all,
    // when `former` is -1).
    bool exact = true;
    int former = -1;                // holds the file that stood there when armed for a new one
    volatile sig_atomic_t due = 0;  // not removed yet
  };

 private:
  bool arm_hook(int folder, const std::string& name);

  Target target_;
  signals::Hook hook_;
};

}  // namespace quoplem
