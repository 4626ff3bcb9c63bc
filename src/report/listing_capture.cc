#include "report/listing_capture.h"

#include <string>

#include "report/run.h"
#include "report/run_command.h"

QUOPLEM_FAILURE_SITES(3);

namespace quoplem {

void change_to_root(Run& run) {
  run_command(run, "cd\\", kSites.here());
  // A child's change of folder does not reach its parent here, so the program moves
  // itself; a run that cannot stand in the root must not touch files anywhere else.
  if (run.env.drive.fd < 0 || run.env.file_system.enter_folder(run.env.drive) != 0) {
    raise_failure(msg::kPathNotFound, kSites.here());
  }
}

void capture_listing(Run& run) {
  run.console.print_text("One moment please. . . I'm looking for files saved on ");
  run.console.print_text(run.target_date);
  run.console.print_line(".");
  // From the moment the interpreter puts the listing in place, a run ended from outside
  // takes it away; an older dir.lis, which the interpreter is to replace, is not its.
  run.env.file_system.remove_new_on_signal(std::string(listing::kFileName));
  std::string complaint = run_command(run, kListingCommand, kSites.here());
  run.file_table.open_for_reading(listing::kFileName, kListingFileNumber, kSites.here());
  // The scan's clear is about to take the complaint off the screen.
  run.listing_complaint = std::move(complaint);
  // A run ended from outside from here on deletes the listing as its end would: the
  // name in the drive root it was opened in.
  const OpenFile* listing = run.file_table.record(kListingFileNumber);
  run.env.file_system.remove_on_signal(std::string(listing::kFileName), listing->handle);
}

void discard_listing(Run& run) {
  run.file_table.close_file(kListingFileNumber, kSites.here());
  run.file_table.delete_matching(listing::kFileName, kSites.here());
  run.env.file_system.keep_on_signal();
}

}  // namespace quoplem
