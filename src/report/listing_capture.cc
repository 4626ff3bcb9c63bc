#include "report/listing_capture.h"

#include <cerrno>
#include <csignal>
#include <string>

#include "report/run.h"
#include "report/run_command.h"

QUOPLEM_FAILURE_SITES(3);

namespace quoplem {

namespace {

// Notes the drive step that failed with `error` (or `reason`) for standard error.
void note_drive_step(Run& run, DriveStep step, int error, std::string reason = {}) {
  FailureCause& cause = run.cause;
  cause.drive_step = step;
  cause.path = run.env.drive.path;
  if (step != DriveStep::kEnter) {
    if (cause.path.empty() || cause.path.back() != '/') cause.path.push_back('/');
    cause.path.append(listing::kFileName);
  }
  cause.origin = run.env.drive.origin;
  cause.error = error;
  cause.reason = std::move(reason);
}

// The listing could not be opened after the listing command: say why it is missing
// where that is known, with the fixed text nearest to that cause.
[[noreturn]] void listing_missing(Run& run, const Failure& failure, const CommandEnd& end) {
  Failure reported = failure;
  if (end.signal != 0) {
    run.cause.listing_signal = end.signal;
    // A file size limit is a write the system refused; a listing command killed
    // outright has most often met the memory limit.
    if (end.signal == SIGXFSZ) reported.message = msg::kDeviceFault;
    if (end.signal == SIGKILL) reported.message = msg::kOutOfMemory;
  } else if (!end.complaint.empty() && failure.error == ENOENT) {
    const int refusal = run.env.file_system.refuses_new_files();
    note_drive_step(run, DriveStep::kWrite, refusal, refusal == 0 ? end.complaint : "");
    if (refusal == EROFS) reported.message = device_failure(EROFS);  // write-protected
  } else {
    note_drive_step(run, DriveStep::kOpen, failure.error);
  }
  throw reported;
}

}  // namespace

void change_to_root(Run& run) {
  run_command(run, "cd\\", kSites.here());
  // A child's change of folder does not reach its parent here, so the program moves
  // itself; a run that cannot stand in the root must not touch files anywhere else.
  const int error =
      run.env.drive.fd < 0 ? run.env.drive.error : run.env.file_system.enter_folder(run.env.drive);
  if (run.env.drive.fd < 0 || error != 0) {
    note_drive_step(run, DriveStep::kEnter, error);
    raise_refusal(msg::kPathNotFound, error, kSites.here());
  }
}

void capture_listing(Run& run) {
  run.console.print_text("One moment please. . . I'm looking for files saved on ");
  run.console.print_text(run.target_date);
  run.console.print_line(".");
  // From the moment the interpreter puts the listing in place, a run ended from outside
  // takes it away; an older dir.lis, which the interpreter is to replace, is not its.
  run.env.file_system.remove_new_on_signal(std::string(listing::kFileName));
  CommandEnd end = run_command(run, kListingCommand, kSites.here());
  try {
    run.file_table.open_for_reading(listing::kFileName, kListingFileNumber, kSites.here());
  } catch (const Failure& failure) {
    listing_missing(run, failure, end);
  }
  // The scan's clear is about to take the complaint off the screen.
  run.listing_complaint = std::move(end.complaint);
  // A run ended from outside from here on deletes the listing as its end would: the
  // name in the drive root it was opened in.
  const OpenFile* listing = run.file_table.record(kListingFileNumber);
  run.env.file_system.remove_on_signal(std::string(listing::kFileName), listing->handle);
}

void discard_listing(Run& run) {
  run.file_table.close_file(kListingFileNumber, kSites.here());
  try {
    run.file_table.delete_matching(listing::kFileName, kSites.here());
  } catch (const Failure& failure) {
    note_drive_step(run, DriveStep::kDelete, failure.error);
    throw;
  }
  run.env.file_system.keep_on_signal();
}

}  // namespace quoplem
