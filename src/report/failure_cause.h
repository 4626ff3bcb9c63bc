// Why a run failed, as far as the system told it: kept by the run while it fails, and
// said on standard error once the terminal is given back, one line for each thing
// known. The report itself keeps its fixed text.
#pragma once

#include <string>

#include "platform/drive.h"

namespace quoplem {

// The step of the run that failed on the drive.
enum class DriveStep {
  kNone,
  kEnter,   // the drive root could not be entered
  kWrite,   // the listing command could not make the listing there
  kOpen,    // the listing could not be opened
  kDelete,  // the listing could not be deleted
};

struct FailureCause {
  DriveStep drive_step = DriveStep::kNone;
  std::string path{};  // the drive root (kEnter) or the listing in it
  DriveOrigin origin = DriveOrigin::kNone;
  int error = 0;           // the system's reason (errno); 0 when `reason` tells it
  std::string reason{};    // otherwise what the interpreter said
  int listing_signal = 0;  // the signal that ended the listing command
  int start_error = 0;     // the errno of an interpreter that could not be started
  std::string interpreter{};
  int output_refused = 0;  // the errno of a write to standard output that was refused
};

// The lines for standard error, each ending in a line end; empty when nothing is known.
std::string cause_lines(const FailureCause& cause);

// The exit status once the output's fate is known: a run that ended well but whose
// output was refused, in part or whole, did not do what was asked.
int exit_status(int status, const FailureCause& cause);

}  // namespace quoplem
