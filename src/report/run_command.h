// One command through the interpreter: which program that is, the environment it
// gets, and the run of it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/failure.h"

namespace quoplem {

class Run;

// Asks the interpreter to show how far its walk has got, on the screen it was handed.
inline constexpr std::string_view kProgressEntry = "QUOPLEM_PROGRESS=1";

// The value of the first entry that begins with exactly "COMSPEC=", else `builtin`
// (and then *is_builtin is set).
std::string interpreter_path(const std::vector<std::string>& environment,
                             const std::string& builtin, bool* is_builtin = nullptr);

// The program's own environment for the child; QUOPLEM_PROGRESS, the notes entry
// (platform/child_notes.h) and QUOPLEM_DRIVE_FD (platform/drive.h) are the program's to
// give, so no inherited one passes, and only `progress` puts QUOPLEM_PROGRESS there.
// With a `drive` path (the drive root the child is handed), QUOPLEM_DRIVE is that path.
std::vector<std::string> child_environment(const std::vector<std::string>& environment,
                                           bool progress, const std::string& drive = {});

// How a command's interpreter ended, as far as the run looks at it.
struct CommandEnd {
  std::string complaint;  // what it noted it complained of; empty for none
  int signal = 0;         // the signal that ended it; 0 when it exited
};

// Runs one command through the interpreter and waits for it; its exit status is not
// looked at. A command over 124 characters, or an interpreter that cannot be
// started, fails (the start's errno noted in the run's FailureCause); an interrupt key
// typed while the terminal is handed over ends the run (EndBySignal), whether it ended
// the interpreter or came after its end.
// The drive root, and with it the drive lock, is shared with the interpreter, and
// QUOPLEM_DRIVE names its path as the run found it. A temporary file that our own
// interpreter noted and left behind (it died by SIGKILL, say) is removed, that file
// exactly.
CommandEnd run_command(Run& run, std::string_view command, Site site);

}  // namespace quoplem
