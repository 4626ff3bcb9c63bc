// The start of a child process and the wait for it, as the program's Processes.
#pragma once

#include "platform/system_interfaces.h"

namespace quoplem {

// While the child runs, a signal from outside that would end the process is passed on
// to it, and the end waits until it has ended (a hook of platform/signals.h that holds
// the signal); the interrupt keys of the terminal reach the child themselves and are
// not passed on (the terminal notes them, platform/terminal/terminal.h). The child gets SIGTERM
// when this process dies (PR_SET_PDEATHSIG), its notes pipe as descriptor 3 (named in its
// environment, platform/child_notes.h) and the drive root, which holds the lock, as descriptor 4
// (named by QUOPLEM_DRIVE_FD, platform/drive.h).
class PosixProcesses : public Processes {
 public:
  ChildEnd run(const std::string& path, const std::vector<std::string>& arguments,
               const std::vector<std::string>& environment, int drive) override;
};

}  // namespace quoplem
