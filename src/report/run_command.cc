#include "report/run_command.h"

#include <cerrno>
#include <csignal>

#include "platform/child_notes.h"
#include "platform/drive.h"
#include "report/listing_capture.h"
#include "report/run.h"

namespace quoplem {
namespace {

constexpr std::size_t kMaxCommand = 124;
constexpr std::string_view kComspec = "COMSPEC=";
constexpr std::string_view kProgressName = "QUOPLEM_PROGRESS=";
const std::string kNotesName = std::string(child_notes::kEntryName) + "=";
const std::string kDriveFdName = std::string(kDriveFdEntryName) + "=";
constexpr std::string_view kDriveName = "QUOPLEM_DRIVE=";

bool begins_with(const std::string& entry, std::string_view prefix) {
  return entry.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

std::string interpreter_path(const std::vector<std::string>& environment,
                             const std::string& builtin, bool* is_builtin) {
  if (is_builtin != nullptr) *is_builtin = false;
  for (const std::string& entry : environment) {
    if (begins_with(entry, kComspec)) return entry.substr(kComspec.size());
  }
  if (is_builtin != nullptr) *is_builtin = true;
  return builtin;
}

std::vector<std::string> child_environment(const std::vector<std::string>& environment,
                                           bool progress, const std::string& drive) {
  std::vector<std::string> entries;
  entries.reserve(environment.size() + 2);
  for (const std::string& entry : environment) {
    if (!begins_with(entry, kProgressName) && !begins_with(entry, kNotesName) &&
        !begins_with(entry, kDriveFdName) && (drive.empty() || !begins_with(entry, kDriveName))) {
      entries.push_back(entry);
    }
  }
  // The child's headers then spell the drive as the run found it, whatever happens to
  // that path meanwhile.
  if (!drive.empty()) entries.push_back(std::string(kDriveName) + drive);
  if (progress) entries.emplace_back(kProgressEntry);
  return entries;
}

CommandEnd run_command(Run& run, std::string_view command, Site site) {
  if (command.size() > kMaxCommand) raise_failure(msg::kIllegalFunctionCall, site);
  const std::string& path = run.interpreter;
  std::vector<std::string> arguments = {path, "/C", std::string(command)};
  // Progress only where the interpreter's drawing shows on a screen it may address.
  bool progress = command == kListingCommand && !run.env.kind.writes_lines();
  const int drive = run.env.drive.fd;
  std::vector<std::string> environment =
      child_environment(run.env.environment, progress, drive >= 0 ? run.env.drive.path : "");
  run.console.hand_over();
  ChildEnd end = run.env.processes.run(path, arguments, environment, drive);
  child_notes::Notes notes = child_notes::parse(end.notes);
  // Gone already when the interpreter finished or cleaned up; otherwise it died where
  // it could not, and no other file has this device and inode.
  for (const child_notes::Temporary& left : notes.temporaries) {
    run.env.file_system.remove_exact(left.path, left.device, left.inode);
  }
  if (end.start_error == ENOENT && run.interpreter_is_builtin) {
    // Written while the terminal is handed over, where a child's complaint would stand.
    std::string line = "quoplem: interpreter not found";
    if (!path.empty()) line.append(": ").append(path);
    run.env.streams.write_err(line + "\n");
  }
  const int key = run.console.take_back();
  // An interpreter that ends of itself or by a signal it catches takes its count away;
  // one killed outright leaves it standing where the cursor is.
  if (progress && end.signal != 0) run.console.blank_row();
  if (end.signal == SIGINT || end.signal == SIGQUIT) throw EndBySignal{end.signal};
  // Typed while the interpreter ran, or after its end and before the terminal came
  // back: the run ends by the key all the same, however soon the interpreter ended.
  if (key != 0) throw EndBySignal{key};
  if (end.start_error == 0) return CommandEnd{.complaint = notes.complaint, .signal = end.signal};
  // Memory, processes and descriptors: what the system ran out of, named on standard
  // error as the report cannot.
  const bool exhausted = end.start_error == ENOMEM || end.start_error == EAGAIN ||
                         end.start_error == EMFILE || end.start_error == ENFILE;
  if (exhausted) {
    run.cause.start_error = end.start_error;
    run.cause.interpreter = path;
  }
  raise_refusal(exhausted ? msg::kOutOfMemory : msg::kIllegalFunctionCall, end.start_error, site);
}

}  // namespace quoplem
