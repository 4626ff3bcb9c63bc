#include "report/listing_capture.h"

#include <cerrno>

#include "report/run.h"

namespace quoplem {
namespace {

constexpr std::size_t kMaxCommand = 124;
constexpr std::string_view kComspec = "COMSPEC=";

}  // namespace

std::string interpreter_path(const std::vector<std::string>& environment,
                             const std::string& builtin) {
  for (const std::string& entry : environment) {
    if (entry.compare(0, kComspec.size(), kComspec) == 0) return entry.substr(kComspec.size());
  }
  return builtin;
}

void run_command(Run& run, std::string_view command, Site site) {
  if (command.size() > kMaxCommand) raise_failure(msg::kIllegalFunctionCall, site);
  std::string path = interpreter_path(run.env.environment, run.env.builtin_interpreter);
  std::vector<std::string> arguments = {path, "/C", std::string(command)};
  run.console.hand_over();
  int error = run.env.processes.run(path, arguments, run.env.environment);
  run.console.take_back();
  if (error == 0) return;
  raise_failure(error == ENOMEM || error == EAGAIN ? msg::kOutOfMemory : msg::kIllegalFunctionCall,
                site);
}

void change_to_root(Run& run) {
  run_command(run, "cd\\");
  // A child's change of folder does not reach its parent here, so the program moves
  // itself; a run that cannot stand in the root must not touch files anywhere else.
  if (run.env.drive_root.empty() || run.env.files.change_directory(run.env.drive_root) != 0) {
    raise_failure(msg::kPathNotFound, Site::here());
  }
}

void capture_listing(Run& run) {
  run.console.print_text("One moment please. . . I'm looking for files saved on ");
  run.console.print_text(run.target_date);
  run.console.print_line(".");
  run_command(run, "dir /-p/s > dir.lis");
  run.files.open_for_reading(kListingName, kListingFile, Site::here());
}

void discard_listing(Run& run) {
  run.files.close_file(kListingFile, Site::here());
  run.files.delete_matching(kListingName, Site::here());
}

}  // namespace quoplem
